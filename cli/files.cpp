// Whole-file reads and writes of the command, each read under one of two
// named policies (see files.h).
#include "files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <podcastfeed.h>

#include "links.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <cstdio>

namespace {

// Reads `fd` to its end, at most `max` bytes: past them too_big, or with
// `cut` the first `max` alone.
read_result read_all(int fd, std::string &out, std::size_t max, bool cut = false) {
  out.clear();
  char buf[8192];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {read_result::read_failed, errno};
    if (n == 0) return {};
    if (static_cast<std::size_t>(n) > max - out.size()) {
      if (!cut) return {read_result::too_big, 0};
      out.append(buf, max - out.size());
      return {};
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Whether `f`, just opened by open_for_reading, is a regular file, whose
// status goes to `st`.
read_result regular_opened(const fd_closer &f, struct stat &st) {
  if (f.fd < 0) return {read_result::open_failed, errno};
  if (fstat(f.fd, &st) != 0) return {read_result::open_failed, errno};
  if (!S_ISREG(st.st_mode)) return {read_result::not_regular, 0};
  return {};
}

// The temporary file of the write under way, for the signal handler: a
// fixed buffer, since a handler may not allocate.
char s_temp[4096];
volatile std::sig_atomic_t s_temp_set = 0;

extern "C" void on_fatal_signal(int sig) {
  if (s_temp_set) unlink(s_temp);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Names the temporary file for the handler while it exists.
struct temp_guard {
  explicit temp_guard(const std::string &tmp) {
    if (tmp.size() >= sizeof s_temp) return;
    std::memcpy(s_temp, tmp.c_str(), tmp.size() + 1);
    s_temp_set = 1;
  }
  temp_guard(const temp_guard &) = delete;
  temp_guard &operator=(const temp_guard &) = delete;
  ~temp_guard() { s_temp_set = 0; }
};

// A new file beside `path`, named after it, created exclusively; -1 with
// errno set when none can be made.
int create_temp(const std::string &path, mode_t mode, std::string &tmp) {
  const std::size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = "." + path.substr(dir.size()) + "." + std::to_string(getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp = dir + name + (attempt == 0 ? "" : "." + std::to_string(attempt)) + ".tmp";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Writes all of `text` to `fd`; 0 or an errno.
int write_text(int fd, const std::string &text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Gives the temporary file the old file's owner (for root) and bits, when
// there is one, then its bytes, and syncs it; 0 or an errno.
int fill(int fd, const std::string &text, const struct stat *old) {
  if (old) {
    // Owner first: a change of owner may clear set-id bits that fchmod then restores.
    if (geteuid() == 0) (void)!fchown(fd, old->st_uid, old->st_gid);
    if (fchmod(fd, old->st_mode & 07777) != 0) return errno;
  }
  if (const int e = write_text(fd, text); e != 0) return e;
  return fsync(fd) != 0 ? errno : 0;
}

// Writes `text` through `path` as it stands, for what a rename must not
// replace: a FIFO or device (opened without blocking, so that a FIFO without
// a reader fails at once, then written in blocking mode), or a deleted file
// still open, named through the link to its descriptor (rewritten from its
// start, then cut to the text). 0 or an errno.
int write_through(const std::string &path, const std::string &text) {
  const fd_closer f{open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)};
  struct stat st = {};
  if (f.fd < 0 || fstat(f.fd, &st) != 0) return errno;
  const int flags = fcntl(f.fd, F_GETFL);
  if (flags < 0 || fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  if (const int e = write_text(f.fd, text); e != 0) return e;
  if (S_ISREG(st.st_mode) && ftruncate(f.fd, static_cast<off_t>(text.size())) != 0) return errno;
  return 0;
}

// Moves the finished temporary file to `path`: over what is there, or only
// where nothing is; 0 or -1 with errno set (EEXIST: something is there).
int put_in_place(const std::string &tmp, const std::string &path, bool replace) {
  if (replace) return rename(tmp.c_str(), path.c_str());
  if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without that rename: a hard link refuses a taken name too.
  if (link(tmp.c_str(), path.c_str()) != 0) return -1;
  unlink(tmp.c_str());
  return 0;
}

// Makes the rename durable; a failure cannot undo it, so it is not reported.
void sync_dir_of(const std::string &path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const fd_closer d{open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd >= 0) (void)fsync(d.fd);
}

}  // namespace

void remove_temp_on_signals() {
  for (int sig : {SIGINT, SIGTERM}) std::signal(sig, on_fatal_signal);
}

read_result read_stream(const std::string &path, std::string &out, std::size_t max) {
  // Opened without blocking, so that a FIFO nobody writes to cannot hold the
  // command at the open: a writer that comes within STREAM_WAIT_MS is read,
  // and then its data until it closes.
  const fd_closer f{open_for_reading(path)};
  if (f.fd < 0) return {read_result::open_failed, errno};
  struct stat st = {};
  if (fstat(f.fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
    pollfd p{f.fd, POLLIN, 0};
    int n;
    while ((n = poll(&p, 1, STREAM_WAIT_MS)) < 0 && errno == EINTR) {
    }
    if (n == 0) return {read_result::no_writer, 0};
  }
  const int flags = fcntl(f.fd, F_GETFL);
  if (flags < 0 || fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return {read_result::read_failed, errno};
  return read_all(f.fd, out, max);
}

bool file_holds(const std::string &path, std::initializer_list<std::string_view> parts) {
  const fd_closer f{open_for_reading(path)};
  struct stat st = {};
  if (regular_opened(f, st).status != read_result::ok) return false;
  std::size_t total = 0;
  for (const std::string_view part : parts) total += part.size();
  if (static_cast<std::uint64_t>(st.st_size) != total) return false;
  char block[64 * 1024];
  auto part = parts.begin();
  std::size_t at = 0;  // in *part
  for (;;) {
    ssize_t n = read(f.fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return part == parts.end();  // also no more bytes than the parts hold
    for (std::size_t k = 0; k < static_cast<std::size_t>(n);) {
      while (part != parts.end() && at == part->size()) ++part, at = 0;
      if (part == parts.end()) return false;
      const std::size_t take = std::min(part->size() - at, static_cast<std::size_t>(n) - k);
      if (std::memcmp(block + k, part->data() + at, take) != 0) return false;
      k += take, at += take;
    }
    while (part != parts.end() && at == part->size()) ++part, at = 0;
  }
}

read_result read_start(const std::string &path, std::string &out, std::size_t n) {
  out.clear();
  const fd_closer f{open_for_reading(path)};
  struct stat st = {};
  if (const read_result r = regular_opened(f, st); r.status != read_result::ok) return r;
  return read_all(f.fd, out, n, true);
}

read_result read_regular(const std::string &path, std::string &out, std::size_t max, std::size_t spare) {
  const fd_closer f{open_for_reading(path)};
  struct stat st = {};
  if (const read_result r = regular_opened(f, st); r.status != read_result::ok) return r;
  if (static_cast<std::size_t>(st.st_size) > max) return {read_result::too_big, 0};
  if (spare > 0) {
    out.clear();
    out.reserve(static_cast<std::size_t>(st.st_size) + spare);
  }
  return read_all(f.fd, out, max);
}

write_result write_atomic(const std::string &path, const std::string &text, bool replace) {
  struct stat st = {};
  // lstat, as an exclusive create sees names: a dangling link is taken too.
  if (!replace && lstat(path.c_str(), &st) == 0) return {write_result::exists, EEXIST};
  std::string target = path;
  bool keep = false;  // a regular file there, whose status `st` holds
  if (replace) {
    // A replace follows the links to the file they name and replaces that,
    // so that the links stay. What a rename would destroy, or miss, is
    // written through the path instead: a FIFO or device, and a file that
    // the links' texts no longer name (a deleted one still open).
    const bool named = stat(path.c_str(), &st) == 0;
    bool through = named && !S_ISREG(st.st_mode);
    if (!through) {
      char resolved[PATH_MAX];
      if (!resolve_links(path.c_str(), resolved)) return {write_result::failed, errno};
      target = resolved;
      through = named && stat(resolved, &st) != 0;
    }
    if (through) {
      const int e = write_through(path, text);
      return {e == 0 ? write_result::ok : write_result::failed, e};
    }
    keep = named;  // the file the links name, read above
  }
  std::string tmp;
  const int fd = create_temp(target, keep ? 0600 : 0666, tmp);
  if (fd < 0) return {write_result::failed, errno};
  const temp_guard guard(tmp);
  int e = fill(fd, text, keep ? &st : nullptr);
  if (close(fd) != 0 && e == 0) e = errno;
  if (e == 0 && put_in_place(tmp, target, replace) != 0) e = errno;
  if (e != 0) {
    unlink(tmp.c_str());
    return {e == EEXIST && !replace ? write_result::exists : write_result::failed, e};
  }
  sync_dir_of(target);
  return {};
}

namespace {

// The library's "device:inode:size:mtime:ctime", times as seconds.nanoseconds.
bool parse_status(const char *t, struct stat &st) {
  const char *end = t + std::strlen(t);
  std::uint64_t dev = 0, ino = 0;
  std::int64_t size = 0, ms = 0, cs = 0;
  long mns = 0, cns = 0;
  const auto take = [&](auto &v, char sep) {
    const auto [p, ec] = std::from_chars(t, end, v);
    if (ec != std::errc{} || (sep ? p == end || *p != sep : p != end)) return false;
    t = sep ? p + 1 : p;
    return true;
  };
  if (!(take(dev, ':') && take(ino, ':') && take(size, ':') && take(ms, '.') && take(mns, ':') && take(cs, '.') &&
        take(cns, '\0')))
    return false;
  st = {};
  st.st_dev = static_cast<dev_t>(dev);
  st.st_ino = static_cast<ino_t>(ino);
  st.st_size = static_cast<off_t>(size);
  st.st_mtim = {static_cast<time_t>(ms), mns};
  st.st_ctim = {static_cast<time_t>(cs), cns};
  return true;
}

}  // namespace

bool episode_file_status(int index, const char *file, struct stat &st) {
  return file_status_of(index >= 0 ? feed_episode_field(index, "file_status") : nullptr, file, st);
}

bool file_status_of(const char *kept, const char *file, struct stat &st) {
  if (kept && *kept && parse_status(kept, st)) return true;
  return file && stat(file, &st) == 0;
}
