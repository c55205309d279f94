// Progress on a terminal while a folder is scanned: the media files of the
// folder and the bytes the process has read so far, from its own I/O
// counters, shown after half a second and erased at the end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

class progress {
 public:
  // Shows nothing when `quiet` or when standard error is not a terminal.
  progress(const std::string &dir, bool quiet);
  progress(const progress &) = delete;
  progress &operator=(const progress &) = delete;
  ~progress() { stop(); }
  // Ends the display at once, erasing it if it was shown.
  void stop();

 private:
  void run();
  // Whether stop() was called, after waiting for it up to `d`.
  bool stopped_within(std::chrono::milliseconds d);

  std::string dir_;
  long long start_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  bool shown_ = false;
  std::thread thread_;
};
