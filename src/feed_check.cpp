// Feed checking: the 21 rules over the generated document, and their report.
// Every rule is a plain text test on the document that the writer lays out;
// nothing is parsed or decoded.
#include "feed_check.h"

#include <cstdio>
#include <cstring>

#include "internal.h"

namespace {

// A case-sensitive search of `what` in [p, p + n); null when absent.
const char *find(const char *p, std::size_t n, const char *what) {
  return find_text(p, n, what);
}

constexpr std::size_t TAG_TEXT_MAX = 255;
constexpr std::size_t PF_REPORT_CAP = 65536;  // the report text, with its NUL  // characters of a tag text that the balance scan looks at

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

}  // namespace

bool tags_balance(const char *text, std::size_t len) noexcept {
  int rss = 0, channel = 0, item = 0;
  for (std::size_t pos = 0; pos < len;) {
    pos = find_any(text, pos, len, '<', '<', '<');
    if (pos >= len) break;
    const char next = pos + 1 < len ? text[pos + 1] : '\0';
    if (next == '?' || next == '!') {
      // A processing instruction, or a comment whatever follows the '!'.
      const char *close = next == '?' ? "?>" : "-->";
      const char *end = find(text + pos, len - pos, close);
      if (!end) return false;
      pos = static_cast<std::size_t>(end - text) + std::strlen(close);
      continue;
    }
    if (pos + 1 == len) return false;  // a '<' that ends the document
    const bool closing = next == '/';
    // To the '>' that ends the tag, passing over quoted attribute values.
    std::size_t q = pos + 1;
    for (;;) {
      q = find_any(text, q, len, '>', '"', '\'');
      if (q >= len || text[q] == '>') break;
      q = find_any(text, q + 1, len, text[q], text[q], text[q]) + 1;
    }
    if (q >= len) return false;  // the document ends inside the tag
    const std::size_t start = pos + (closing ? 2 : 1);
    if (q <= start) return false;  // "<>" or "</>"
    const char *name = nullptr;
    std::size_t nl = 0;
    bool self_closing = false;
    if (tag_name(text + start, q - start, &name, &nl, &self_closing)) {
      int *counter = named(name, nl, "rss") ? &rss : named(name, nl, "channel") ? &channel
                   : named(name, nl, "item") ? &item : nullptr;
      if (counter) {
        if (closing) {
          if (--*counter < 0) return false;
        } else if (!self_closing) {
          ++*counter;
        }
      }
    }
    pos = q + 1;
  }
  return rss == 0 && channel == 0 && item == 0;
}

item_flags scan_items(const char *text, std::size_t len, int episodes) noexcept {
  item_flags f;
  static const char OPEN[] = "<item>";
  for (std::size_t pos = 0;;) {
    const char *open = find_literal(text + pos, len - pos, OPEN);
    if (!open) break;
    ++f.items;
    // One walk over the item's '<' finds its end and the first of each tag
    // that the tests look for.
    const char *dur = nullptr;
    bool enclosure = false, guid = false, pubdate = false;
    const std::size_t after = static_cast<std::size_t>(open - text) + 1;
    const char *close = walk_item(text, after, len, [&](const char *t, std::size_t rest) {
      switch (t[1]) {
        case 'e': enclosure = enclosure || starts_with_literal(t, rest, "<enclosure "); break;
        case 'g': guid = guid || starts_with_literal(t, rest, "<guid isPermaLink=\"false\">"); break;
        case 'p': pubdate = pubdate || starts_with_literal(t, rest, "<pubDate>"); break;
        case 'i': dur = dur || !starts_with_literal(t, rest, "<itunes:duration>") ? dur : t; break;
        default: break;
      }
    });
    if (!close) {
      f.enclosure = 0;  // an unterminated item gets no tests, and ends the scan
      break;
    }
    const char *it = open;
    const std::size_t n = static_cast<std::size_t>(close - open);
    if (!enclosure) {
      f.enclosure = 0;
    } else {
      // The character after the attribute's opening quote lies in the
      // document: at the latest it is the '<' of "</item>".
      const char *length = find_literal(it, n, "length=\"");
      if (!length || length[8] == '"') f.length = 0;
      const char *type = find_literal(it, n, "type=\"");
      if (!type) {
        f.type = 0;
      } else {
        const char *v = type + 6;
        const std::size_t room = static_cast<std::size_t>(close - v);
        const char *quote = static_cast<const char *>(std::memchr(v, '"', room));
        const std::size_t vn = quote ? static_cast<std::size_t>(quote - v) : room;
        if (!std::memchr(v, '/', vn)) f.type = 0;
      }
    }
    if (!guid) f.guid = 0;
    if (!pubdate) f.pubdate = 0;
    if (!dur) {
      f.duration = 0;
    } else {
      const char *v = dur + 17;
      const char *lt = static_cast<const char *>(std::memchr(v, '<', static_cast<std::size_t>(close - v)));
      const char *colon = lt && lt - v > 1 ? static_cast<const char *>(std::memchr(v + 1, ':', static_cast<std::size_t>(lt - v - 1)))
                                         : nullptr;
      if (!colon) f.duration = 0;
    }
    pos = static_cast<std::size_t>(close - text);
  }
  if (episodes != 0 && f.items != episodes) f.enclosure = 0;
  return f;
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
  bool occurs(const char *what) const { return find(text, len, what) != nullptr; }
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

// Rules 2 to 21 in their order; rule 1 (a document at all) comes first.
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
    {"itunes_category", [](const doc_view &d) { return d.occurs("<itunes:category"); }, "ok", "missing itunes:category"},
    {"itunes_explicit", [](const doc_view &d) { return d.occurs("<itunes:explicit>"); }, "ok", "missing itunes:explicit"},
    {"itunes_image", [](const doc_view &d) { return d.occurs("<itunes:image"); }, "ok",
     "missing itunes:image (channel art)"},
    {"itunes_duration", [](const doc_view &d) { return d.episodes <= 0 || d.occurs("<itunes:duration>"); }, "ok",
     "episodes lack itunes:duration"},
    {"enclosure_present", [](const doc_view &d) { return d.items.enclosure == 1; }, "every item has <enclosure>",
     "every item has <enclosure>"},
    {"enclosure_length", [](const doc_view &d) { return d.items.length == 1; }, "length attr present and non-empty",
     "length attr present and non-empty"},
    {"enclosure_type", [](const doc_view &d) { return d.items.type == 1; }, "type attr is a mime type",
     "type attr is a mime type"},
    {"guid_present", [](const doc_view &d) { return d.items.guid == 1; }, "every item has isPermaLink=false guid",
     "every item has isPermaLink=false guid"},
    {"pubdate_present", [](const doc_view &d) { return d.items.pubdate == 1; }, "every item has pubDate",
     "every item has pubDate"},
    {"duration_format", [](const doc_view &d) { return d.items.duration == 1; }, "H:MM:SS or M:SS", "H:MM:SS or M:SS"},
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
  const std::size_t len = std::strlen(doc);
  doc_view d{doc, len, s_ep_n, tags_balance(doc, len), scan_items(doc, len, s_ep_n)};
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
