// Work shared out over a few threads of the command.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// Runs work(j) for every j below n on up to `jobs` threads, this one among
// them (alone when no thread starts), each j once; each thread started for
// it first calls start(). An exception of the work stops the rest and is
// thrown here once every thread has ended.
inline void nothing_to_start() noexcept {}
template <typename F, typename S = void (*)() noexcept>
void on_threads(std::size_t n, int jobs, const F &work, S start = nothing_to_start) {
  std::atomic<std::size_t> next{0};
  std::exception_ptr failed;
  std::mutex failing;
  const auto take = [&]() noexcept {
    try {
      for (std::size_t j; (j = next++) < n;) work(j);
    } catch (...) {
      const std::lock_guard<std::mutex> hold(failing);
      if (!failed) failed = std::current_exception();
      next = n;
    }
  };
  std::vector<std::thread> threads;
  const std::size_t helpers = n == 0 ? 0 : std::min(n, static_cast<std::size_t>(std::max(jobs, 1))) - 1;
  threads.reserve(helpers);
  try {
    for (std::size_t t = 0; t < helpers; ++t)
      threads.emplace_back([&take, &start]() noexcept {
        start();
        take();
      });
  } catch (const std::system_error &) {  // fewer threads, or this one alone
  }
  take();
  for (std::thread &t : threads) t.join();
  if (failed) std::rethrow_exception(failed);
}

// Gives the calling thread a descriptor table of its own that holds
// standard input, output and error alone, for the threads it then starts
// too: the files they open and close no longer queue on the lock of the
// table the rest of the process shares, where the library's scan opens and
// closes thousands at once. Only a thread started for such work calls it,
// and only while the process holds no record locks, which closing the
// copies of its descriptors would release; where the system cannot, the
// thread keeps the shared table. ThreadSanitizer takes a descriptor for
// the same file in every thread, so under it the table stays shared.
inline void own_descriptor_table() noexcept {
#ifndef __SANITIZE_THREAD__
  (void)close_range(3, ~0U, CLOSE_RANGE_UNSHARE);
#endif
}
