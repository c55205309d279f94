// Progress on a terminal while a folder is scanned: the media files of the
// folder and the bytes the scan has read so far, from the process's own I/O
// counters less what the command reads beside the scan, shown after half a
// second and erased at the end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

// Bytes the command read beside the scan (the files' tags, read while the
// library scans them), which the progress line leaves out.
void count_read_beside_scan(long long bytes) noexcept;

// The bytes the process has read, and those of them read beside the scan.
struct bytes_read {
  long long process = -1;  // -1: its counters could not be read
  long long beside = 0;
};
bytes_read bytes_read_now();
// What the scan read from `from` to `to`, at least 0.
long long scan_bytes_read(const bytes_read &from, const bytes_read &to);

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
  bytes_read start_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  bool shown_ = false;
  std::thread thread_;
};
