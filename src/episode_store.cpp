// The record texts' store: where the large texts of the episode records live,
// and the copies of them that feed_episode_field hands out.
//
// A text takes a block of the smallest power of two from 16 to 4096 bytes
// that holds it with its NUL. Blocks never move, and a freed block goes on
// the free list of its size, for the next text of that size. The store never
// runs out: a field of capacity C ever holds at most one block at a time, of
// at most C bytes, and blocks of each size are carved only while that size's
// free list is empty, so all the blocks ever carved add up to less than twice
// the capacities of a full table (16 + 32 + ... + C < 2C). The store is that
// size, in zero pages that the system backs only as texts are written, so a
// table's memory follows the text it holds.
#include <cstdint>
#include <cstring>

#include "internal.h"

namespace {

constexpr std::size_t text_caps_sum() {
  std::size_t sum = 0;
  for (std::size_t c : PF_EP_TEXT_CAP) sum += c;
  return sum;
}
constexpr std::size_t TEXTS_CAP = text_caps_sum();  // one record's texts at their capacities
constexpr std::size_t STORE_CAP = 2 * TEXTS_CAP * PF_MAX_EPISODES;
static_assert(STORE_CAP <= UINT32_MAX, "store offsets are 32-bit");

constexpr std::uint32_t MIN_BLOCK = 16;  // offset 0 up to here is the shared empty text
constexpr int SIZES = 9;                 // 16 to 4096 bytes
static_assert((MIN_BLOCK << (SIZES - 1)) >= PF_URL_CAP && (MIN_BLOCK << (SIZES - 1)) >= PF_DESCRIPTION_CAP);

// Where each text's copy starts in a slot's row of copies.
constexpr std::size_t view_offset(int id) {
  std::size_t off = 0;
  for (int i = 0; i < id; ++i) off += PF_EP_TEXT_CAP[i];
  return off;
}

std::uint32_t s_top = MIN_BLOCK;  // first byte never carved
std::uint32_t s_free[SIZES];      // heads of the free lists; 0 ends a list

// Copies of texts handed out by feed_episode_field, a row per slot, and which
// of a slot's texts have one. Untouched rows cost no memory.
char s_views[PF_MAX_EPISODES][TEXTS_CAP];
std::uint8_t s_viewed[PF_MAX_EPISODES];
static_assert(PF_EP_TEXTS <= 8, "one bit per text");

// The size class of a block that holds n bytes and a NUL.
int size_class(std::size_t n) {
  int c = 0;
  while ((std::size_t{MIN_BLOCK} << c) < n + 1) ++c;
  return c;
}

std::uint32_t take_block(int c) {
  if (std::uint32_t b = s_free[c]) {
    std::memcpy(&s_free[c], s_ep_store + b, sizeof b);
    return b;
  }
  const std::uint32_t size = MIN_BLOCK << c;
  if (STORE_CAP - s_top < size) return 0;  // beyond the bound above: a record was lost, not released
  const std::uint32_t b = s_top;
  s_top += size;
  return b;
}

void give_back(const pf_text_ref &r) {
  if (r.off == 0) return;
  const int c = size_class(r.len);
  std::memcpy(s_ep_store + r.off, &s_free[c], sizeof s_free[c]);
  s_free[c] = r.off;
}

// The slot whose record holds r, or -1 for a record outside the table.
int slot_of(const pf_text_ref &r) {
  const auto a = reinterpret_cast<std::uintptr_t>(&r), t = reinterpret_cast<std::uintptr_t>(s_eps);
  if (a < t || a - t >= sizeof s_eps) return -1;
  return static_cast<int>((a - t) / sizeof(pf_episode));
}

pf_text_ref &text_of(pf_episode &ep, int id) {
  switch (static_cast<ep_text>(id)) {
    case ep_text::file: return ep.file;
    case ep_text::title: return ep.title;
    case ep_text::description: return ep.description;
    case ep_text::image: return ep.image;
    case ep_text::author: return ep.author;
    case ep_text::keywords: return ep.keywords;
    case ep_text::url: return ep.url;
    case ep_text::guid: break;
  }
  return ep.guid;
}

void copy_to_view(int k, int id, const pf_text_ref &r) {
  std::memcpy(s_views[k] + view_offset(id), r.c_str(), r.len + 1);
}

}  // namespace

// Padded, so that a reader may load whole 16-byte blocks of the last text.
alignas(64) char s_ep_store[STORE_CAP + 16];

void ep_text_store(pf_text_ref &dst, ep_text id, const char *src, std::size_t n) noexcept {
  const auto len = static_cast<std::uint32_t>(n);
  if (n == 0) {
    give_back(dst);
    dst = {0, 0};
  } else if (dst.off != 0 && size_class(dst.len) == size_class(n)) {
    std::memmove(s_ep_store + dst.off, src, n);  // src may be this very text
    s_ep_store[dst.off + n] = '\0';
    dst.len = len;
  } else if (const std::uint32_t b = take_block(size_class(n))) {
    std::memcpy(s_ep_store + b, src, n);  // before the old block is given back: src may lie in it
    s_ep_store[b + n] = '\0';
    give_back(dst);
    dst = {b, len};
  } else {
    give_back(dst);
    dst = {0, 0};
  }
  const int k = slot_of(dst);
  const int i = static_cast<int>(id);
  if (k >= 0 && (s_viewed[k] >> i & 1)) copy_to_view(k, i, dst);
}

void ep_texts_release(pf_episode *ep) noexcept {
  for (int i = 0; i < PF_EP_TEXTS; ++i) {
    pf_text_ref &r = text_of(*ep, i);
    give_back(r);
    r = {0, 0};
  }
}

void ep_table_clear() noexcept {
  for (int k = 0; k < s_ep_n; ++k) ep_texts_release(&s_eps[k]);
  s_ep_n = 0;
}

const char *ep_text_view(int k, ep_text id) noexcept {
  const int i = static_cast<int>(id);
  copy_to_view(k, i, text_of(s_eps[k], i));
  s_viewed[k] = static_cast<std::uint8_t>(s_viewed[k] | 1u << i);
  return s_views[k] + view_offset(i);
}

void ep_views_refresh(int from, int to) noexcept {
  for (int k = from; k <= to; ++k)
    for (unsigned bits = s_viewed[k]; bits; bits &= bits - 1) {
      const int i = __builtin_ctz(bits);
      copy_to_view(k, i, text_of(s_eps[k], i));
    }
}

void ep_store_reset() noexcept {
  s_top = MIN_BLOCK;
  std::memset(s_free, 0, sizeof s_free);
  std::memset(s_viewed, 0, sizeof s_viewed);
}
