// The watch on inotify and a signalfd, in one poll loop.
#include "serve_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "warn.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Reads every pending event; true when one concerns a name that is neither
// hidden (editors' and copiers' temporary files start with '.'), nor a file
// not yet linked, nor one of `ignored`.
bool drain(int fd, const std::vector<std::string> &ignored) {
  alignas(inotify_event) char buf[8192];
  bool seen = false;
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
    for (char *p = buf; p < buf + n;) {
      const auto *e = reinterpret_cast<const inotify_event *>(p);
      const std::string name = e->len ? e->name : "";
      // "#INODE": a file not yet linked (O_TMPFILE), such as a feed being written.
      if (name.empty() ||
          (name[0] != '.' && name[0] != '#' && std::find(ignored.begin(), ignored.end(), name) == ignored.end()))
        seen = true;
      p += sizeof *e + e->len;
    }
  }
  return seen;
}

}  // namespace

folder_watch::folder_watch(const std::string &dir, const sigset_t &stop, std::vector<std::string> ignored)
    : stop_(stop), ignored_(std::move(ignored)) {
  sig_ = signalfd(-1, &stop, SFD_CLOEXEC);
  if (sig_ < 0) return;  // run() then waits for the signal alone
  watch_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  const uint32_t mask = IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_ATTRIB;
  if (watch_ < 0 || inotify_add_watch(watch_, dir.c_str(), mask) < 0) {
    warn("cannot watch " + dir + " for changes; the feed stays as it was at the start");
    if (watch_ >= 0) close(watch_);
    watch_ = -1;
  }
}

folder_watch::~folder_watch() {
  if (watch_ >= 0) close(watch_);
  if (sig_ >= 0) close(sig_);
}

void folder_watch::run(long long still_ms, const std::function<void()> &changed) {
  if (sig_ < 0) {
    int got = 0;
    sigwait(&stop_, &got);
    return;
  }
  bool pending = false;
  clock_type::time_point last{};
  for (;;) {
    pollfd fds[2] = {{sig_, POLLIN, 0}, {watch_, POLLIN, 0}};
    int timeout = -1;
    if (pending) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(last + std::chrono::milliseconds(still_ms) -
                                                                clock_type::now())
              .count();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    const int r = poll(fds, watch_ >= 0 ? 2 : 1, timeout);
    if (r < 0 && errno != EINTR) break;
    if (r > 0 && (fds[0].revents & POLLIN)) break;  // SIGINT or SIGTERM
    if (r > 0 && watch_ >= 0 && (fds[1].revents & POLLIN) && drain(watch_, ignored_))
      pending = true, last = clock_type::now();
    if (pending && clock_type::now() - last >= std::chrono::milliseconds(still_ms)) {
      pending = false;
      changed();
    }
  }
}
