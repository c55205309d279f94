// The one XML escaper: it writes whole 16-byte blocks and tests sixteen
// bytes at a time. The feed writer and the record texts' store use its
// entity form, the diff and the repair of text its repair-only form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd.h"
#include "text.h"

// What the escaper does beyond the repair of text that is not well-formed
// UTF-8 or that XML forbids: the five entities (text and attribute values
// alike), or nothing.
enum class xml_form { entities, repair };

namespace xml_escape_detail {
// Bytes written as they are: printable ASCII (but the five that XML escapes,
// in the entity form), and tab, line feed and carriage return.
struct plain_table {
  bool v[256] = {};
  constexpr explicit plain_table(xml_form form) {
    for (int c = 0x20; c < 0x7F; ++c)
      v[c] = form == xml_form::repair || (c != '&' && c != '<' && c != '>' && c != '"' && c != '\'');
    v[0x09] = v[0x0A] = v[0x0D] = true;  // tab, line feed, carriage return
  }
  constexpr bool operator[](unsigned char c) const { return v[c]; }
};

// The escaper writes whole 16-byte blocks before it looks at them, so its
// output needs this much room beyond the escaped text.
inline constexpr std::size_t ESC_SLACK = 16;

// What each byte becomes when it stands alone: itself, or an entity; 0 for
// the bytes that need a look at their neighbours (controls and non-ASCII).
struct byte_table {
  plain_table plain;
  char out[256][8] = {};
  std::uint8_t len[256] = {};
  constexpr explicit byte_table(xml_form form) : plain(form) {
    for (int c = 0; c < 256; ++c)
      if (plain[static_cast<unsigned char>(c)]) out[c][0] = static_cast<char>(c), len[c] = 1;
    if (form == xml_form::repair) return;
    const auto entity = [this](unsigned char c, const char *e) {
      std::uint8_t n = 0;
      for (; e[n]; ++n) out[c][n] = e[n];
      len[c] = n;
    };
    entity('&', "&amp;"), entity('<', "&lt;"), entity('>', "&gt;"), entity('"', "&quot;"), entity('\'', "&apos;");
  }
};
template <xml_form Form>
inline constexpr byte_table BYTES{Form};

// Writes the n bytes of t in the form asked for (every byte sequence that
// is not well-formed UTF-8 or that XML forbids as U+FFFD, and with
// xml_form::entities the five entities) and returns the end. d has room for
// n * PF_XML_ESC_MAX + ESC_SLACK bytes (n * PF_REPAIR_MAX + ESC_SLACK in the
// repair form). With Padded, t may be read up to 15 bytes past n (a record
// text: the store has bytes there).
template <bool Padded, xml_form Form = xml_form::entities>
__attribute__((always_inline)) inline char *xml_escape_block(char *d, const char *t, std::size_t n) {
  constexpr const byte_table &BYTES_ = BYTES<Form>;
  const auto *p = reinterpret_cast<const unsigned char *>(t);
  std::size_t i = 0;
  while (i < n) {
    if (Padded || n - i >= 16) {
      // A byte below 0x20 or from 0x80 up (signed compare: those are
      // negative), or one of the five that XML escapes, stops the block.
      const simd::v16 b = simd::load(p + i);
      simd::store(d, b);
      simd::v16 stop = simd::lt(b, 0x20);
      if constexpr (Form == xml_form::entities)
        stop = stop | simd::eq(b, '&') | simd::eq(b, '<') | simd::eq(b, '>') | simd::eq(b, '"') | simd::eq(b, '\'');
      auto mask = simd::mask(stop);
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
        const std::uint8_t el = BYTES_.len[p[i]];
        if (el == 0) {
          hard = true;
          break;
        }
        std::memcpy(d, BYTES_.out[p[i]], 8);
        d += el, ++i, ++pos;
        mask &= mask - 1;
        if (pos == 16 || (!Padded && n - i < 16)) break;
        simd::store(d, simd::load(p + i));
        if (mask == 0) {
          i += 16 - pos, d += 16 - pos;
          break;
        }
      }
      if (!hard) continue;
    } else {
      while (i < n && BYTES_.plain[p[i]]) *d++ = static_cast<char>(p[i++]);
      if (i >= n) break;
      if (const std::uint8_t el = BYTES_.len[p[i]]) {
        std::memcpy(d, BYTES_.out[p[i]], 8);
        d += el, ++i;
        continue;
      }
    }
    // A control or non-ASCII byte: a whole character, or U+FFFD.
    std::size_t bad = 1;
    const std::size_t k = utf8_char_len(p + i, n - i, &bad);
    const std::uint32_t cp = k ? utf8_code_point(p + i, k) : 0;
    if (k == 0 || xml_char_forbidden(cp)) {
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
  for (std::size_t i = 0; i < n; i += 16) simd::store(d + i, simd::load(t + i));
  return d + n;
}

}  // namespace xml_escape_detail

using xml_escape_detail::ESC_SLACK;
using xml_escape_detail::copy_block;
using xml_escape_detail::xml_escape_block;

// Copies `text` into dst (room for len * PF_REPAIR_MAX + 16 bytes: it is
// written in whole 16-byte blocks), replacing every maximal ill-formed UTF-8
// subpart and every character that XML 1.0 forbids (controls other than tab,
// line feed and carriage return, U+FFFE and U+FFFF) with U+FFFD. Returns the
// length written; dst is terminated.
inline std::size_t xml_repair_to(char *dst, const char *text, std::size_t len) noexcept {
  char *end = xml_escape_block<false, xml_form::repair>(dst, text, len);
  *end = '\0';
  return static_cast<std::size_t>(end - dst);
}
