// The directory scan's list of entry names, for the scan and its benchmarks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dynbuf.h"
#include "text.h"

constexpr std::size_t NAME_SLOT = 1024;                       // an entry name is kept to 1023 bytes
constexpr std::size_t NAMES_START = 64;                       // entries the list has room for at first
constexpr std::size_t NAMES_MAX = std::size_t{1} << 24;       // entries one listing may hold
constexpr std::size_t NAMES_TEXT_MAX = std::size_t{1} << 30;  // bytes of their names

// The directory's entry names: one text arena and offsets into it, each
// growing by doubling, so that listing costs amortised constant time per
// entry and sorting moves offsets, not names.
class name_list {
 public:
  bool add(const char *name) {
    const std::size_t n = utf8_cut_len(name, NAME_SLOT - 1);
    const std::size_t off = text_.size();
    std::size_t *slot = offs_.add();
    if (!slot || !text_.reserve(n + 1)) return false;
    text_.append(name, n);
    text_.push('\0');
    *slot = off;
    return true;
  }
  // Ascending by byte-wise comparison of the names. Each name's first eight
  // bytes, as one number in their order, decide most comparisons; names
  // alike in those are compared from there on. Without memory for the
  // numbers, every comparison is of the names.
  void sort() {
    const char *base = text_.data();
    const std::size_t n = offs_.size();
    struct keyed {
      std::uint64_t key;
      std::size_t off;
    };
    auto *k = static_cast<keyed *>(pf_malloc(n * sizeof(keyed)));
    if (!k) {
      std::sort(offs_.data(), offs_.data() + n,
                [base](std::size_t a, std::size_t b) { return std::strcmp(base + a, base + b) < 0; });
      return;
    }
    for (std::size_t i = 0; i < n; ++i) k[i] = {prefix_key(base + offs_[i]), offs_[i]};
    std::sort(k, k + n, [base](const keyed &a, const keyed &b) {
      if (a.key != b.key) return a.key < b.key;
      // The same first eight bytes: names that end within them are equal.
      return (a.key & 0xFF) != 0 && std::strcmp(base + a.off + 8, base + b.off + 8) < 0;
    });
    for (std::size_t i = 0; i < n; ++i) offs_[i] = k[i].off;
    pf_free(k);
  }
  std::size_t size() const { return offs_.size(); }
  const char *operator[](std::size_t i) const { return text_.data() + offs_[i]; }
  // Once sorted: whether the list holds `name`.
  bool contains(const char *name) const {
    const char *base = text_.data();
    const auto name_at = [base](std::size_t off) { return base + off; };
    const auto below = [&](std::size_t off, const char *want) { return std::strcmp(name_at(off), want) < 0; };
    const std::size_t *first = offs_.data(), *last = first + offs_.size();
    const std::size_t *at = std::lower_bound(first, last, name, below);
    return at != last && std::strcmp(name_at(*at), name) == 0;
  }

 private:
  // The name's first eight bytes, the first the highest, zeros after its end.
  static std::uint64_t prefix_key(const char *name) {
    std::uint64_t key = 0;
    int i = 0;
    for (; i < 8 && name[i]; ++i) key = key << 8 | static_cast<unsigned char>(name[i]);
    return i == 0 ? 0 : i == 8 ? key : key << (8 * (8 - i));
  }

  dynbuf text_{NAMES_START * 32, NAMES_TEXT_MAX};
  dynarray<std::size_t> offs_{NAMES_START, NAMES_MAX};
};
