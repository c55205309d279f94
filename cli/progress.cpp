// Progress on a terminal while a folder is scanned.
#include "progress.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "cli.h"
#include "files.h"
#include "media_ext.h"
#include "terminal_text.h"

namespace {

std::atomic<long long> s_beside{0};

// The bytes the process has read so far, or -1.
long long process_bytes_read() {
  std::string io;
  if (read_regular("/proc/self/io", io, 4096).status != read_result::ok) return -1;
  const std::size_t at = io.find("rchar:");
  return at == std::string::npos ? -1 : std::strtoll(io.c_str() + at + 6, nullptr, 10);
}

}  // namespace

void count_read_beside_scan(long long bytes) noexcept { s_beside.fetch_add(bytes, std::memory_order_relaxed); }

bytes_read bytes_read_now() {
  // The reads beside are taken first: any counted by then are in the
  // process's count read after, so that none is taken off twice.
  const long long beside = s_beside.load(std::memory_order_relaxed);
  return {process_bytes_read(), beside};
}

long long scan_bytes_read(const bytes_read &from, const bytes_read &to) {
  if (from.process < 0 || to.process < 0) return 0;
  const long long n = (to.process - from.process) - (to.beside - from.beside);
  return n < 0 ? 0 : n;
}

progress::progress(const std::string &dir, bool quiet) {
  if (quiet || !isatty(STDERR_FILENO)) return;
  dir_ = dir;
  start_ = bytes_read_now();
  thread_ = std::thread([this] { run(); });
}

void progress::stop() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> hold(m_);
    done_ = true;
  }
  cv_.notify_one();
  thread_.join();
  if (shown_) std::fputs("\r\033[K", terminal);
}

bool progress::stopped_within(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> hold(m_);
  return cv_.wait_for(hold, d, [this] { return done_; });
}

// Nothing is shown, or counted, for a scan over within half a second: the
// folder's media files are counted and measured only then, on this thread,
// so that a short scan is never held up by them.
void progress::run() {
  if (stopped_within(std::chrono::milliseconds(500))) return;
  std::size_t files = 0;
  long long total = 0;
  if (DIR *d = opendir(dir_.c_str())) {
    while (const dirent *e = readdir(d)) {
      if (!is_media_name(e->d_name, true)) continue;
      struct stat st = {};
      if (stat((dir_ + "/" + e->d_name).c_str(), &st) == 0) total += st.st_size;
      ++files;
    }
    closedir(d);
  }
  do {
    // The scan reads a little of some files twice (a header, then its
    // frames), so what it read is shown as the total at most.
    const long long read = std::min(scan_bytes_read(start_, bytes_read_now()), total);
    std::fprintf(terminal, "\r\033[Kscanning %zu media files: %s of %s read", files, human_size(read).c_str(),
                 human_size(total).c_str());
    shown_ = true;
  } while (!stopped_within(std::chrono::milliseconds(100)));
}
