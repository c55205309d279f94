// Text helpers shared by the library's units: cuts to fixed capacities that
// never split a UTF-8 character, repair of text that is not well-formed
// UTF-8, the escapers for XML, JSON and URLs, and saturating conversions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd.h"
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
  for (std::size_t i = 0; i < len; i += 16) {
    auto stop = simd::mask(simd::lt(simd::load(text + i), 0x20));
    if (len - i < 16) stop &= (1u << (len - i)) - 1;
    if (stop) return xml_text_ok(text + i, len - i);
  }
  return true;
}

// Worst-case growth of one input byte under the repair: a lone byte becomes
// a three-byte U+FFFD.
constexpr std::size_t PF_REPAIR_MAX = 3;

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
  // Sixteen places at a time where the first two bytes match; every load
  // stays inside the text.
  for (; at + 17 <= p + n; at += 16) {
    auto mask = simd::mask(simd::eq(simd::load(at), what[0]) & simd::eq(simd::load(at + 1), what[1]));
    for (; mask != 0; mask &= mask - 1) {
      const char *cand = at + __builtin_ctz(mask);
      if (cand > last) return nullptr;
      if (std::memcmp(cand + 2, what + 2, wn - 2) == 0) return cand;
    }
  }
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
  for (; i + 16 <= n; i += 16) {
    const simd::v16 x = simd::load(p + i);
    if (const unsigned m = simd::mask(simd::eq(x, a) | simd::eq(x, b) | simd::eq(x, c)))
      return i + static_cast<unsigned>(__builtin_ctz(m));
  }
  for (; i < n; ++i)
    if (p[i] == a || p[i] == b || p[i] == c) return i;
  return n;
}

// ---------------------------------------------------------------------------
// Escapers.

// Upper- and lower-case hex digits, for percent-encoding and JSON escapes.
constexpr const char PF_HEX_UPPER[] = "0123456789ABCDEF";
constexpr const char PF_HEX_LOWER[] = "0123456789abcdef";

// Worst-case growth of a byte under the XML escaper's entity form: "&quot;".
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
