// The XML escaper of the feed writer and of the record texts' store: it
// writes whole 16-byte blocks and tests sixteen bytes at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text.h"

namespace xml_block_detail {
// Bytes written as they are: printable ASCII but the five that XML escapes,
// and tab, line feed and carriage return.
struct plain_table {
  bool v[256] = {};
  constexpr plain_table() {
    for (int c = 0x20; c < 0x7F; ++c) v[c] = c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
    v[0x09] = v[0x0A] = v[0x0D] = true;  // tab, line feed, carriage return
  }
  constexpr bool operator[](unsigned char c) const { return v[c]; }
};
inline constexpr plain_table PLAIN{};

// The escaper writes whole 16-byte blocks before it looks at them, so its
// output needs this much room beyond the escaped text.
inline constexpr std::size_t ESC_SLACK = 16;

// What each byte becomes when it stands alone: itself, or an entity; 0 for
// the bytes that need a look at their neighbours (controls and non-ASCII).
struct byte_table {
  char out[256][8] = {};
  std::uint8_t len[256] = {};
  constexpr byte_table() {
    for (int c = 0; c < 256; ++c)
      if (PLAIN[static_cast<unsigned char>(c)]) out[c][0] = static_cast<char>(c), len[c] = 1;
    const auto entity = [this](unsigned char c, const char *e) {
      std::uint8_t n = 0;
      for (; e[n]; ++n) out[c][n] = e[n];
      len[c] = n;
    };
    entity('&', "&amp;"), entity('<', "&lt;"), entity('>', "&gt;"), entity('"', "&quot;"), entity('\'', "&apos;");
  }
};
inline constexpr byte_table BYTES{};

// Writes the n bytes of t as xml_escape does (the five entities, and every
// byte sequence that is not well-formed UTF-8 or that XML forbids as
// U+FFFD) and returns the end. d has room for n * PF_XML_ESC_MAX + ESC_SLACK
// bytes. With Padded, t may be read up to 15 bytes past n (a record text:
// the store has bytes there).
template <bool Padded>
__attribute__((always_inline)) inline char *xml_escape_block(char *d, const char *t, std::size_t n) {
  const auto *p = reinterpret_cast<const unsigned char *>(t);
  std::size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    if (Padded || n - i >= 16) {
      // A byte below 0x20 or from 0x80 up (signed compare: those are
      // negative), or one of the five that XML escapes, stops the block.
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(d), b);
      __m128i stop = _mm_cmplt_epi8(b, _mm_set1_epi8(0x20));
      stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('&')),
                                             _mm_cmpeq_epi8(b, _mm_set1_epi8('<'))));
      stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('>')),
                                             _mm_cmpeq_epi8(b, _mm_set1_epi8('"'))));
      stop = _mm_or_si128(stop, _mm_cmpeq_epi8(b, _mm_set1_epi8('\'')));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
      if (n - i < 16) mask |= 1u << (n - i);  // the end of the text stops it too
      if (mask == 0) {
        i += 16, d += 16;
        continue;
      }
      // The stops of this block in turn; pos is the block place of p[i].
      // After an entity the rest of the block is stored again further on.
      bool hard = false;
      for (unsigned pos = 0;;) {
        const auto k = static_cast<unsigned>(__builtin_ctz(mask));
        i += k - pos, d += k - pos, pos = k;
        if (i >= n) return d;
        const std::uint8_t el = BYTES.len[p[i]];
        if (el == 0) {
          hard = true;
          break;
        }
        std::memcpy(d, BYTES.out[p[i]], 8);
        d += el, ++i, ++pos;
        mask &= mask - 1;
        if (pos == 16 || (!Padded && n - i < 16)) break;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)));
        if (mask == 0) {
          i += 16 - pos, d += 16 - pos;
          break;
        }
      }
      if (!hard) continue;
    } else
#endif
    {
      while (i < n && PLAIN[p[i]]) *d++ = static_cast<char>(p[i++]);
      if (i >= n) break;
      if (const std::uint8_t el = BYTES.len[p[i]]) {
        std::memcpy(d, BYTES.out[p[i]], 8);
        d += el, ++i;
        continue;
      }
    }
    // A control or non-ASCII byte: a whole character, or U+FFFD.
    std::size_t bad = 1;
    const std::size_t k = utf8_char_len(p + i, n - i, &bad);
    const std::uint32_t cp = k ? utf8_code_point(p + i, k) : 0;
    if (k == 0 || cp < 0x20 || cp == 0xFFFE || cp == 0xFFFF) {
      std::memcpy(d, PF_REPLACEMENT, PF_REPLACEMENT_LEN);
      d += PF_REPLACEMENT_LEN;
      i += k ? k : bad;
    } else {
      std::memcpy(d, p + i, k);
      d += k, i += k;
    }
  }
  return d;
}


// Copies n bytes in whole 16-byte blocks: t may be read, and d written,
// up to 15 bytes past n.
inline char *copy_block(char *d, const char *t, std::size_t n) {
#if defined(__SSE2__)
  for (std::size_t i = 0; i < n; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i), _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + i)));
#else
  std::memcpy(d, t, n);
#endif
  return d + n;
}

}  // namespace xml_block_detail

using xml_block_detail::ESC_SLACK;
using xml_block_detail::copy_block;
using xml_block_detail::xml_escape_block;
