// The directory scan's list of entry names, for the scan and its benchmarks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "internal.h"

constexpr std::size_t NAME_SLOT = 1024;  // an entry name is kept to 1023 bytes
constexpr std::size_t NAMES_START = 64;  // entries the list has room for at first

// An offset into the name list's text, or a name to look for.
inline const char *text_of(const char *base, std::size_t off) { return base + off; }
inline const char *text_of(const char *, const char *name) { return name; }

// The directory's entry names: one text arena and offsets into it, each
// growing by doubling, so that listing costs amortised constant time per
// entry and sorting moves offsets, not names.
class name_list {
 public:
  name_list() = default;
  name_list(const name_list &) = delete;
  name_list &operator=(const name_list &) = delete;
  ~name_list() {
    pf_free(text_);
    pf_free(offs_);
  }

  bool add(const char *name) {
    const std::size_t n = utf8_cut_len(name, NAME_SLOT - 1);
    if (!reserve(n + 1)) return false;
    std::memcpy(text_ + used_, name, n);
    text_[used_ + n] = '\0';
    offs_[count_++] = used_;
    used_ += n + 1;
    return true;
  }
  // Ascending by byte-wise comparison of the names.
  void sort() {
    const char *base = text_;
    std::sort(offs_, offs_ + count_,
              [base](std::size_t a, std::size_t b) { return std::strcmp(base + a, base + b) < 0; });
  }
  std::size_t size() const { return count_; }
  const char *operator[](std::size_t i) const { return text_ + offs_[i]; }
  // Once sorted: whether the list holds `name`.
  bool contains(const char *name) const {
    const char *base = text_;
    return std::binary_search(offs_, offs_ + count_, name, [base](const auto &a, const auto &b) {
      return std::strcmp(text_of(base, a), text_of(base, b)) < 0;
    });
  }

 private:
  bool reserve(std::size_t bytes) {
    if (count_ == cap_) {
      const std::size_t cap = cap_ ? 2 * cap_ : NAMES_START;
      auto *o = static_cast<std::size_t *>(pf_malloc(cap * sizeof(std::size_t)));
      if (!o) return false;
      if (count_) std::memcpy(o, offs_, count_ * sizeof *o);
      pf_free(offs_);
      offs_ = o;
      cap_ = cap;
    }
    if (used_ + bytes > text_cap_) {
      std::size_t cap = text_cap_ ? text_cap_ : NAMES_START * 32;
      while (cap < used_ + bytes) cap *= 2;
      char *t = static_cast<char *>(pf_malloc(cap));
      if (!t) return false;
      if (used_) std::memcpy(t, text_, used_);
      pf_free(text_);
      text_ = t;
      text_cap_ = cap;
    }
    return true;
  }

  char *text_ = nullptr;
  std::size_t used_ = 0, text_cap_ = 0;
  std::size_t *offs_ = nullptr;
  std::size_t count_ = 0, cap_ = 0;
};

