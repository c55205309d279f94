// Text helpers shared by the library's units: cuts to fixed capacities that
// never split a UTF-8 character, repair of text that is not well-formed
// UTF-8, the escapers for XML, JSON and URLs, and saturating conversions.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "utf8.h"

// ---------------------------------------------------------------------------
// UTF-8.

// Length to keep of the NUL-terminated `src` when it must fit `max` bytes:
// its whole length when that fits, else `max`, or less when a well-formed
// character would be split there, so that the kept text never ends inside a
// character. Bytes that are not well-formed UTF-8 are cut by byte.
std::size_t utf8_cut_len(const char *src, std::size_t max) noexcept;

// 1 when the text is well-formed UTF-8 that XML 1.0 allows as character data
// throughout; such a text is written unchanged.
bool xml_text_ok(const char *text, std::size_t len) noexcept;
// The same for a text that may be read in whole 16-byte blocks past its end
// (a record text, or one in a 64-byte field): printable ASCII is passed a
// block at a time, with no byte-by-byte tail.
inline bool xml_text_ok_padded(const char *text, std::size_t len) noexcept {
#if defined(__SSE2__)
  for (std::size_t i = 0; i < len; i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
    auto stop = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(b, _mm_set1_epi8(0x20))));
    if (len - i < 16) stop &= (1u << (len - i)) - 1;
    if (stop) return xml_text_ok(text + i, len - i);
  }
  return true;
#else
  return xml_text_ok(text, len);
#endif
}

// Worst-case growth of one input byte under the repair: a lone byte becomes
// a three-byte U+FFFD.
constexpr std::size_t PF_REPAIR_MAX = 3;

// Copies `text` into dst (room for len * PF_REPAIR_MAX + 1 bytes), replacing
// every maximal ill-formed UTF-8 subpart and every character that XML 1.0
// forbids (controls other than tab, line feed and carriage return, U+FFFE and
// U+FFFF) with U+FFFD. Returns the length written; dst is terminated.
std::size_t xml_repair_to(char *dst, const char *text, std::size_t len) noexcept;

// ---------------------------------------------------------------------------
// Fixed-capacity texts.

// Copies at most N-1 bytes of src (null counts as "") into dst and
// terminates, never ending inside a character.
template <std::size_t N>
void copy_cut(char (&dst)[N], const char *src) noexcept {
  const std::size_t n = src ? utf8_cut_len(src, N - 1) : 0;
  if (n) std::memmove(dst, src, n);
  dst[n] = '\0';
}

// Appends src to dst (holding `len` bytes) within cap bytes, cutting at cap-1
// without ending inside a character. Returns the new length.
std::size_t append_cut(char *dst, std::size_t cap, std::size_t len, const char *src) noexcept;

// ---------------------------------------------------------------------------
// Search.

// The first place of `what` (not empty) in [p, p + n), or null. It reads the
// text no further than a little past the match, so that scanning a large
// document piece by piece costs one pass (memmem may look at the whole
// remaining text on every call).
const char *find_text(const char *p, std::size_t n, const char *what) noexcept;

// The search of find_text for a text of wn >= 2 bytes, inline, so that a
// caller with a literal gets constant-size comparisons and no calls: a
// scanner that searches for a few fixed texts in every item would otherwise
// spend more on the calls than on the search.
__attribute__((always_inline)) inline const char *find_bytes(const char *p, std::size_t n, const char *what,
                                                             std::size_t wn) noexcept {
  if (wn > n) return nullptr;
  const char *const last = p + n - wn;  // the last place a match can start
  const char *at = p;
#if defined(__SSE2__)
  // Sixteen places at a time where the first two bytes match; every load
  // stays inside the text.
  const __m128i first = _mm_set1_epi8(what[0]), second = _mm_set1_epi8(what[1]);
  for (; at + 17 <= p + n; at += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 1));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second))));
    for (; mask != 0; mask &= mask - 1) {
      const char *cand = at + __builtin_ctz(mask);
      if (cand > last) return nullptr;
      if (std::memcmp(cand + 2, what + 2, wn - 2) == 0) return cand;
    }
  }
#endif
  for (; at <= last; ++at)
    if (at[0] == what[0] && std::memcmp(at + 1, what + 1, wn - 1) == 0) return at;
  return nullptr;
}

template <std::size_t N>
inline const char *find_literal(const char *p, std::size_t n, const char (&what)[N]) noexcept {
  static_assert(N >= 3, "two bytes or more");
  return find_bytes(p, n, what, N - 1);
}

// Whether [t, t + rest) starts with the literal `what`.
template <std::size_t N>
inline bool starts_with_literal(const char *t, std::size_t rest, const char (&what)[N]) noexcept {
  return rest >= N - 1 && std::memcmp(t, what, N - 1) == 0;
}

// The first place at or after `from` in [p, p + n) of any of the bytes a, b
// and c (repeat one for fewer); n when there is none. Inline: scanners call
// it for every tag, where a call to memchr would cost more than the search.
inline std::size_t find_any(const char *p, std::size_t from, std::size_t n, char a, char b, char c) noexcept {
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c);
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_or_si128(_mm_cmpeq_epi8(x, vb), _mm_cmpeq_epi8(x, vc)));
    if (const auto m = static_cast<unsigned>(_mm_movemask_epi8(hit))) return i + static_cast<unsigned>(__builtin_ctz(m));
  }
#endif
  for (; i < n; ++i)
    if (p[i] == a || p[i] == b || p[i] == c) return i;
  return n;
}

// ---------------------------------------------------------------------------
// Escapers.

// Upper- and lower-case hex digits, for percent-encoding and JSON escapes.
constexpr const char PF_HEX_UPPER[] = "0123456789ABCDEF";
constexpr const char PF_HEX_LOWER[] = "0123456789abcdef";

// XML-escaped copy of text (null counts as ""): the five entities, and the
// repair of xml_repair_to. Null with "out of memory" when memory runs out.
// Free with pf_free.
char *xml_escape(const char *text) noexcept;
// Worst-case growth of a byte under xml_escape: "&quot;".
constexpr std::size_t PF_XML_ESC_MAX = 6;

// Writes `src` as JSON string content (quote, backslash and control
// characters escaped, bytes that are not well-formed UTF-8 replaced with
// U+FFFD) into dst of cap bytes, never splitting an escape or a character.
// Returns the length written; dst is always terminated (cap > 0).
std::size_t json_escape_to(char *dst, std::size_t cap, const char *src) noexcept;
// Worst-case growth of a byte under json_escape_to: "\u00XX".
constexpr std::size_t PF_JSON_ESC_MAX = 6;

// Percent-encodes every byte but ASCII letters, digits and "-._~". Null (with
// "out of memory" in the error text) when memory runs out. Free with pf_free.
char *pf_quote(const char *text) noexcept;

// ---------------------------------------------------------------------------
// Numbers.

// Saturating conversions of a double, truncated toward zero; NaN gives 0.
std::int32_t sat_i32(double d) noexcept;
std::int64_t sat_i64(double d) noexcept;

// Calls at(pos) for each '<' of the text, in order, while it returns true.
// The scanners of whole documents run on it: one pass finds every '<' in
// blocks of 64 bytes, where a search per tag would start again each time.
template <class F>
void for_each_lt(const char *text, std::size_t len, F &&at) noexcept {
  std::size_t base = 0;
#if defined(__SSE2__)
  const __m128i lt = _mm_set1_epi8('<');
  const auto mask16 = [&](std::size_t i) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, lt))));
  };
  for (; base + 64 <= len; base += 64) {
    std::uint64_t m = mask16(base) | mask16(base + 16) << 16 | mask16(base + 32) << 32 | mask16(base + 48) << 48;
    for (; m != 0; m &= m - 1)
      if (!at(base + static_cast<std::size_t>(__builtin_ctzll(m)))) return;
  }
#endif
  for (; base < len; ++base)
    if (text[base] == '<' && !at(base)) return;
}

// The items of a text, fed its '<' in order: each "<item>" outside an item
// opens one, and every '<' after it up to the first that starts "</item>"
// is one of its tags. A tag found this way that starts before the end of
// the item also ends before it when its text holds a '<' only at its start,
// as a search of the item's text would require.
enum class item_step {
  outside,  // a '<' between items
  open,     // the "<item>" of a new item
  tag,      // a '<' inside the item
  close,    // the "</item>" that ends it
  cut,      // a '<' that ends the text inside an item: the item has no end
};
struct item_walk {
  bool inside = false;  // still true after the last '<': the item has no end
  item_step at(const char *text, std::size_t len, std::size_t pos) noexcept {
    const char *t = text + pos;
    const std::size_t rest = len - pos;
    if (!inside) {
      if (!starts_with_literal(t, rest, "<item>")) return item_step::outside;
      inside = true;
      return item_step::open;
    }
    if (rest < 2) return item_step::cut;
    if (!starts_with_literal(t, rest, "</item>")) return item_step::tag;
    inside = false;
    return item_step::close;
  }
};
