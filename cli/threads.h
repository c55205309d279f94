// Work shared out over a few threads of the command.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// Runs work(j) for every j below n on up to `jobs` threads, this one among
// them (alone when no thread starts), each j once. An exception of the work
// stops the rest and is thrown here once every thread has ended.
template <typename F>
void on_threads(std::size_t n, int jobs, const F &work) {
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
    for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(take);
  } catch (const std::system_error &) {  // fewer threads, or this one alone
  }
  take();
  for (std::thread &t : threads) t.join();
  if (failed) std::rethrow_exception(failed);
}
