// serve's watch of the folder: until SIGINT or SIGTERM, a change to the
// folder (a file made, written, moved or removed) is answered once the
// folder has been still for a while, so that a file being copied in is
// taken whole.
#pragma once

#include <csignal>
#include <functional>
#include <string>
#include <vector>

class folder_watch {
 public:
  // Watches `dir` and the signals in `stop` (blocked by the caller); both are
  // set up here, before the server says it is ready. Changes to the names in
  // `ignored` (what the server itself writes there) do not count. Without
  // inotify it only waits for the signals, which is said.
  folder_watch(const std::string &dir, const sigset_t &stop, std::vector<std::string> ignored);
  ~folder_watch();
  folder_watch(const folder_watch &) = delete;
  folder_watch &operator=(const folder_watch &) = delete;

  // Blocks until a signal of `stop` comes. Meanwhile each burst of changes
  // calls `changed` once no change has come for `still_ms` milliseconds.
  void run(long long still_ms, const std::function<void()> &changed);

 private:
  sigset_t stop_;
  std::vector<std::string> ignored_;
  int sig_ = -1, watch_ = -1;
};
