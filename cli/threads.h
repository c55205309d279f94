// Work shared out over a few threads of the command.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// A thread started on another CPU than the one of the thread that starts
// it, where the process may run on more than one: some kernels put a new
// thread on its creator's CPU and run it first, and the creator then waits,
// ready to run, until the next tick or until the new thread sleeps. Once
// started, the thread may run on every CPU its creator may. Joined when
// destroyed. Throws std::system_error when no thread starts.
class away_thread {
 public:
  away_thread() noexcept = default;
  explicit away_thread(std::function<void()> work) {
    auto start = std::make_unique<starting>();
    start->work = std::move(work);
    pthread_attr_t attr;
    if (const int rc = pthread_attr_init(&attr); rc != 0) throw std::system_error(rc, std::generic_category());
    start->widen = elsewhere(attr, start->mask);
    int rc = pthread_create(&id_, &attr, run, start.get());
    pthread_attr_destroy(&attr);
    if (rc != 0 && start->widen) {  // started anywhere, then
      start->widen = false;
      rc = pthread_create(&id_, nullptr, run, start.get());
    }
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_create");
    start.release();  // the thread's now
    joinable_ = true;
  }
  away_thread(away_thread &&o) noexcept : id_(o.id_), joinable_(std::exchange(o.joinable_, false)) {}
  away_thread &operator=(away_thread &&o) noexcept {
    if (this != &o) {
      join();
      id_ = o.id_;
      joinable_ = std::exchange(o.joinable_, false);
    }
    return *this;
  }
  away_thread(const away_thread &) = delete;
  away_thread &operator=(const away_thread &) = delete;
  ~away_thread() { join(); }
  bool joinable() const noexcept { return joinable_; }
  void join() noexcept {
    if (!joinable_) return;
    pthread_join(id_, nullptr);
    joinable_ = false;
  }

 private:
  struct starting {
    std::function<void()> work;
    cpu_set_t mask;  // the creator's CPUs
    bool widen = false;
  };
  // Sets `attr` to start the thread on the creator's CPUs but its current
  // one; false where there is no other, or the system does not tell.
  static bool elsewhere(pthread_attr_t &attr, cpu_set_t &mask) noexcept {
    CPU_ZERO(&mask);
    const int cpu = sched_getcpu();
    if (cpu < 0) return false;
    const auto here = static_cast<std::size_t>(cpu);
    if (sched_getaffinity(0, sizeof mask, &mask) != 0 || !CPU_ISSET(here, &mask) || CPU_COUNT(&mask) < 2) return false;
    cpu_set_t away = mask;
    CPU_CLR(here, &away);
    return pthread_attr_setaffinity_np(&attr, sizeof away, &away) == 0;
  }
  static void *run(void *arg) noexcept {
    const std::unique_ptr<starting> start(static_cast<starting *>(arg));
    if (start->widen) (void)sched_setaffinity(0, sizeof start->mask, &start->mask);
    start->work();
    return nullptr;
  }
  pthread_t id_{};
  bool joinable_ = false;
};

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
