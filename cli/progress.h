// Progress on a terminal while a folder is scanned: the media files of the
// folder and the bytes the process has read so far, from its own I/O
// counters, shown after half a second and erased at the end.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

class progress {
 public:
  // Shows nothing when `quiet` or when standard error is not a terminal.
  progress(const std::string &dir, bool quiet);
  progress(const progress &) = delete;
  progress &operator=(const progress &) = delete;
  ~progress() { stop(); }
  void stop();

 private:
  void run();

  std::size_t files_ = 0;
  long long total_ = 0, start_ = 0;
  std::atomic<bool> done_{false};
  bool shown_ = false;
  std::thread thread_;
};
