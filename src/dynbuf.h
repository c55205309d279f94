// The one growable buffer: bytes on the heap through pf_realloc, doubling
// from a first size, never beyond a cap. A growth that cannot be had (no
// memory, or past the cap) fails once and for all: the buffer keeps what it
// held, every later append fails too, and the owner tests failed() once at
// the end, as with an output stream.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>

#include "frame.h"

class dynbuf {
 public:
  dynbuf(std::size_t first, std::size_t cap) noexcept : first_(first ? first : 1), cap_(cap) {}
  dynbuf(const dynbuf &) = delete;
  dynbuf &operator=(const dynbuf &) = delete;
  ~dynbuf() { pf_free(p_); }

  // Room for `more` bytes beyond the length; false once it cannot be had.
  bool reserve(std::size_t more) noexcept {
    if (failed_) return false;
    if (more <= size_ - len_) return true;
    if (more > cap_ - len_) return fail();
    const std::size_t need = len_ + more;
    std::size_t size = size_ ? size_ : first_;
    while (size < need) size = size > cap_ / 2 ? cap_ : 2 * size;
    char *p = static_cast<char *>(pf_realloc(p_, size));
    if (!p) return fail();
    p_ = p;
    size_ = size;
    return true;
  }
  bool append(const void *src, std::size_t n) noexcept {
    if (!reserve(n)) return false;
    if (n) std::memcpy(p_ + len_, src, n);
    len_ += n;
    return true;
  }
  bool push(char c) noexcept { return append(&c, 1); }
  // Counts n bytes that the caller wrote at end() after a reserve of them.
  void commit(std::size_t n) noexcept { len_ += n; }

  char *data() noexcept { return p_; }
  const char *data() const noexcept { return p_; }
  char *end() noexcept { return p_ + len_; }
  std::size_t size() const noexcept { return len_; }
  bool failed() const noexcept { return failed_; }

 private:
  bool fail() noexcept { return failed_ = true, false; }

  char *p_ = nullptr;
  std::size_t len_ = 0, size_ = 0;
  std::size_t first_, cap_;
  bool failed_ = false;
};

// A growable array of trivially copyable records on a dynbuf.
template <class T>
class dynarray {
 public:
  dynarray(std::size_t first, std::size_t cap) noexcept : buf_(first * sizeof(T), cap * sizeof(T)) {}
  // A new zeroed record at the end; null once growth fails.
  T *add() noexcept {
    if (!buf_.reserve(sizeof(T))) return nullptr;
    T *t = new (buf_.end()) T{};
    buf_.commit(sizeof(T));
    return t;
  }
  std::size_t size() const noexcept { return buf_.size() / sizeof(T); }
  T *data() noexcept { return reinterpret_cast<T *>(buf_.data()); }
  const T *data() const noexcept { return reinterpret_cast<const T *>(buf_.data()); }
  T &operator[](std::size_t i) noexcept { return data()[i]; }
  const T &operator[](std::size_t i) const noexcept { return data()[i]; }

 private:
  dynbuf buf_;
};
