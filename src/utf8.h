// UTF-8 and XML character rules, header-only and free of the rest of the
// project, so that the library and the command judge text the same way.
#pragma once

#include <cstddef>
#include <cstdint>

// The replacement character U+FFFD as UTF-8.
constexpr const char PF_REPLACEMENT[] = "\xEF\xBF\xBD";
constexpr std::size_t PF_REPLACEMENT_LEN = 3;

// Length of the well-formed UTF-8 character at p (at most `avail` bytes
// looked at), or 0 when the bytes there are not one, by the table of
// well-formed byte sequences of the Unicode standard. *bad receives the
// length of the maximal ill-formed subpart (at least 1) when the result is 0,
// so that a repair writes one U+FFFD for each.
inline std::size_t utf8_char_len(const unsigned char *p, std::size_t avail, std::size_t *bad) noexcept {
  *bad = 1;
  if (avail == 0) return 0;
  const unsigned char b = p[0];
  if (b < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // the range allowed for the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    need = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 3;
    if (b == 0xE0) lo = 0xA0;  // no overlongs
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 4;
    if (b == 0xF0) lo = 0x90;  // no overlongs
    if (b == 0xF4) hi = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return 0;  // a continuation byte, C0, C1 or F5 to FF: never a lead
  }
  for (std::size_t k = 1; k < need; ++k) {
    const unsigned char c = k < avail ? p[k] : 0;
    const bool fits = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!fits) {
      *bad = k;  // the lead and the continuation bytes that fitted so far
      return 0;
    }
  }
  return need;
}

// Code point of the well-formed character of `len` bytes at p.
inline std::uint32_t utf8_code_point(const unsigned char *p, std::size_t len) noexcept {
  switch (len) {
    case 1: return p[0];
    case 2: return (std::uint32_t{p[0]} & 0x1F) << 6 | (p[1] & 0x3Fu);
    case 3: return (std::uint32_t{p[0]} & 0x0F) << 12 | (std::uint32_t{p[1]} & 0x3F) << 6 | (p[2] & 0x3Fu);
    default:
      return (std::uint32_t{p[0]} & 0x07) << 18 | (std::uint32_t{p[1]} & 0x3F) << 12 |
             (std::uint32_t{p[2]} & 0x3F) << 6 | (p[3] & 0x3Fu);
  }
}

// Characters XML 1.0 forbids: controls other than tab, line feed and
// carriage return, and U+FFFE and U+FFFF.
constexpr bool xml_char_forbidden(std::uint32_t cp) noexcept {
  return (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF;
}

// true when the len bytes at text are well-formed UTF-8 that XML 1.0 allows
// as character data throughout, judged character by character.
inline bool xml_chars_ok(const char *text, std::size_t len) noexcept {
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  for (std::size_t i = 0; i < len;) {
    if (p[i] >= 0x20 && p[i] < 0x80) {  // printable ASCII, the common case, needs no decoding
      ++i;
      continue;
    }
    std::size_t bad = 1;
    const std::size_t n = utf8_char_len(p + i, len - i, &bad);
    if (n == 0 || xml_char_forbidden(utf8_code_point(p + i, n))) return false;
    i += n;
  }
  return true;
}

// Number of characters of a UTF-8 text; each byte that starts no
// well-formed character counts as one.
inline std::size_t utf8_char_count(const char *text, std::size_t len) noexcept {
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  std::size_t count = 0;
  for (std::size_t i = 0; i < len; ++count) {
    std::size_t bad = 1;
    const std::size_t n = utf8_char_len(p + i, len - i, &bad);
    i += n ? n : 1;
  }
  return count;
}
