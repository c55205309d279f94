// Text helpers: UTF-8 cuts and repair, escapers, saturating conversions.
#include "text.h"

#include "frame.h"

// ---------------------------------------------------------------------------
// UTF-8.

std::size_t utf8_cut_len(const char *src, std::size_t max) noexcept {
  // Three bytes past the cut show whether a character starting before it
  // is whole.
  const std::size_t len = strnlen(src, max + 4);
  if (len <= max) return len;
  const auto *p = reinterpret_cast<const unsigned char *>(src);
  // A character that would be split starts at most three bytes before the cut.
  for (std::size_t back = 1; back <= 3 && back <= max; ++back) {
    const std::size_t lead = max - back;
    if ((p[lead] & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t bad = 0;
    const std::size_t n = utf8_char_len(p + lead, len - lead, &bad);
    return n > back ? lead : max;
  }
  return max;
}

bool xml_text_ok(const char *text, std::size_t len) noexcept {
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  std::size_t i = 0;
  // Printable ASCII sixteen bytes at a time (a signed compare: bytes from
  // 0x80 up are negative, so they end the run as controls do).
  for (; i + 16 <= len; i += 16)
    if (simd::mask(simd::lt(simd::load(p + i), 0x20)) != 0) break;
  while (i < len && p[i] >= 0x20 && p[i] < 0x80) ++i;
  return xml_chars_ok(text + i, len - i);
}

// ---------------------------------------------------------------------------
// Search.

const char *find_text(const char *p, std::size_t n, const char *what) noexcept {
  const std::size_t wn = std::strlen(what);
  if (wn == 0 || wn > n) return nullptr;
  if (wn == 1) return static_cast<const char *>(std::memchr(p, what[0], n));
  return find_bytes(p, n, what, wn);
}

// ---------------------------------------------------------------------------
// Fixed-capacity texts.

std::size_t append_cut(char *dst, std::size_t cap, std::size_t len, const char *src) noexcept {
  if (len + 1 >= cap) return len;
  const std::size_t room = cap - 1 - len;
  const std::size_t n = utf8_cut_len(src, room);
  std::memcpy(dst + len, src, n);
  dst[len + n] = '\0';
  return len + n;
}

// ---------------------------------------------------------------------------
// Escapers.

std::size_t json_escape_to(char *dst, std::size_t cap, const char *src) noexcept {
  const auto *p = reinterpret_cast<const unsigned char *>(src ? src : "");
  const std::size_t len = std::strlen(reinterpret_cast<const char *>(p));
  std::size_t w = 0;
  for (std::size_t i = 0; i < len;) {
    char esc[PF_JSON_ESC_MAX];
    const char *piece = esc;
    std::size_t k = 0, bad = 1;
    const std::size_t n = utf8_char_len(p + i, len - i, &bad);
    const unsigned char c = p[i];
    if (n == 0) {
      piece = PF_REPLACEMENT;
      k = PF_REPLACEMENT_LEN;
    } else if (n > 1) {
      piece = reinterpret_cast<const char *>(p + i);
      k = n;
    } else if (c == '"' || c == '\\') {
      esc[k++] = '\\';
      esc[k++] = static_cast<char>(c);
    } else if (c < 0x20) {
      char named = 0;
      switch (c) {
        case '\b': named = 'b'; break;
        case '\f': named = 'f'; break;
        case '\n': named = 'n'; break;
        case '\r': named = 'r'; break;
        case '\t': named = 't'; break;
        default: break;
      }
      esc[k++] = '\\';
      if (named) {
        esc[k++] = named;
      } else {
        for (char u : {'u', '0', '0', PF_HEX_LOWER[c >> 4], PF_HEX_LOWER[c & 15]}) esc[k++] = u;
      }
    } else {
      esc[k++] = static_cast<char>(c);
    }
    if (w + k >= cap) break;
    std::memcpy(dst + w, piece, k);
    w += k;
    i += n ? n : bad;
  }
  if (cap) dst[w] = '\0';
  return w;
}

char *pf_quote(const char *text) noexcept {
  if (!text) text = "";
  const std::size_t n = std::strlen(text);
  char *out = static_cast<char *>(pf_malloc(3 * n + 1));
  if (!out) {
    set_err("out of memory");
    return nullptr;
  }
  char *w = out;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
    // The unreserved characters of a URL, ASCII letters and digits by their
    // codes: isalnum would ask the locale for every byte.
    const unsigned char c = *p, letter = static_cast<unsigned char>(c | 0x20);
    if ((c >= '0' && c <= '9') || (letter >= 'a' && letter <= 'z') || c == '-' || c == '.' || c == '_' || c == '~') {
      *w++ = static_cast<char>(c);
    } else {
      *w++ = '%';
      *w++ = PF_HEX_UPPER[c >> 4];
      *w++ = PF_HEX_UPPER[c & 15];
    }
  }
  *w = '\0';
  return out;
}

// ---------------------------------------------------------------------------
// Numbers.

std::int32_t sat_i32(double d) noexcept {
  if (d != d) return 0;
  if (d >= 2147483648.0) return INT32_MAX;
  if (d <= -2147483649.0) return INT32_MIN;
  return static_cast<std::int32_t>(d);
}

std::int64_t sat_i64(double d) noexcept {
  if (d != d) return 0;
  if (d >= 9223372036854775808.0) return INT64_MAX;
  if (d < -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(d);
}
