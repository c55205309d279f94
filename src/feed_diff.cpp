// Reading a published feed back and comparing it with the episode table.
// The file may have been written by anyone, so every search stays inside the
// item it belongs to, and nothing is cut: values are kept as spans of the
// file text and decoded only while they are compared.
#include <bit>
#include <cinttypes>
#include <cstdio>

#include "file_io.h"
#include "internal.h"

namespace {

constexpr std::size_t DIFF_OUT_CAP = 1024;  // the summary always fits
constexpr std::size_t ITEMS_START = 64;     // items the table has room for at first
constexpr std::size_t NONE = SIZE_MAX;      // no item

// A value in the file text: [off, off + len).
struct span {
  std::size_t off = 0, len = 0;
};

struct feed_item {
  span guid, title, pubdate, url;
};

// The five entities the writer's escaping produces.
struct entity {
  const char *text;
  std::size_t len;
  char c;
};
constexpr entity ENTITIES[] = {
    {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''}};

// Reads a value decoded, one byte at a time, left to right in one pass: the
// text a replacement produces is not looked at again, and every other '&'
// stays as it is.
class decoder {
 public:
  decoder(const char *p, std::size_t n) : p_(p), n_(n) {}
  bool next(char &c) {
    if (i_ >= n_) return false;
    c = p_[i_];
    std::size_t step = 1;
    if (c == '&') {
      for (const entity &e : ENTITIES) {
        if (n_ - i_ >= e.len && std::memcmp(p_ + i_, e.text, e.len) == 0) {
          c = e.c;
          step = e.len;
          break;
        }
      }
    }
    i_ += step;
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

// An episode text as the writer writes it: bytes that are not UTF-8 and
// characters XML forbids replaced.
struct text_view {
  const char *p;
  std::size_t n;
};

class feed_file {
 public:
  explicit feed_file(const char *text) : text_(text) {}
  decoder read(const span &s) const { return decoder(text_ + s.off, s.len); }
  // The bytes before the value's first '&' stand for themselves.
  std::size_t plain_prefix(const span &s) const { return find_any(text_ + s.off, 0, s.len, '&', '&', '&'); }
  bool equals(const span &s, const text_view &want) const {
    const std::size_t plain = plain_prefix(s);
    if (plain == s.len) return s.len == want.n && std::memcmp(text_ + s.off, want.p, want.n) == 0;
    if (want.n < plain || std::memcmp(text_ + s.off, want.p, plain) != 0) return false;
    decoder d = read({s.off + plain, s.len - plain});
    std::size_t k = plain;
    for (char c; d.next(c);)
      if (k >= want.n || want.p[k++] != c) return false;
    return k == want.n;
  }
  bool equals(const span &a, const span &b) const {
    decoder x = read(a), y = read(b);
    for (;;) {
      char cx = 0, cy = 0;
      const bool more_x = x.next(cx), more_y = y.next(cy);
      if (more_x != more_y || cx != cy) return false;
      if (!more_x) return true;
    }
  }
  std::uint64_t hash(const span &s) const {
    hasher h;
    const std::size_t plain = plain_prefix(s);
    h.add(text_ + s.off, plain);
    decoder d = read({s.off + plain, s.len - plain});
    for (char c; d.next(c);) h.add(c);
    return h.done();
  }

 private:
  const char *text_;
};

std::uint64_t hash(const text_view &t) {
  hasher h;
  h.add(t.p, t.n);
  return h.done();
}

// The items of one call, in file order, growing by doubling.
class item_table {
 public:
  item_table() = default;
  item_table(const item_table &) = delete;
  item_table &operator=(const item_table &) = delete;
  ~item_table() { pf_free(items_); }
  feed_item *add() {
    if (n_ == cap_) {
      const std::size_t cap = cap_ ? 2 * cap_ : ITEMS_START;
      if (cap > SIZE_MAX / sizeof(feed_item)) return nullptr;
      auto *grown = static_cast<feed_item *>(pf_malloc(cap * sizeof(feed_item)));
      if (!grown) return nullptr;
      for (std::size_t i = 0; i < n_; ++i) grown[i] = items_[i];
      pf_free(items_);
      items_ = grown;
      cap_ = cap;
    }
    items_[n_] = feed_item{};
    return &items_[n_++];
  }
  std::size_t size() const { return n_; }
  const feed_item &operator[](std::size_t i) const { return items_[i]; }

 private:
  feed_item *items_ = nullptr;
  std::size_t n_ = 0, cap_ = 0;
};

// The text of the element whose start tag begins at `at` (null: none) in
// the item that ends at `end`, up to the next '<' (the one of "</item>"
// counts as inside the item).
template <std::size_t N>
span element_text(const char *text, const char *at, const char *end, const char (&)[N]) {
  if (!at) return {};
  const char *v = at + N - 1;
  const char *lt = static_cast<const char *>(std::memchr(v, '<', static_cast<std::size_t>(end - v) + 1));
  if (!lt) return {};
  return {static_cast<std::size_t>(v - text), static_cast<std::size_t>(lt - v)};
}

// The url attribute of the item's enclosure, whose tag begins at `enc`, up
// to its closing quote.
span enclosure_url(const char *text, const char *enc, const char *end) {
  if (!enc) return {};
  const char *url = find_literal(enc, static_cast<std::size_t>(end - enc), "url=\"");
  if (!url) return {};
  const char *v = url + 5;
  const char *quote = static_cast<const char *>(std::memchr(v, '"', static_cast<std::size_t>(end - v)));
  if (!quote) return {};
  return {static_cast<std::size_t>(v - text), static_cast<std::size_t>(quote - v)};
}

constexpr char GUID_TAG[] = "<guid isPermaLink=\"false\">", TITLE_TAG[] = "<title>", DATE_TAG[] = "<pubDate>",
               ENCLOSURE_TAG[] = "<enclosure ";

// Every complete item of the text, in file order. false when memory runs out.
bool extract(const char *text, std::size_t len, item_table &items) {
  for (std::size_t pos = 0;;) {
    const char *item = find_literal(text + pos, len - pos, "<item>");
    if (!item) return true;
    // One walk over the item's '<' finds its end and the first of each tag
    // read.
    const char *guid = nullptr, *title = nullptr, *date = nullptr, *enc = nullptr;
    const auto first = [](const char *&seen, const char *t, std::size_t rest, const auto &tag) {
      if (!seen && starts_with_literal(t, rest, tag)) seen = t;
    };
    const std::size_t after = static_cast<std::size_t>(item - text) + 1;
    const char *end = walk_item(text, after, len, [&](const char *t, std::size_t rest) {
      switch (t[1]) {
        case 'g': first(guid, t, rest, GUID_TAG); break;
        case 't': first(title, t, rest, TITLE_TAG); break;
        case 'p': first(date, t, rest, DATE_TAG); break;
        case 'e': first(enc, t, rest, ENCLOSURE_TAG); break;
        default: break;
      }
    });
    if (!end) return true;  // an item without its end is not recorded
    feed_item *it = items.add();
    if (!it) return false;
    it->guid = element_text(text, guid, end, GUID_TAG);
    it->title = element_text(text, title, end, TITLE_TAG);
    it->pubdate = element_text(text, date, end, DATE_TAG);
    it->url = enclosure_url(text, enc, end);
    pos = static_cast<std::size_t>(end - text);
  }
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
    slots_ = static_cast<std::size_t *>(pf_malloc((mask_ + 1) * sizeof(std::size_t)));
    first_ = static_cast<std::size_t *>(pf_malloc((m ? m : 1) * sizeof(std::size_t)));
    kept_ = static_cast<bool *>(pf_malloc(m ? m : 1));
    if (!slots_ || !first_ || !kept_) return false;
    for (std::size_t s = 0; s <= mask_; ++s) slots_[s] = NONE;
    for (std::size_t j = 0; j < m; ++j) {
      kept_[j] = false;
      first_[j] = NONE;
      const span &g = items_[j].guid;
      if (g.len == 0) continue;  // an empty GUID never matches
      std::size_t s = file_.hash(g) & mask_;
      while (slots_[s] != NONE && !file_.equals(items_[slots_[s]].guid, g)) s = (s + 1) & mask_;
      if (slots_[s] == NONE) slots_[s] = j;
      first_[j] = slots_[s];
    }
    return true;
  }

  // The first item, in file order, whose GUID is `guid`; NONE for none.
  std::size_t first_with(const text_view &guid) const {
    if (guid.n == 0) return NONE;
    for (std::size_t s = hash(guid) & mask_; slots_[s] != NONE; s = (s + 1) & mask_)
      if (file_.equals(items_[slots_[s]].guid, guid)) return slots_[s];
    return NONE;
  }
  void keep(std::size_t first) { kept_[first] = true; }
  // Removed unless some episode has the item's GUID.
  bool removed(std::size_t j) const { return first_[j] == NONE || !kept_[first_[j]]; }

 private:
  const feed_file &file_;
  const item_table &items_;
  std::size_t *slots_ = nullptr;
  std::size_t mask_ = 0;
  std::size_t *first_ = nullptr;
  bool *kept_ = nullptr;
};

// Scratch room for one episode text repaired as the writer writes it; the
// widest text is the URL.
char s_written[4][PF_URL_CAP * PF_REPAIR_MAX + 1];

// The text may be read in whole 16-byte blocks past its end.
text_view as_written(const char *text, std::size_t n, int slot) {
  if (xml_text_ok_padded(text, n)) return {text, n};
  return {s_written[slot], xml_repair_to(s_written[slot], text, n)};
}
text_view as_written(const pf_text_ref &text, int slot) { return as_written(text, text.size(), slot); }
text_view as_written(const char (&date)[PF_DATE_CAP], int slot) {
  static_assert(PF_DATE_CAP % 16 == 0, "the field is read in whole blocks");
  return as_written(date, std::strlen(date), slot);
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
  item_table items;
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
  for (int i = 0; i < s_ep_n; ++i) {
    const pf_episode &ep = s_eps[i];
    std::int64_t t = 0;
    if (ep.pubDate[0] && parse_http_date(ep.pubDate, &t) == 0 && t > newest_t) {
      newest_t = t;
      newest = ep.pubDate;
    }
    const std::size_t j = index.first_with(as_written(ep.guid, 0));
    if (j == NONE) {
      ++added;
      continue;
    }
    index.keep(j);
    const feed_item &it = items[j];
    const bool same = file.equals(it.title, as_written(ep.title, 1)) &&
                      file.equals(it.pubdate, as_written(ep.pubDate, 2)) &&
                      file.equals(it.url, as_written(ep.url, 3));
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
