// Feed checking: the 21 rules over the generated document, and their report.
// Every rule is a plain text test on the document that the writer lays out;
// nothing is parsed or decoded.
#include "feed_check.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "feed_output.h"
#include "feed_scan.h"
#include "internal.h"
#include "feed_options.h"

pf_rule s_rules[PF_MAX_RULES];
int s_rule_n;

void rules_state_reset() noexcept { s_rule_n = 0; }

namespace {

constexpr std::size_t TAG_TEXT_MAX = 255;     // characters of a tag text that the balance scan looks at
constexpr std::size_t PF_REPORT_CAP = 65536;  // the report text, with its NUL

// A tag's name and kind, from its text (without "<", "</" and ">").
// false for a text of blanks only, which counts as nothing.
bool tag_name(const char *t, std::size_t n, const char **name, std::size_t *name_len, bool *self_closing) {
  if (n > TAG_TEXT_MAX) n = TAG_TEXT_MAX;
  while (n > 0 && t[n - 1] == ' ') --n;
  if (n == 0) return false;
  const std::size_t b = find_any(t, 0, n, ' ', ' ', ' ');
  const char *blank = b < n ? t + b : nullptr;
  std::size_t nl = b;
  *self_closing = (blank && static_cast<std::size_t>(blank - t) + 1 < n && blank[1] == '/') || t[n - 1] == '/';
  if (nl > 0 && t[nl - 1] == '/') --nl;  // "<br/>" is named br
  const std::size_t colon = find_any(t, 0, nl, ':', ':', ':');
  *name = colon < nl ? t + colon + 1 : t;
  *name_len = colon < nl ? nl - colon - 1 : nl;
  return true;
}

template <std::size_t N>
bool named(const char *name, std::size_t n, const char (&want)[N]) {
  return n == N - 1 && std::memcmp(name, want, N - 1) == 0;
}

// Bytes that end a tag's name in the balance scan: 2 for a blank, '>' and
// the quotes, 1 for ':' (whose first place splits off a prefix).
constexpr auto NAME_CLASS = [] {
  std::array<unsigned char, 256> t{};
  t[' '] = t['>'] = t['"'] = t['\''] = 2;
  t[':'] = 1;
  return t;
}();

// The tag balance, fed the document's '<' in order. It reads a '<' at or
// after `resume` only: a tag, comment or processing instruction is passed
// whole, so the '<' inside one count for nothing.
struct balance_scan {
  const char *text;
  std::size_t len;
  bool cdata;
  std::size_t resume = 0;
  int rss = 0, channel = 0, item = 0;
  bool done = false, ok = true;

  void fail() { done = true, ok = false; }
  bool result() const { return done ? ok : rss == 0 && channel == 0 && item == 0; }

  // To the '>' that ends the tag from q on, passing over quoted values; len
  // when the document ends inside it.
  std::size_t tag_end(std::size_t q) const {
    // Blocks of 16 without a single quote: the double-quoted stretches are
    // found from the prefix parity of the quotes, carried between blocks.
    unsigned in_quote = 0;  // all ones while a double-quoted value runs on
    for (; q + 16 <= len; q += 16) {
      const simd::v16 x = simd::load(text + q);
      const unsigned sq = simd::mask(simd::eq(x, '\''));
      const unsigned dq = simd::mask(simd::eq(x, '"'));
      const unsigned gt = simd::mask(simd::eq(x, '>'));
      if (sq != 0) break;    // a single quote: the general walk from here
      unsigned inside = dq;  // bit i: an odd number of quotes at or before i
      inside ^= inside << 1, inside ^= inside << 2, inside ^= inside << 4, inside ^= inside << 8;
      inside = (inside ^ in_quote) & 0xFFFF;
      if (const unsigned out = gt & ~inside) return q + static_cast<unsigned>(__builtin_ctz(out));
      in_quote = (inside >> 15) ? ~0u : 0u;
    }
    if (in_quote) q = find_any(text, q, len, '"', '"', '"') + 1;  // the open value's closing quote
    for (;;) {
      q = find_any(text, q, len, '>', '"', '\'');
      if (q >= len || text[q] == '>') return q;
      q = find_any(text, q + 1, len, text[q], text[q], text[q]) + 1;
    }
  }

  int *counter(const char *name, std::size_t n) {
    return named(name, n, "rss")       ? &rss
           : named(name, n, "channel") ? &channel
           : named(name, n, "item")    ? &item
                                       : nullptr;
  }

  void count(int *c, bool closing, bool self_closing) {
    if (!c) return;
    if (closing) {
      if (--*c < 0) fail();
    } else if (!self_closing) {
      ++*c;
    }
  }

  // Where a tag's name ends (at a blank, '>' or quote) and by which byte (0
  // for neither: the end of the document or of the part of a tag text that
  // is looked at), and the name's first ':'.
  struct name_stop {
    std::size_t end = 0, colon = 0;
    char by = 0;
    bool has_colon = false;
  };

  // The name from one block at the '<': false when the block is past the
  // document's end or the name is longer than it.
  bool name_in_block(std::size_t pos, bool closing, name_stop &r) const {
    const std::size_t start = pos + (closing ? 2 : 1);
    if (len - start < 16) return false;
    const simd::v16 x = simd::load(text + start);
    const auto bits = [&](char c) { return simd::mask(simd::eq(x, c)); };
    const unsigned blank = bits(' '), gt = bits('>'), colons = bits(':');
    const unsigned stops = blank | gt | bits('"') | bits('\'');
    if (stops == 0) return false;
    const auto k = static_cast<unsigned>(__builtin_ctz(stops));
    r.end = start + k;
    r.by = (gt >> k & 1) ? '>' : (blank >> k & 1) ? ' ' : '"';
    if (const unsigned c = colons & ((1u << k) - 1))
      r.colon = start + static_cast<unsigned>(__builtin_ctz(c)), r.has_colon = true;
    return true;
  }

  [[gnu::always_inline]] inline void at(std::size_t pos) {
    const char next = pos + 1 < len ? text[pos + 1] : '\0';
    if (next == '?' || next == '!') {
      // A processing instruction, a CDATA section, or a comment whatever
      // else follows the '!'.
      const bool section = cdata && next == '!' && starts_with_literal(text + pos, len - pos, "<![CDATA[");
      const char *close = next == '?' ? "?>" : section ? "]]>" : "-->";
      const char *end = find_text(text + pos, len - pos, close);
      if (!end) return fail();
      resume = static_cast<std::size_t>(end - text) + std::strlen(close);
      return;
    }
    if (pos + 1 == len) return fail();  // a '<' that ends the document
    const bool closing = next == '/';
    const std::size_t start = pos + (closing ? 2 : 1);
    // Most tags are a short name and then '>' or a blank: the name is read
    // on the way to it, along with its first ':'.
    name_stop r;
    if (!name_in_block(pos, closing, r)) {
      const std::size_t stop = len - start > TAG_TEXT_MAX ? start + TAG_TEXT_MAX : len;
      std::size_t i = start;
      for (; i < stop; ++i) {
        const unsigned char k = NAME_CLASS[static_cast<unsigned char>(text[i])];
        if (k == 2) break;
        if (k == 1 && !r.has_colon) r.colon = i, r.has_colon = true;
      }
      r.end = i;
      r.by = i < stop ? text[i] : '\0';
    }
    const std::size_t i = r.end;
    if (r.by != '>' && r.by != ' ') {
      // A quote in the name, a name as long as the part of a tag text that
      // is looked at, or the end of the document: the general reading.
      const std::size_t q = tag_end(i);
      if (q >= len) return fail();  // the document ends inside the tag
      if (q <= start) return fail();
      const char *name = nullptr;
      std::size_t nl = 0;
      bool self_closing = false;
      if (tag_name(text + start, q - start, &name, &nl, &self_closing)) count(counter(name, nl), closing, self_closing);
      resume = q + 1;
      return;
    }
    const bool has_colon = r.has_colon;
    const std::size_t colon = r.colon;
    const std::size_t q = r.by == '>' ? i : tag_end(i);
    if (q >= len) return fail();
    if (q <= start) return fail();  // "<>" or "</>"
    resume = q + 1;
    // The name: [start, i) without a final '/', after its first ':'.
    std::size_t nl = i - start;
    if (nl > 0 && text[start + nl - 1] == '/') --nl;
    const char *name = has_colon ? text + colon + 1 : text + start;
    const std::size_t name_len = has_colon ? start + nl - colon - 1 : nl;
    int *c = counter(name, name_len);
    if (!c) return;
    // The tag text as the rule reads it: at most TAG_TEXT_MAX bytes, less
    // trailing blanks; its first blank, if any, is at i.
    const char *t = text + start;
    std::size_t n = q - start > TAG_TEXT_MAX ? TAG_TEXT_MAX : q - start;
    while (n > 0 && t[n - 1] == ' ') --n;
    const std::size_t b = i - start;
    count(c, closing, (b + 1 < n && t[b + 1] == '/') || t[n - 1] == '/');
  }
};

// The item tests, fed the document's '<' in order.
struct item_scan {
  const char *text;
  std::size_t len;
  int episodes;
  item_flags f;
  item_walk walk;
  bool done = false;
  std::size_t open = 0;
  const char *dur = nullptr;
  bool enclosure = false, guid = false, pubdate = false;

  item_flags result() {
    if (walk.inside && !done) f.enclosure = false;  // no "</item>" before the end
    if (episodes != 0 && f.items != episodes) f.enclosure = false;
    return f;
  }

  [[gnu::always_inline]] inline void at(std::size_t pos) {
    const char *t = text + pos;
    const std::size_t rest = len - pos;
    switch (walk.at(text, len, pos)) {
      case item_step::outside: return;
      case item_step::open:
        ++f.items, open = pos;
        dur = nullptr, enclosure = guid = pubdate = false;
        return;
      case item_step::unterminated:
        f.enclosure = false;  // an unterminated item gets no tests, and ends the scan
        done = true;
        return;
      case item_step::close: finish(t); return;
      case item_step::data: return;
      case item_step::tag: break;
    }
    switch (t[1]) {
      case 'e': enclosure = enclosure || starts_with_literal(t, rest, "<enclosure "); break;
      case 'g': guid = guid || starts_with_literal(t, rest, "<guid isPermaLink=\"false\">"); break;
      case 'p': pubdate = pubdate || starts_with_literal(t, rest, "<pubDate>"); break;
      case 'i': dur = dur || !starts_with_literal(t, rest, "<itunes:duration>") ? dur : t; break;
      default: break;
    }
  }

  // The tests of the item from `open` to its "</item>" at close.
  void finish(const char *close) {
    const char *it = text + open;
    const std::size_t n = static_cast<std::size_t>(close - it);
    if (!enclosure) {
      f.enclosure = false;
    } else {
      // The character after the attribute's opening quote lies in the
      // document: at the latest it is the '<' of "</item>".
      const char *length = find_literal(it, n, "length=\"");
      if (!length || length[8] == '"') f.length = false;
      const char *type = find_literal(it, n, "type=\"");
      if (!type) {
        f.type = false;
      } else {
        // The value runs to its closing quote, or to the item's end.
        const char *v = type + 6;
        const std::size_t vn = find_any(v, 0, static_cast<std::size_t>(close - v), '"', '"', '"');
        if (find_any(v, 0, vn, '/', '/', '/') == vn) f.type = false;
      }
    }
    if (!guid) f.guid = false;
    if (!pubdate) f.pubdate = false;
    if (!dur) {
      f.duration = false;
    } else {
      // A ':' after the value's first byte, before a '<' that comes before
      // the "</item>".
      const char *v = dur + 17;
      const auto room = static_cast<std::size_t>(close - v);
      const std::size_t lt = find_any(v, 0, room, '<', '<', '<');
      if (lt == room || lt <= 1 || find_any(v, 1, lt, ':', ':', ':') == lt) f.duration = false;
    }
  }
};

}  // namespace

doc_scans scan_document(const char *text, std::size_t len, int episodes, bool cdata) noexcept {
  balance_scan bal{text, len, cdata};
  item_scan items{text, len, episodes, {}, {}};
  items.walk.cdata = cdata;
  for_each_lt(text, len, [&](std::size_t pos) {
    if (!items.done) items.at(pos);
    if (!bal.done && pos >= bal.resume) bal.at(pos);
    return !(items.done && bal.done);
  });
  return {bal.result(), items.result()};
}

bool tags_balance(const char *text, std::size_t len) noexcept { return scan_document(text, len, 0).balanced; }

item_flags scan_items(const char *text, std::size_t len, int episodes) noexcept {
  return scan_document(text, len, episodes).items;
}

namespace {

// The five required channel tags, in rule order.
constexpr const char *REQ_TAGS[] = {"<title>", "<link>", "<description>", "<language>", "<lastBuildDate>"};

// What the rules read: the document and the results of its two scans.
struct doc_view {
  const char *text;
  std::size_t len;
  int episodes;
  bool balanced;
  item_flags items;
  bool occurs(const char *what) const { return find_text(text, len, what) != nullptr; }
};

struct rule_row {
  const char *name;
  bool (*test)(const doc_view &);
  const char *pass;  // detail when the rule passed
  const char *fail;  // detail when it failed
};

template <int I>
bool has_req_tag(const doc_view &d) {
  return d.occurs(REQ_TAGS[I]);
}

// The rules after xml_generated, in their order; xml_generated (a document
// at all) comes first.
constexpr rule_row RULES[] = {
    {"xml_wellformed", [](const doc_view &d) { return d.balanced; }, "tag balance check", "tag balance check"},
    {"rss_root", [](const doc_view &d) { return d.occurs("<rss version=\"2.0\""); }, "ok", "missing rss 2.0 root"},
    {"itunes_ns", [](const doc_view &d) { return d.occurs("xmlns:itunes"); }, "ok", "missing itunes namespace"},
    {"atom_self_link", [](const doc_view &d) { return d.occurs("xmlns:atom") && d.occurs("<atom:link"); }, "ok",
     "missing atom self link"},
    {"channel_present", [](const doc_view &d) { return d.occurs("<channel>"); }, "ok", "missing channel"},
    {REQ_TAGS[0], has_req_tag<0>, "channel required tag", "channel required tag"},
    {REQ_TAGS[1], has_req_tag<1>, "channel required tag", "channel required tag"},
    {REQ_TAGS[2], has_req_tag<2>, "channel required tag", "channel required tag"},
    {REQ_TAGS[3], has_req_tag<3>, "channel required tag", "channel required tag"},
    {REQ_TAGS[4], has_req_tag<4>, "channel required tag", "channel required tag"},
    {"itunes_category", [](const doc_view &d) { return d.occurs("<itunes:category"); }, "ok",
     "missing itunes:category"},
    {"itunes_explicit", [](const doc_view &d) { return d.occurs("<itunes:explicit>"); }, "ok",
     "missing itunes:explicit"},
    {"itunes_image", [](const doc_view &d) { return d.occurs("<itunes:image"); }, "ok",
     "missing itunes:image (channel art)"},
    {"itunes_duration", [](const doc_view &d) { return d.episodes <= 0 || d.occurs("<itunes:duration>"); }, "ok",
     "episodes lack itunes:duration"},
    {"enclosure_present", [](const doc_view &d) { return d.items.enclosure; }, "every item has <enclosure>",
     "every item has <enclosure>"},
    {"enclosure_length", [](const doc_view &d) { return d.items.length; }, "length attr present and non-empty",
     "length attr present and non-empty"},
    {"enclosure_type", [](const doc_view &d) { return d.items.type; }, "type attr is a mime type",
     "type attr is a mime type"},
    {"guid_present", [](const doc_view &d) { return d.items.guid; }, "every item has isPermaLink=false guid",
     "every item has isPermaLink=false guid"},
    {"pubdate_present", [](const doc_view &d) { return d.items.pubdate; }, "every item has pubDate",
     "every item has pubDate"},
    {"duration_format", [](const doc_view &d) { return d.items.duration; }, "H:MM:SS or M:SS", "H:MM:SS or M:SS"},
};
static_assert(sizeof RULES / sizeof RULES[0] == 20);

void record(const char *rule, bool ok, const char *detail) {
  if (s_rule_n >= PF_MAX_RULES) return;
  pf_rule &r = s_rules[s_rule_n++];
  r.rule = rule;
  r.ok = ok ? 1 : 0;
  copy_cut(r.detail, detail);
}

}  // namespace

extern "C" int feed_validate(void) noexcept {
  s_rule_n = 0;
  const char *doc = feed_generate();
  if (!*doc) {
    record("xml_generated", false, "generation failed");
    return -1;
  }
  record("xml_generated", true, "ok");
  // The writer's own count; the document holds no NUL before its end.
  const std::size_t len = doc == s_genbuf ? s_genlen : std::strlen(doc);
  const doc_scans scans = scan_document(doc, len, s_ep_n, podcast_profile());
  doc_view d{doc, len, s_ep_n, scans.balanced, scans.items};
  for (const rule_row &r : RULES) {
    const bool ok = r.test(d);
    const char *detail = ok ? r.pass : r.fail;
    if (std::strcmp(r.name, "enclosure_present") == 0 && d.episodes == 0) detail = "no episodes";
    record(r.name, ok, detail);
  }
  for (int i = 0; i < s_rule_n; ++i)
    if (!s_rules[i].ok) return 1;
  return 0;
}

extern "C" const char *feed_validate_report_json(void) noexcept {
  static char s_out[PF_REPORT_CAP];
  (void)feed_validate();
  std::memcpy(s_out, "[]", 3);
  mut_doc_ptr doc{yyjson_mut_doc_new(&PF_YYJSON_ALC)};
  if (!doc) return s_out;
  yyjson_mut_val *root = yyjson_mut_arr(doc.get());
  if (!root) return s_out;
  yyjson_mut_doc_set_root(doc.get(), root);
  for (int i = 0; i < s_rule_n; ++i) {
    const pf_rule &r = s_rules[i];
    yyjson_mut_val *obj = yyjson_mut_obj(doc.get());
    if (!obj) continue;
    // A member that cannot be made is left out; the rest is reported.
    yyjson_mut_obj_add_strcpy(doc.get(), obj, "rule", r.rule);
    yyjson_mut_obj_add_bool(doc.get(), obj, "ok", r.ok != 0);
    yyjson_mut_obj_add_strcpy(doc.get(), obj, "detail", r.detail);
    yyjson_mut_arr_append(root, obj);
  }
  std::size_t len = 0;
  char *text = yyjson_mut_write_opts(doc.get(), YYJSON_WRITE_NOFLAG, &PF_YYJSON_ALC, &len, nullptr);
  if (!text) return s_out;
  if (len > sizeof s_out - 1) len = sizeof s_out - 1;
  std::memcpy(s_out, text, len);
  s_out[len] = '\0';
  PF_YYJSON_ALC.free(nullptr, text);
  return s_out;
}
