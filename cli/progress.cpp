// Progress on a terminal while a folder is scanned.
#include "progress.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "cli.h"
#include "files.h"
#include "media_ext.h"

namespace {

// The bytes the process has read so far, or -1.
long long bytes_read_so_far() {
  std::string io;
  if (read_regular("/proc/self/io", io, 4096).status != read_result::ok) return -1;
  const std::size_t at = io.find("rchar:");
  return at == std::string::npos ? -1 : std::strtoll(io.c_str() + at + 6, nullptr, 10);
}

}  // namespace

progress::progress(const std::string &dir, bool quiet) {
  if (quiet || !isatty(STDERR_FILENO)) return;
  if (DIR *d = opendir(dir.c_str())) {
    while (const dirent *e = readdir(d)) {
      if (!is_media_name(e->d_name, true)) continue;
      struct stat st = {};
      if (stat((dir + "/" + e->d_name).c_str(), &st) == 0) total_ += st.st_size;
      ++files_;
    }
    closedir(d);
  }
  start_ = bytes_read_so_far();
  thread_ = std::thread([this] { run(); });
}

void progress::stop() {
  if (!thread_.joinable()) return;
  done_ = true;
  thread_.join();
  if (shown_) std::fputs("\r\033[K", stderr);
}

void progress::run() {
  const auto begin = std::chrono::steady_clock::now();
  while (!done_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (done_ || std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(500)) continue;
    const long long read = bytes_read_so_far() - start_;
    std::fprintf(stderr, "\r\033[Kscanning %zu media files: %s of %s read", files_,
                 human_size(read < 0 ? 0 : read).c_str(), human_size(total_).c_str());
    shown_ = true;
  }
}
