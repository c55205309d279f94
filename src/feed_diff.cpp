// Reading a published feed back and comparing it with the episode table.
// The file may have been written by anyone, so every search stays inside the
// item it belongs to, and nothing is cut: values are kept as ranges of the
// file text and decoded only while they are compared.
#include <bit>
#include <string_view>
#include <cinttypes>
#include <cstdio>

#include "dynbuf.h"
#include "file_io.h"
#include "feed_scan.h"
#include "internal.h"
#include "feed_options.h"
#include "urls.h"
#include "xml_escape.h"

namespace {

constexpr std::size_t DIFF_OUT_CAP = 1024;  // the summary always fits
constexpr std::size_t ITEMS_START = 64;     // items the table has room for at first
constexpr std::size_t NONE = SIZE_MAX;      // no item

// A value in the file text: [off, off + len).
struct file_range {
  std::size_t off = 0, len = 0;
};

struct feed_item {
  file_range guid, title, pubdate, url;
};
constexpr std::size_t ITEMS_MAX = SIZE_MAX / 2 / sizeof(feed_item);  // the table's bytes never wrap

// The five entities the writer's escaping produces.
struct entity {
  const char *text;
  std::size_t len;
  char c;
};
constexpr entity ENTITIES[] = {
    {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''}};

// The entity at p (n bytes left, p[0] == '&') as the character it stands
// for; the length read, 1 for an '&' that begins none. The five names
// differ in their first letter but for amp and apos, so one test of it
// picks the only entity that can match.
std::size_t entity_at(const char *p, std::size_t n, char &c) {
  c = '&';
  if (n < 4) return 1;
  const entity *e = nullptr;
  switch (p[1]) {
    case 'a': e = p[2] == 'm' ? &ENTITIES[0] : &ENTITIES[4]; break;
    case 'l': e = &ENTITIES[1]; break;
    case 'g': e = &ENTITIES[2]; break;
    case 'q': e = &ENTITIES[3]; break;
    default: return 1;
  }
  if (n < e->len || std::memcmp(p, e->text, e->len) != 0) return 1;
  c = e->c;
  return e->len;
}

// Whether the n bytes at a and b are the same; inline, for the short runs
// of a value, where a call to memcmp would cost more than the compare.
bool same_bytes(const char *a, const char *b, std::size_t n) {
  for (; n >= 8; a += 8, b += 8, n -= 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) return false;
  }
  if (n >= 4) {  // the first four and the last four, which may overlap
    std::uint32_t x0, y0, x1, y1;
    std::memcpy(&x0, a, 4), std::memcpy(&y0, b, 4);
    std::memcpy(&x1, a + n - 4, 4), std::memcpy(&y1, b + n - 4, 4);
    return x0 == y0 && x1 == y1;
  }
  for (; n > 0; ++a, ++b, --n)
    if (*a != *b) return false;
  return true;
}

// Reads a value decoded, one byte at a time, left to right in one pass: the
// text a replacement produces is not looked at again, and every other '&'
// stays as it is.
class decoder {
 public:
  decoder(const char *p, std::size_t n) : p_(p), n_(n) {}
  bool next(char &c) {
    if (i_ >= n_) return false;
    c = p_[i_];
    i_ += c == '&' ? entity_at(p_ + i_, n_ - i_, c) : 1;
    return true;
  }

 private:
  const char *p_;
  std::size_t n_, i_ = 0;
};

// A hash of bytes that gathers them eight at a time and mixes once per
// eight, so that hashing a GUID is not one multiplication per byte.
struct hasher {
  static constexpr std::uint64_t K = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = 0, word = 0;
  unsigned k = 0;
  void add(char c) {
    word |= std::uint64_t{static_cast<unsigned char>(c)} << (8 * k);
    if (++k == 8) {
      h = (h ^ word) * K;
      h ^= h >> 29;
      word = 0, k = 0;
    }
  }
  // The same as adding the bytes one by one (the words are gathered
  // little-endian), a word at a time where it can.
  void add(const char *p, std::size_t n) {
    for (; k != 0 && n > 0; --n) add(*p++);
    for (; n >= 8; p += 8, n -= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if constexpr (std::endian::native != std::endian::little) w = __builtin_bswap64(w);
      h = (h ^ w) * K;
      h ^= h >> 29;
    }
    for (; n > 0; --n) add(*p++);
  }
  std::uint64_t done() const {
    std::uint64_t x = (h ^ word ^ k) * K;
    return x ^ (x >> 32);
  }
};

class feed_file {
 public:
  explicit feed_file(const char *text) : text_(text) {}
  decoder read(const file_range &s) const { return decoder(text_ + s.off, s.len); }
  // Whether the value's bytes are the n bytes at p.
  bool same_bytes_as(const file_range &s, const char *p, std::size_t n) const {
    return s.len == n && same_bytes(text_ + s.off, p, n);
  }
  // Whether the value decodes to `want`: the runs between entities are
  // compared whole.
  bool equals(const file_range &s, std::string_view want) const {
    const char *p = text_ + s.off;
    std::size_t k = 0;
    for (std::size_t i = 0; i < s.len;) {
      const std::size_t amp = find_any(p, i, s.len, '&', '&', '&');
      const std::size_t run = amp - i;
      if (want.size() - k < run || !same_bytes(p + i, want.data() + k, run)) return false;
      k += run;
      if (amp == s.len) break;
      char c;
      i = amp + entity_at(p + amp, s.len - amp, c);
      if (k == want.size() || want.data()[k++] != c) return false;
    }
    return k == want.size();
  }
  bool equals(const file_range &a, const file_range &b) const {
    decoder x = read(a), y = read(b);
    for (;;) {
      char cx = 0, cy = 0;
      const bool more_x = x.next(cx), more_y = y.next(cy);
      if (more_x != more_y || cx != cy) return false;
      if (!more_x) return true;
    }
  }
  std::uint64_t hash(const file_range &s) const {
    hasher h;
    const char *p = text_ + s.off;
    for (std::size_t i = 0; i < s.len;) {
      const std::size_t amp = find_any(p, i, s.len, '&', '&', '&');
      h.add(p + i, amp - i);
      if (amp == s.len) break;
      char c;
      i = amp + entity_at(p + amp, s.len - amp, c);
      h.add(c);
    }
    return h.done();
  }

 private:
  const char *text_;
};

std::uint64_t hash(std::string_view t) {
  hasher h;
  h.add(t.data(), t.size());
  return h.done();
}

// The items of one call, in file order, growing by doubling.
using item_table = dynarray<feed_item>;

// The text of the element whose start tag begins at `at` (null: none) in
// the item that ends at `end`, up to the next '<' (the one of "</item>"
// counts as inside the item).
template <std::size_t N>
file_range element_text(const char *text, const char *at, const char *end, const char (&)[N]) {
  if (!at) return {};
  const char *v = at + N - 1;
  const auto room = static_cast<std::size_t>(end - v) + 1;
  const std::size_t lt = find_any(v, 0, room, '<', '<', '<');
  if (lt == room) return {};
  return {static_cast<std::size_t>(v - text), lt};
}

// The url attribute of the item's enclosure, whose tag begins at `enc`, up
// to its closing quote.
file_range enclosure_url(const char *text, const char *enc, const char *end) {
  if (!enc) return {};
  const char *url = find_literal(enc, static_cast<std::size_t>(end - enc), "url=\"");
  if (!url) return {};
  const char *v = url + 5;
  const auto room = static_cast<std::size_t>(end - v);
  const std::size_t quote = find_any(v, 0, room, '"', '"', '"');
  if (quote == room) return {};
  return {static_cast<std::size_t>(v - text), quote};
}

constexpr char GUID_TAG[] = "<guid isPermaLink=\"false\">", TITLE_TAG[] = "<title>", DATE_TAG[] = "<pubDate>",
               ENCLOSURE_TAG[] = "<enclosure ";

// Every complete item of the text, in file order. false when memory runs out.
bool extract(const char *text, std::size_t len, item_table &items) {
  // One pass over the '<' finds each item's end and the first of each tag
  // read in it.
  item_walk walk;
  walk.cdata = podcast_profile();
  const char *guid = nullptr, *title = nullptr, *date = nullptr, *enc = nullptr;
  const auto first = [](const char *&seen, const char *t, std::size_t rest, const auto &tag) {
    if (!seen && starts_with_literal(t, rest, tag)) seen = t;
  };
  bool ok = true;
  for_each_lt(text, len, [&](std::size_t pos) {
    const char *t = text + pos;
    const std::size_t rest = len - pos;
    switch (walk.at(text, len, pos)) {
      case item_step::outside: return true;
      case item_step::open: guid = title = date = enc = nullptr; return true;
      case item_step::unterminated: return false;  // an item without its end is not recorded
      case item_step::close: {
        feed_item *it = items.add();
        if (!it) return ok = false;
        it->guid = element_text(text, guid, t, GUID_TAG);
        it->title = element_text(text, title, t, TITLE_TAG);
        it->pubdate = element_text(text, date, t, DATE_TAG);
        it->url = enclosure_url(text, enc, t);
        return true;
      }
      case item_step::data: return true;  // show notes: text, not tags
      case item_step::tag: break;
    }
    switch (t[1]) {
      case 'g': first(guid, t, rest, GUID_TAG); break;
      case 't': first(title, t, rest, TITLE_TAG); break;
      case 'p': first(date, t, rest, DATE_TAG); break;
      case 'e': first(enc, t, rest, ENCLOSURE_TAG); break;
      default: break;
    }
    return true;
  });
  return ok;
}

// The first item of each GUID in constant time: an open-addressing table of
// item indexes keyed by their decoded GUIDs. For each item it also notes the
// first item of its GUID, so that one mark per episode tells which items are
// still published.
class guid_index {
 public:
  guid_index(const feed_file &file, const item_table &items) : file_(file), items_(items) {}
  guid_index(const guid_index &) = delete;
  guid_index &operator=(const guid_index &) = delete;
  ~guid_index() {
    pf_free(slots_);
    pf_free(first_);
    pf_free(kept_);
  }

  // false when memory runs out.
  bool build() {
    const std::size_t m = items_.size();
    mask_ = 15;
    while (mask_ < 2 * m) mask_ = mask_ * 2 + 1;
    if (m >= ITEM_MASK) return false;  // more items than the slots can name (no table that large fits)
    slots_ = static_cast<std::uint64_t *>(pf_malloc((mask_ + 1) * sizeof(std::uint64_t)));
    first_ = static_cast<std::size_t *>(pf_malloc((m ? m : 1) * sizeof(std::size_t)));
    kept_ = static_cast<bool *>(pf_malloc(m ? m : 1));
    if (!slots_ || !first_ || !kept_) return false;
    for (std::size_t s = 0; s <= mask_; ++s) slots_[s] = EMPTY;
    for (std::size_t j = 0; j < m; ++j) {
      kept_[j] = false;
      first_[j] = NONE;
      const file_range &g = items_[j].guid;
      if (g.len == 0) continue;  // an empty GUID never matches
      const std::uint64_t h = file_.hash(g);
      std::size_t s = h & mask_;
      while (slots_[s] != EMPTY && !(tag(slots_[s]) == tag_of(h) && file_.equals(items_[item(slots_[s])].guid, g)))
        s = (s + 1) & mask_;
      if (slots_[s] == EMPTY) slots_[s] = tag_of(h) << ITEM_BITS | j;
      first_[j] = item(slots_[s]);
    }
    return true;
  }

  // The first item, in file order, whose GUID is the record text `guid`
  // (`repaired` as the writer repairs it, `escaped` its XML-escaped bytes
  // when the record keeps them, else null); NONE for none.
  // A feed usually lists the episodes in table order, so the item `hint`
  // is tried first: when its GUID is the one sought, the first item with
  // that GUID is known without a lookup.
  std::size_t first_with(std::string_view repaired, std::string_view escaped, std::size_t hint) const {
    if (repaired.empty()) return NONE;
    const auto is_sought = [&](std::size_t j) {
      const file_range &g = items_[j].guid;
      return (escaped.data() && file_.same_bytes_as(g, escaped.data(), escaped.size())) || file_.equals(g, repaired);
    };
    if (hint < items_.size() && is_sought(hint)) return first_[hint];
    const std::uint64_t h = hash(repaired);
    for (std::size_t s = h & mask_; slots_[s] != EMPTY; s = (s + 1) & mask_)
      if (tag(slots_[s]) == tag_of(h) && is_sought(item(slots_[s]))) return item(slots_[s]);
    return NONE;
  }
  void keep(std::size_t first) { kept_[first] = true; }
  // Removed unless some episode has the item's GUID.
  bool removed(std::size_t j) const { return first_[j] == NONE || !kept_[first_[j]]; }

 private:
  // A slot holds an item's index and the top bits of its decoded GUID's
  // hash: equal texts have equal hashes, so only a slot whose bits match
  // needs the texts compared.
  static constexpr unsigned ITEM_BITS = 40;
  static constexpr std::uint64_t ITEM_MASK = (std::uint64_t{1} << ITEM_BITS) - 1, EMPTY = ~std::uint64_t{0};
  static std::uint64_t tag_of(std::uint64_t h) { return h >> ITEM_BITS; }
  static std::uint64_t tag(std::uint64_t slot) { return slot >> ITEM_BITS; }
  static std::size_t item(std::uint64_t slot) { return static_cast<std::size_t>(slot & ITEM_MASK); }

  const feed_file &file_;
  const item_table &items_;
  std::uint64_t *slots_ = nullptr;
  std::size_t mask_ = 0;
  std::size_t *first_ = nullptr;
  bool *kept_ = nullptr;
};

// Scratch room for one episode text repaired as the writer repairs it (bytes
// that are not UTF-8 and characters XML forbids replaced); the widest text
// is the URL.
char s_repaired[4][PF_URL_CAP * PF_REPAIR_MAX + 16];

// An episode text as the writer repairs it: the text itself when it needs
// no repair. It may be read in whole 16-byte blocks past its end.
std::string_view repaired(const char *text, std::size_t n, int slot) {
  if (xml_text_ok_padded(text, n)) return {text, n};
  return {s_repaired[slot], xml_repair_to(s_repaired[slot], text, n)};
}
std::string_view repaired(const pf_text_ref &text, int slot) { return repaired(text, text.size(), slot); }
std::string_view repaired(const char (&date)[PF_DATE_CAP], int slot) {
  static_assert(PF_DATE_CAP % 16 == 0, "the field is read in whole blocks");
  return repaired(date, std::strlen(date), slot);
}

// A record text's XML-escaped bytes, when the record keeps them; {nullptr,
// 0} otherwise.
std::string_view escaped_form(const pf_text_ref &t) {
  if (t.esc_same()) return {t.c_str(), t.size()};
  if (t.esc_kept()) return {t.esc_text(), t.esc_size()};
  return {nullptr, 0};
}

// Whether the value reads as the record text. A value whose bytes are the
// text's XML-escaped form decodes to it, so that case needs no decoding; any
// other is decoded and compared.
bool same_text(const feed_file &file, const file_range &s, const pf_text_ref &t, int slot) {
  const std::string_view escaped = escaped_form(t);
  if (escaped.data() && file.same_bytes_as(s, escaped.data(), escaped.size())) return true;
  return file.equals(s, repaired(t, slot));
}

const char *diff_failed(char *out, const char *what) {
  set_err("feed_diff: %s", what);
  out[0] = '\0';
  return out;
}

}  // namespace

extern "C" const char *feed_diff(const char *path) noexcept {
  static char s_out[DIFF_OUT_CAP];
  s_out[0] = '\0';
  if (!path || !*path) return diff_failed(s_out, "NULL path");
  char *raw = nullptr;
  const read_result r = file_read_alloc(path, SIZE_MAX, &raw);
  text_ptr text{raw};
  switch (r.status) {
    case read_status::ok: break;
    case read_status::open_failed:
    case read_status::not_regular: set_err("feed_diff: cannot open %s", path); return s_out;
    case read_status::empty:
    case read_status::too_big: return diff_failed(s_out, "empty file");
    case read_status::short_read: return diff_failed(s_out, "read error");
    case read_status::no_memory: return diff_failed(s_out, "out of memory");
  }
  item_table items{ITEMS_START, ITEMS_MAX};
  if (!extract(text.get(), r.len, items)) return diff_failed(s_out, "out of memory");
  const feed_file file(text.get());
  guid_index index(file, items);
  if (!index.build()) return diff_failed(s_out, "out of memory");

  // From here on the episode table changes: URLs and GUIDs are derived, as
  // the writer derives them.
  for (int i = 0; i < s_ep_n; ++i) ep_derive_urls(&s_eps[i]);

  const char *newest = "";
  std::int64_t newest_t = -1;
  int added = 0, removed = 0, changed = 0, unchanged = 0;
  std::size_t next = 0;  // the item after the last one found
  for (int i = 0; i < s_ep_n; ++i) {
    const pf_episode &ep = s_eps[i];
    std::int64_t t = 0;
    if (ep.pubDate[0] && parse_http_date(ep.pubDate, &t) == 0 && t > newest_t) {
      newest_t = t;
      newest = ep.pubDate;
    }
    const std::size_t j = index.first_with(repaired(ep.guid, 0), escaped_form(ep.guid), next);
    if (j == NONE) {
      ++added;
      continue;
    }
    next = j + 1;
    index.keep(j);
    const feed_item &it = items[j];
    const bool same = same_text(file, it.title, ep.title, 1) && file.equals(it.pubdate, repaired(ep.pubDate, 2)) &&
                      same_text(file, it.url, ep.url, 3);
    ++(same ? unchanged : changed);
  }
  for (std::size_t j = 0; j < items.size(); ++j)
    if (index.removed(j)) ++removed;

  char date[PF_DATE_CAP * PF_JSON_ESC_MAX];
  json_escape_to(date, sizeof date, newest);
  std::snprintf(s_out, sizeof s_out,
                "{\"added\":%d,\"removed\":%d,\"changed\":%d,\"unchanged\":%d,\"newest_pubDate\":\"%s\"}", added,
                removed, changed, unchanged, date);
  clear_err();
  return s_out;
}
