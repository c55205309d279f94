// The episode table: its records, their count, and the record texts' store,
// where the large texts of the records live, with the copies of them that
// feed_episode_field hands out. The count and the store change only here.
//
// A text takes a block of the smallest power of two from 16 to 4096 bytes
// that holds it with its NUL, and, for a text the feed carries, its
// XML-escaped form, when that differs and both fit the field's capacity. Blocks
// never move, and a freed block goes on the free list of its size, for the
// next text of that size. The store never runs out: a field of capacity C
// ever holds at most one block at a time, of at most C bytes, and blocks of
// each size are carved only while that size's free list is empty, so all the
// blocks ever carved add up to less than twice the capacities of a full table
// (16 + 32 + ... + C < 2C). The store is that size, in zero pages that the
// system backs only as texts are written, so a table's memory follows the
// text it holds.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "feed_options.h"
#include "internal.h"
#include "xml_escape.h"

namespace {

constexpr std::size_t text_caps_sum() {
  std::size_t sum = 0;
  for (std::size_t c : PF_EP_TEXT_CAP) sum += c;
  return sum;
}
constexpr std::size_t TEXTS_CAP = text_caps_sum();  // one record's texts at their capacities
constexpr std::size_t PF_EP_TEXT_MAX = PF_URL_CAP > PF_DESCRIPTION_CAP ? PF_URL_CAP : PF_DESCRIPTION_CAP;
constexpr std::size_t STORE_CAP = 2 * TEXTS_CAP * PF_MAX_EPISODES;
static_assert(STORE_CAP <= UINT32_MAX, "store offsets are 32-bit");

constexpr std::uint32_t MIN_BLOCK = 16;  // offset 0 up to here is the shared empty text
constexpr int SIZES = 11;                // 16 to 16384 bytes
static_assert((MIN_BLOCK << (SIZES - 1)) >= PF_URL_CAP && (MIN_BLOCK << (SIZES - 1)) >= PF_DESCRIPTION_CAP &&
              (MIN_BLOCK << (SIZES - 1)) >= PF_NOTES_CAP);

// Where each text's copy starts in a slot's row of copies.
constexpr std::size_t view_offset(int id) {
  std::size_t off = 0;
  for (int i = 0; i < id; ++i) off += PF_EP_TEXT_CAP[i];
  return off;
}

std::uint32_t s_top = MIN_BLOCK;  // first byte never carved
std::uint32_t s_free[SIZES];      // heads of the free lists; 0 ends a list

// Blocks are carved from zero pages in order, so the pages ahead of the
// carving are faulted in a run at a time, in one call, not one fault each.
constexpr std::uint32_t FAULT_RUN = 64 * 1024;
struct faulted_ahead {
  std::uint32_t upto = 0;  // the bytes below this offset are faulted in
  // Before the bytes below `end` of `base` are written.
  void before(char *base, std::uint32_t end, std::uint32_t cap) noexcept {
    if (end <= upto) return;
    const std::uint32_t to = cap - end < FAULT_RUN ? cap : end + FAULT_RUN;
    pf_prefault(base + upto, base + to);
    upto = to;
  }
};
faulted_ahead s_store_faulted, s_compact_faulted;

// Copies of texts handed out by feed_episode_field, a row per slot, and which
// of a slot's texts have one. Untouched rows cost no memory.
char s_views[PF_MAX_EPISODES][TEXTS_CAP];
std::uint16_t s_viewed[PF_MAX_EPISODES];
static_assert(PF_EP_TEXTS <= 16, "one bit per text");

// Compact copies (the "views" option): a block per handed-out text, sized to
// it, packed in an arena of their own. A copy only grows: a text that no
// longer fits moves to a larger block and the old one is retired, still
// holding what it showed, so that a pointer a host holds never shows the
// bytes of another text. A text's copies take each size at most once, so a
// full table's copies stay under twice its capacities, as the store's blocks
// do. s_compact holds a copy's offset with its size class in the low bits
// (blocks are 16-byte aligned); 0 is no copy.
constexpr std::size_t COMPACT_CAP = 2 * TEXTS_CAP * PF_MAX_EPISODES;
static_assert(COMPACT_CAP <= UINT32_MAX, "compact offsets are 32-bit");
char s_compact_arena[COMPACT_CAP];
std::uint32_t s_compact_top = MIN_BLOCK;  // offset 0 is no copy
std::uint32_t s_compact[PF_MAX_EPISODES][PF_EP_TEXTS];
std::uint16_t s_compacted[PF_MAX_EPISODES];  // which of a slot's texts have a compact copy

// The size class of a block of at least `bytes` bytes.
int size_class(std::size_t bytes) {
  int c = 0;
  while ((std::size_t{MIN_BLOCK} << c) < bytes) ++c;
  return c;
}

// The bytes a text's block holds: the text and its NUL, and the XML-escaped
// form and its NUL when it is kept.
std::size_t block_bytes(const pf_text_ref &r) { return r.len + 1u + (r.esc_kept() ? r.esc_size() + 1u : 0u); }

// The texts that the feed carries, whose XML-escaped form is worth keeping.
bool keeps_escaped(ep_text id) {
  return id == ep_text::title || id == ep_text::url || id == ep_text::guid || id == ep_text::image ||
         id == ep_text::author;
}

// The XML-escaped form of the text being stored.
char s_escaped[PF_EP_TEXT_MAX * PF_XML_ESC_MAX + ESC_SLACK];

std::uint32_t take_block(int c) {
  if (std::uint32_t b = s_free[c]) {
    std::memcpy(&s_free[c], s_ep_store + b, sizeof b);
    return b;
  }
  const std::uint32_t size = MIN_BLOCK << c;
  if (STORE_CAP - s_top < size) return 0;  // beyond the bound above: a record was lost, not released
  const std::uint32_t b = s_top;
  s_top += size;
  s_store_faulted.before(s_ep_store, s_top, STORE_CAP);
  return b;
}

void give_back(const pf_text_ref &r) {
  if (r.off == 0) return;
  const int c = size_class(block_bytes(r));
  std::memcpy(s_ep_store + r.off, &s_free[c], sizeof s_free[c]);
  s_free[c] = r.off;
}

// The slot whose record holds r, or -1 for a record outside the table.
int slot_of(const pf_text_ref &r) {
  const auto a = reinterpret_cast<std::uintptr_t>(&r), t = reinterpret_cast<std::uintptr_t>(s_eps);
  if (a < t || a - t >= sizeof s_eps) return -1;
  return static_cast<int>((a - t) / sizeof(pf_episode));
}

void copy_to_view(int k, int id, const pf_text_ref &r) {
  std::memcpy(s_views[k] + view_offset(id), r.c_str(), r.len + 1);
}

// Slot k's compact copy of text id, made to hold r: in place when it fits,
// else in a new block of r's size. An empty text needs no block.
const char *copy_to_compact(int k, int id, const pf_text_ref &r) {
  std::uint32_t &v = s_compact[k][id];
  if (v == 0 && r.len == 0) return "";
  const int c = size_class(r.len + 1u);
  if (v == 0 || static_cast<int>(v & 15u) < c) {
    const std::uint32_t size = MIN_BLOCK << c;
    if (COMPACT_CAP - s_compact_top < size) return v ? s_compact_arena + (v & ~15u) : "";  // beyond the bound
    v = s_compact_top | static_cast<std::uint32_t>(c);
    s_compact_top += size;
    s_compact_faulted.before(s_compact_arena, s_compact_top, COMPACT_CAP);
    s_compacted[k] = static_cast<std::uint16_t>(s_compacted[k] | 1u << id);
  }
  char *at = s_compact_arena + (v & ~15u);
  std::memcpy(at, r.c_str(), r.len + 1);
  return at;
}

// Every kept copy of slot k's text id brought up to r.
void refresh_views(int k, int id, const pf_text_ref &r) {
  if (s_viewed[k] >> id & 1) copy_to_view(k, id, r);
  if (s_compact[k][id]) copy_to_compact(k, id, r);
}

}  // namespace

pf_episode s_eps[PF_MAX_EPISODES];
int s_ep_n;

pf_text_ref &ep_text_field(pf_episode &ep, ep_text id) noexcept {
  switch (id) {
    case ep_text::file: return ep.file;
    case ep_text::title: return ep.title;
    case ep_text::description: return ep.description;
    case ep_text::image: return ep.image;
    case ep_text::author: return ep.author;
    case ep_text::keywords: return ep.keywords;
    case ep_text::url: return ep.url;
    case ep_text::guid: return ep.guid;
    case ep_text::notes: return ep.notes;
    case ep_text::link: return ep.link;
    case ep_text::transcript: return ep.transcript;
    case ep_text::chapters: break;
  }
  return ep.chapters;
}

// Padded, so that a reader may load whole 16-byte blocks of the last text.
alignas(64) char s_ep_store[STORE_CAP + 16];

void ep_text_store(pf_text_ref &dst, ep_text id, const char *src, std::size_t n) noexcept {
  // The XML-escaped form, kept when it differs from the text and fits the
  // field's capacity beside it, so that the block stays within it too.
  std::size_t esc_n = n;
  bool same = true;
  if (n > 0 && keeps_escaped(id)) {
    esc_n = static_cast<std::size_t>(xml_escape_block<false>(s_escaped, src, n) - s_escaped);
    same = esc_n == n && std::memcmp(s_escaped, src, n) == 0;
  }
  const bool keep = !same && n + esc_n + 2 <= pf_ep_text_cap(id);
  const pf_text_ref want{0, static_cast<std::uint16_t>(n),
                         static_cast<std::uint16_t>(same   ? n
                                                    : keep ? (pf_text_ref::ESC_KEPT | esc_n)
                                                           : pf_text_ref::ESC_NONE)};
  const int c = size_class(block_bytes(want));
  if (n == 0) {
    give_back(dst);
    dst = want;
  } else if (dst.off != 0 && size_class(block_bytes(dst)) == c) {
    std::memmove(s_ep_store + dst.off, src, n);  // src may be this very text
    dst = {dst.off, want.len, want.esc};
  } else if (const std::uint32_t b = take_block(c)) {
    std::memcpy(s_ep_store + b, src, n);  // before the old block is given back: src may lie in it
    give_back(dst);
    dst = {b, want.len, want.esc};
  } else {
    give_back(dst);
    dst = {0, 0, 0};
  }
  if (dst.off != 0) {
    s_ep_store[dst.off + n] = '\0';
    if (dst.esc_kept()) {
      std::memcpy(s_ep_store + dst.off + n + 1, s_escaped, esc_n);
      s_ep_store[dst.off + n + 1 + esc_n] = '\0';
    }
  }
  const int k = slot_of(dst);
  const int i = static_cast<int>(id);
  if (k >= 0) refresh_views(k, i, dst);
}

void ep_texts_release(pf_episode *ep) noexcept {
  for (int i = 0; i < PF_EP_TEXTS; ++i) {
    pf_text_ref &r = ep_text_field(*ep, static_cast<ep_text>(i));
    give_back(r);
    r = {0, 0, 0};
  }
}

const char *ep_text_view(int k, ep_text id) noexcept {
  const int i = static_cast<int>(id);
  const pf_text_ref &r = ep_text_field(s_eps[k], id);
  if (compact_views()) {
    // A kept copy is brought up to every change of its slot's text, so it
    // shows the text already.
    if (const std::uint32_t v = s_compact[k][i]) return s_compact_arena + (v & ~15u);
    return copy_to_compact(k, i, r);
  }
  copy_to_view(k, i, r);
  s_viewed[k] = static_cast<std::uint16_t>(s_viewed[k] | 1u << i);
  return s_views[k] + view_offset(i);
}

void ep_views_refresh(int from, int to) noexcept {
  for (int k = from; k <= to; ++k)
    for (unsigned bits = s_viewed[k] | s_compacted[k]; bits; bits &= bits - 1) {
      const int i = __builtin_ctz(bits);
      refresh_views(k, i, ep_text_field(s_eps[k], static_cast<ep_text>(i)));
    }
}

void ep_store_reset() noexcept {
  s_top = MIN_BLOCK;
  s_store_faulted = {};
  s_compact_faulted = {};
  std::memset(s_free, 0, sizeof s_free);
  std::memset(s_viewed, 0, sizeof s_viewed);
  s_compact_top = MIN_BLOCK;
  std::memset(s_compact, 0, sizeof s_compact);
  std::memset(s_compacted, 0, sizeof s_compacted);
}

// ---------------------------------------------------------------------------
// The table.

pf_episode *ep_table_append() noexcept { return &s_eps[s_ep_n++]; }

void pf_prefault(const void *begin, const void *end) noexcept {
#ifdef MADV_POPULATE_WRITE
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0 || end <= begin) return;
  const auto from = reinterpret_cast<std::uintptr_t>(begin) & ~(static_cast<std::uintptr_t>(page) - 1);
  const auto to = reinterpret_cast<std::uintptr_t>(end);
  // A kernel without it says EINVAL: the pages are faulted in as written.
  madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)begin, (void)end;
#endif
}

void ep_table_prefault(int n) noexcept {
  if (n > 0) pf_prefault(&s_eps[0], &s_eps[n > PF_MAX_EPISODES ? PF_MAX_EPISODES : n]);
}

void ep_table_erase(int index) noexcept {
  ep_texts_release(&s_eps[index]);
  std::memmove(&s_eps[index], &s_eps[index + 1], sizeof(pf_episode) * static_cast<std::size_t>(s_ep_n - index - 1));
  --s_ep_n;
  ep_views_refresh(index, s_ep_n - 1);
}

void ep_table_move(int i, int j) noexcept {
  if (i == j) return;
  const pf_episode scratch = s_eps[i];
  if (i < j) std::memmove(&s_eps[i], &s_eps[i + 1], sizeof(pf_episode) * static_cast<std::size_t>(j - i));
  else std::memmove(&s_eps[j + 1], &s_eps[j], sizeof(pf_episode) * static_cast<std::size_t>(i - j));
  s_eps[j] = scratch;
  ep_views_refresh(i < j ? i : j, i < j ? j : i);
}

void ep_table_clear() noexcept {
  for (int k = 0; k < s_ep_n; ++k) ep_texts_release(&s_eps[k]);
  s_ep_n = 0;
}

void ep_table_commit(int n) noexcept { s_ep_n = n; }

void episodes_state_reset() noexcept {
  s_ep_n = 0;
  ep_store_reset();
}
