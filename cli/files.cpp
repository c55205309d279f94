// Whole-file reads and writes of the command, each read under one of two
// named policies (see files.h).
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Closes a descriptor when it goes, keeping errno as the failure left it.
struct fd_closer {
  int fd;
  ~fd_closer() {
    const int e = errno;
    if (fd >= 0) close(fd);
    errno = e;
  }
};

// Reads `fd` to its end, at most `max` bytes.
read_result read_all(int fd, std::string &out, std::size_t max) {
  out.clear();
  char buf[8192];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {read_result::read_failed, errno};
    if (n == 0) return {};
    if (static_cast<std::size_t>(n) > max - out.size()) return {read_result::too_big, 0};
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

read_result read_stream(const std::string &path, std::string &out) {
  const fd_closer f{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
  if (f.fd < 0) return {read_result::open_failed, errno};
  return read_all(f.fd, out, static_cast<std::size_t>(-1));
}

read_result read_regular(const std::string &path, std::string &out, std::size_t max) {
  const fd_closer f{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (f.fd < 0) return {read_result::open_failed, errno};
  struct stat st{};
  if (fstat(f.fd, &st) != 0) return {read_result::open_failed, errno};
  if (!S_ISREG(st.st_mode)) return {read_result::not_regular, 0};
  if (static_cast<std::size_t>(st.st_size) > max) return {read_result::too_big, 0};
  return read_all(f.fd, out, max);
}
