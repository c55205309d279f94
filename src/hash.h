// The one hash of texts: the 64-bit FNV-1a step. Header-only and free of the
// rest of the project. Its offset is not FNV's published basis (a digit
// short of it); cache file names are made from this hash, so it stays.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint64_t PF_FNV_OFFSET = 1469598103934665603ull;
constexpr std::uint64_t PF_FNV_PRIME = 1099511628211ull;

constexpr std::uint64_t fnv1a(const char *s, std::size_t n) noexcept {
  std::uint64_t h = PF_FNV_OFFSET;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(s[i])) * PF_FNV_PRIME;
  return h;
}
static_assert(fnv1a("", 0) == PF_FNV_OFFSET);
static_assert(fnv1a("a", 1) == 0x44bd8ad473cd9906ull);
