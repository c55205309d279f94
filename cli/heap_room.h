// Room at the heap's top, its pages faulted in ahead by another thread than
// the one that will fill it.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" char end;  // the end of the program's data, where its heap begins

// Has the kernel fault in the pages of the `bytes` at `at` (the whole pages
// they lie on), a run at a time, until they are in or `stop` is set. The
// pages' contents stay as they are: another thread may be writing there
// already. False when a run could not be faulted in (a kernel without
// MADV_POPULATE_WRITE, or no memory: the pages then come as written) or
// `stop` cut it short.
inline bool fault_in(const void *at, std::size_t bytes, const std::atomic<bool> &stop) noexcept {
#ifdef MADV_POPULATE_WRITE
  constexpr std::uintptr_t RUN = 64 * 1024;
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return false;
  const auto begin = reinterpret_cast<std::uintptr_t>(at);
  const std::uintptr_t from = begin & ~(static_cast<std::uintptr_t>(page) - 1), to = begin + bytes;
  for (std::uintptr_t a = from; a < to; a += RUN) {
    if (stop.load(std::memory_order_relaxed)) return false;
    if (madvise(reinterpret_cast<void *>(a), std::min<std::uintptr_t>(RUN, to - a), MADV_POPULATE_WRITE) != 0)
      return false;
  }
  return true;
#else
  (void)at, (void)bytes, (void)stop;
  return false;
#endif
}

// The addresses of some bytes at the heap's top, for what one thread builds
// next, to be faulted in on another.
class heap_room {
 public:
  // Takes the addresses of `most` bytes at the heap's top, touching no
  // page: a block of them is allocated and freed again into the top, which
  // a heap that keeps freed memory keeps. Nothing unless the block lies
  // between the program's data and the break (not a mapping of its own, nor
  // an allocator's other than the C library's), and stays there once freed.
  void reserve(std::size_t most) noexcept {
#if defined(__GLIBC__) && defined(MADV_POPULATE_WRITE)
    void *p = std::malloc(most);
    if (!p) return;
    const auto at = reinterpret_cast<std::uintptr_t>(p), brk = reinterpret_cast<std::uintptr_t>(sbrk(0));
    if (at >= reinterpret_cast<std::uintptr_t>(&end) && at + most <= brk) at_ = at, most_ = most;
    std::free(p);
    if (reinterpret_cast<std::uintptr_t>(sbrk(0)) < brk) at_ = 0, most_ = 0;  // given back to the system
#else
    (void)most;
#endif
  }
  // fault_in of the first `bytes` of the room, at most all of it.
  void fault_in(std::size_t bytes, const std::atomic<bool> &stop) const noexcept {
    if (at_ != 0) (void)::fault_in(reinterpret_cast<const void *>(at_), std::min(bytes, most_), stop);
  }

 private:
  std::uintptr_t at_ = 0;
  std::size_t most_ = 0;
};
