// Sixteen bytes at a time: the one place that names a vector instruction.
// With SSE2 each operation is one instruction; without it (or with
// PF_NO_SIMD defined, as the scalar build does) the twin below computes the
// same bytes one at a time, so every scanner above is written once and both
// forms run the same algorithm.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(PF_NO_SIMD)
#define PF_SIMD_SSE2 1
#include <emmintrin.h>
#else
#define PF_SIMD_SSE2 0
#endif

namespace simd {

#if PF_SIMD_SSE2

struct v16 {
  __m128i x;
};
// Any 16 bytes: no alignment is needed.
inline v16 load(const void *p) noexcept { return {_mm_loadu_si128(static_cast<const __m128i *>(p))}; }
inline void store(void *p, v16 v) noexcept { _mm_storeu_si128(static_cast<__m128i *>(p), v.x); }
// 0xFF in each byte that equals c, 0 elsewhere.
inline v16 eq(v16 v, char c) noexcept { return {_mm_cmpeq_epi8(v.x, _mm_set1_epi8(c))}; }
// 0xFF in each byte below c, both read as signed: bytes from 0x80 up are
// negative, so they count as below any c from 0 up.
inline v16 lt(v16 v, char c) noexcept { return {_mm_cmplt_epi8(v.x, _mm_set1_epi8(c))}; }
inline v16 operator|(v16 a, v16 b) noexcept { return {_mm_or_si128(a.x, b.x)}; }
inline v16 operator&(v16 a, v16 b) noexcept { return {_mm_and_si128(a.x, b.x)}; }
// Bit i set when the top bit of byte i is.
inline unsigned mask(v16 v) noexcept { return static_cast<unsigned>(_mm_movemask_epi8(v.x)); }

#else

struct v16 {
  unsigned char b[16];
};
inline v16 load(const void *p) noexcept {
  v16 v;
  std::memcpy(v.b, p, 16);
  return v;
}
inline void store(void *p, v16 v) noexcept { std::memcpy(p, v.b, 16); }
inline v16 eq(v16 v, char c) noexcept {
  v16 r;
  for (int i = 0; i < 16; ++i) r.b[i] = v.b[i] == static_cast<unsigned char>(c) ? 0xFF : 0;
  return r;
}
inline v16 lt(v16 v, char c) noexcept {
  v16 r;
  for (int i = 0; i < 16; ++i) r.b[i] = static_cast<signed char>(v.b[i]) < static_cast<signed char>(c) ? 0xFF : 0;
  return r;
}
inline v16 operator|(v16 a, v16 b) noexcept {
  for (int i = 0; i < 16; ++i) a.b[i] = static_cast<unsigned char>(a.b[i] | b.b[i]);
  return a;
}
inline v16 operator&(v16 a, v16 b) noexcept {
  for (int i = 0; i < 16; ++i) a.b[i] = static_cast<unsigned char>(a.b[i] & b.b[i]);
  return a;
}
inline unsigned mask(v16 v) noexcept {
  unsigned m = 0;
  for (int i = 0; i < 16; ++i) m |= static_cast<unsigned>(v.b[i] >> 7) << i;
  return m;
}

#endif

// Bit i set where byte i of the 16 at p equals c.
inline unsigned eq_mask(const void *p, char c) noexcept { return mask(eq(load(p), c)); }

}  // namespace simd
