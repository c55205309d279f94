// The watch on inotify and a signalfd, in one poll loop.
#include "serve_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "warn.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Reads every pending event; true when one concerns a name that is not
// hidden (editors' and copiers' temporary files start with '.').
bool drain(int fd) {
  alignas(inotify_event) char buf[8192];
  bool seen = false;
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
    for (char *p = buf; p < buf + n;) {
      const auto *e = reinterpret_cast<const inotify_event *>(p);
      if (e->len == 0 || e->name[0] != '.') seen = true;
      p += sizeof *e + e->len;
    }
  }
  return seen;
}

}  // namespace

void watch_until_stopped(const std::string &dir, long long still_ms, const sigset_t &stop,
                         const std::function<void()> &changed) {
  const int sig = signalfd(-1, &stop, SFD_CLOEXEC);
  if (sig < 0) {  // no signalfd: wait for the signal alone
    int got = 0;
    sigwait(&stop, &got);
    return;
  }
  int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  const uint32_t mask = IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_ATTRIB;
  if (watch < 0 || inotify_add_watch(watch, dir.c_str(), mask) < 0) {
    warn("cannot watch " + dir + " for changes; the feed stays as it was at the start");
    if (watch >= 0) close(watch);
    watch = -1;
  }
  bool pending = false;
  clock_type::time_point last{};
  for (;;) {
    pollfd fds[2] = {{sig, POLLIN, 0}, {watch, POLLIN, 0}};
    int timeout = -1;
    if (pending) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(last + std::chrono::milliseconds(still_ms) -
                                                                clock_type::now())
              .count();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    const int r = poll(fds, watch >= 0 ? 2 : 1, timeout);
    if (r < 0 && errno != EINTR) break;
    if (r > 0 && (fds[0].revents & POLLIN)) break;  // SIGINT or SIGTERM
    if (r > 0 && watch >= 0 && (fds[1].revents & POLLIN) && drain(watch)) pending = true, last = clock_type::now();
    if (pending && clock_type::now() - last >= std::chrono::milliseconds(still_ms)) {
      pending = false;
      changed();
    }
  }
  if (watch >= 0) close(watch);
  close(sig);
}
