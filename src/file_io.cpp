// The file layer: atomic replace with an in-place fallback, and bounded
// whole-file reads.
#include "file_io.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "frame.h"
#include "links.h"

io_fault pf_io_fault = io_fault::none;

void file_io_reset() noexcept { pf_io_fault = io_fault::none; }

namespace {

// Whether the seam fails this step now (errno set to EIO); once.
bool faulted(io_fault step) {
  if (pf_io_fault != step) return false;
  pf_io_fault = io_fault::none;
  errno = EIO;
  return true;
}

constexpr int TEMP_ATTEMPTS = 100;  // names tried before a creation gives up

struct fd_owner {
  int fd = -1;
  fd_owner() = default;
  explicit fd_owner(int f) : fd(f) {}
  fd_owner(const fd_owner &) = delete;
  fd_owner &operator=(const fd_owner &) = delete;
  ~fd_owner() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now; false when close reports an error.
  bool close_now() {
    const int f = fd;
    fd = -1;
    return ::close(f) == 0;
  }
};

io_error fail(io_step step, int err) { return io_error{step, err}; }
constexpr io_error DONE = {io_step::none, 0};

bool write_all(int fd, const char *p, std::size_t n) {
  if (faulted(io_fault::write)) return false;
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The folder part of `path` ("." for a bare name) into `out`.
void dir_of(const char *path, char (&out)[PATH_MAX]) {
  const std::size_t n = folder_length(path);
  if (n == 0) {
    std::memcpy(out, ".", 2);
  } else {
    std::memcpy(out, path, n);
    out[n] = '\0';
  }
}

// Tries temporary names beside `target`, short so that a long target name
// cannot push one past the name limit, until `take(name)` succeeds or fails
// for another reason than EEXIST. The result of the last `take`, or -1 with
// errno set.
template <class Take>
int with_temp_name(const char *target, char (&tmp)[PATH_MAX], Take take) {
  const std::size_t dir = folder_length(target);
  static unsigned counter;
  for (int attempt = 0; attempt < TEMP_ATTEMPTS; ++attempt) {
    const unsigned salt = static_cast<unsigned>(::getpid()) * 2654435761u ^ static_cast<unsigned>(std::time(nullptr)) ^
                          (++counter * 40503u);
    char name[32];
    const int nl = std::snprintf(name, sizeof name, ".pf-%08x.tmp", salt);
    if (dir + static_cast<std::size_t>(nl) >= sizeof tmp) {
      errno = ENAMETOOLONG;
      return -1;
    }
    std::memcpy(tmp, target, dir);
    std::memcpy(tmp + dir, name, static_cast<std::size_t>(nl) + 1);
    const int r = take(tmp);
    if (r >= 0 || errno != EEXIST) return r;
  }
  return -1;
}

// Creates a new, empty temporary file beside `target`.
int create_temp(const char *target, mode_t mode, char (&tmp)[PATH_MAX]) {
  return with_temp_name(target, tmp, [mode](const char *name) {
    return ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  });
}

// Makes a rename in the directory of `path` durable; a failure here cannot
// undo the rename, so it is not reported.
void sync_dir_of(const char *path) {
  char dir[PATH_MAX];
  dir_of(path, dir);
  fd_owner d(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.fd >= 0) (void)::fsync(d.fd);
}

// A FIFO or device: opened without blocking, so that a FIFO without a reader
// fails at once, then written in blocking mode.
io_error write_special(int fd_in, const char *data, std::size_t len) {
  fd_owner f(fd_in);
  const int flags = ::fcntl(f.fd, F_GETFL);
  if (flags < 0 || ::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(io_step::write, errno);
  if (!write_all(f.fd, data, len)) return fail(io_step::write, errno);
  if (!f.close_now()) return fail(io_step::write, errno);
  return DONE;
}

// Rewrites a regular file in place without ever cutting it first: room for
// the new length is reserved, the bytes are written from the start and
// synced, and only then is the file cut to the new length.
io_error write_in_place(const char *target, const char *data, std::size_t len) {
  bool created = true;
  fd_owner f(::open(target, O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0666));
  if (f.fd < 0 && errno == EEXIST) {
    created = false;
    f.fd = ::open(target, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  }
  if (f.fd < 0) return fail(io_step::open, errno);
  struct stat st = {};
  if (::fstat(f.fd, &st) != 0) return fail(io_step::open, errno);
  if (!S_ISREG(st.st_mode)) {
    const int fd = f.fd;
    f.fd = -1;
    return write_special(fd, data, len);
  }
  if (len > 0 && ::fallocate(f.fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(len)) != 0) {
    const int e = errno;
    if (created) ::unlink(target);
    return fail(io_step::open, e);
  }
  std::size_t done = 0;
  while (done < len) {
    const ssize_t w = ::pwrite(f.fd, data + done, len - done, static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return fail(io_step::write, w == 0 ? EIO : errno);
    done += static_cast<std::size_t>(w);
  }
  if (::fsync(f.fd) != 0) return fail(io_step::write, errno);
  if (::ftruncate(f.fd, static_cast<off_t>(len)) != 0 || ::fsync(f.fd) != 0) return fail(io_step::write, errno);
  if (!f.close_now()) return fail(io_step::write, errno);
  return DONE;
}

// Errors of a temporary file's creation that say the directory takes none,
// while the target itself may still be writable.
bool dir_refuses_temp(int e) { return e == EACCES || e == EPERM || e == EROFS || e == ENAMETOOLONG; }

// Errors of a rename that say the target cannot be renamed over, though it
// can be written: a mount point (a bind-mounted file), another file system,
// a sticky or otherwise protected directory.
bool rename_refused(int e) { return e == EBUSY || e == EXDEV || e == EPERM; }

}  // namespace

namespace {

// Opens an unnamed file in the directory of `target` (O_TMPFILE), so that
// nothing is left behind whatever stops the process before it is linked;
// -1 where the file system or kernel has no such files.
int open_unnamed(const char *target, mode_t mode) {
  char dir[PATH_MAX];
  dir_of(target, dir);
  return ::open(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
}

// Gives the finished unnamed file `fd` a temporary name beside `target`,
// for the rename; false (errno set) when it cannot be linked.
bool link_unnamed(int fd, const char *target, char (&tmp)[PATH_MAX]) {
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return with_temp_name(target, tmp, [&proc](const char *name) {
           return ::linkat(AT_FDCWD, proc, AT_FDCWD, name, AT_SYMLINK_FOLLOW);
         }) == 0;
}

// Gives the new file the old one's owner (for root) and mode, then writes
// and syncs the bytes; false with errno set on failure.
bool fill_temp(int fd, const struct stat *old, const char *data, std::size_t len) {
  if (old) {
    // Owner first: a change of owner may clear set-id bits that fchmod then restores.
    if (::geteuid() == 0) (void)!::fchown(fd, old->st_uid, old->st_gid);
    if (::fchmod(fd, old->st_mode & 07777) != 0) return false;
  }
  // A failed fsync is final: its error is not retried and trusted later.
  return write_all(fd, data, len) && !faulted(io_fault::sync) && ::fsync(fd) == 0;
}

// The new bytes in a file of the target's mode beside it: written, synced,
// closed and named `tmp`, ready to be renamed over the target. An unnamed
// file is tried first, linked only once complete; where there is none, or
// it cannot be linked, a named temporary file is written instead. On
// failure nothing is left; `refused` tells that the directory takes no
// temporary file at all.
io_error write_temp(const char *target, const struct stat *old, const char *data, std::size_t len,
                    char (&tmp)[PATH_MAX], bool &refused) {
  refused = false;
  // A new file gets 0666 less the umask, as a direct open would give it.
  const mode_t mode = old ? 0600 : 0666;
  if (faulted(io_fault::create)) return fail(io_step::open, errno);
  fd_owner f(open_unnamed(target, mode));
  if (f.fd >= 0) {
    if (!fill_temp(f.fd, old, data, len)) return fail(io_step::write, errno);
    if (!link_unnamed(f.fd, target, tmp)) f.close_now();  // no /proc to link through
  }
  const bool linked = f.fd >= 0;
  if (!linked) {
    f.fd = create_temp(target, mode, tmp);
    if (f.fd < 0) {
      refused = dir_refuses_temp(errno);
      return fail(io_step::open, errno);
    }
  }
  bool ok = linked || fill_temp(f.fd, old, data, len);
  int e = ok ? 0 : errno;
  if ((!f.close_now() || faulted(io_fault::close)) && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    ::unlink(tmp);
    return fail(io_step::write, e);
  }
  return DONE;
}

}  // namespace

io_error file_replace(const char *path, const char *data, std::size_t len) noexcept {
  // A FIFO or device is written through the path as given: the links to
  // open descriptors (/dev/stdout, /dev/fd/N) end in one to a pipe that
  // names no path, which only the kernel's own walk follows.
  struct stat st = {};
  const bool named = ::stat(path, &st) == 0;
  const bool special = named && !S_ISREG(st.st_mode);
  char target[PATH_MAX];
  if (!special && !resolve_links(path, target)) return fail(io_step::open, errno);
  const bool exists = special || ::stat(target, &st) == 0;
  // The kernel's walk found a file that the links' texts no longer name: a
  // deleted file still open, named through its descriptor ("/dev/stdout"
  // ends in "... (deleted)"). It is rewritten through the path, as a file
  // made under the last text would be another one.
  if (named && !exists) return write_in_place(path, data, len);
  if (exists && !S_ISREG(st.st_mode)) {
    const int fd = ::open(special ? path : target, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(io_step::open, errno);
    return write_special(fd, data, len);
  }
  if (exists) {
    // Refuse what a direct open would refuse, instead of renaming over it.
    fd_owner probe(::open(target, O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (probe.fd < 0) return fail(io_step::open, errno);
  }
  char tmp[PATH_MAX];
  bool refused = false;
  const io_error w = write_temp(target, exists ? &st : nullptr, data, len, tmp, refused);
  if (w.step != io_step::none) return refused ? write_in_place(target, data, len) : w;
  if (faulted(io_fault::rename) || ::rename(tmp, target) != 0) {
    const int e = errno;
    ::unlink(tmp);
    if (exists && rename_refused(e)) return write_in_place(target, data, len);
    return fail(io_step::replace, e);
  }
  sync_dir_of(target);
  return DONE;
}

namespace {

// Opens a regular file for reading without blocking and learns its size.
read_result open_regular(const char *path, std::size_t max, fd_owner &f, std::size_t *size) {
  f.fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (f.fd < 0) return {read_status::open_failed, errno, 0};
  struct stat st = {};
  if (::fstat(f.fd, &st) != 0) return {read_status::open_failed, errno, 0};
  if (!S_ISREG(st.st_mode)) return {read_status::not_regular, 0, 0};
  if (st.st_size <= 0) return {read_status::empty, 0, 0};
  if (static_cast<std::uint64_t>(st.st_size) > max) return {read_status::too_big, 0, 0};
  *size = static_cast<std::size_t>(st.st_size);
  return {read_status::ok, 0, 0};
}

read_result read_whole(int fd, char *buf, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t r = ::pread(fd, buf + got, size - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return {read_status::short_read, r < 0 ? errno : 0, got};
    got += static_cast<std::size_t>(r);
  }
  buf[got] = '\0';
  return {read_status::ok, 0, got};
}

}  // namespace

read_result file_read_into(const char *path, char *buf, std::size_t max) noexcept {
  fd_owner f;
  std::size_t size = 0;
  const read_result r = open_regular(path, max, f, &size);
  if (r.status != read_status::ok) return r;
  return read_whole(f.fd, buf, size);
}

read_result file_read_head(const char *path, char *buf, std::size_t max) noexcept {
  fd_owner f;
  std::size_t size = 0;
  const read_result r = open_regular(path, SIZE_MAX, f, &size);
  if (r.status != read_status::ok) return r;
  return read_whole(f.fd, buf, size < max ? size : max);
}

read_result file_read_alloc(const char *path, std::size_t max, char **out) noexcept {
  *out = nullptr;
  fd_owner f;
  std::size_t size = 0;
  if (max >= SIZE_MAX) max = SIZE_MAX - 1;  // room for the NUL
  const read_result r = open_regular(path, max, f, &size);
  if (r.status != read_status::ok) return r;
  text_ptr buf{static_cast<char *>(pf_malloc(size + 1))};
  if (!buf) return {read_status::no_memory, ENOMEM, 0};
  const read_result got = read_whole(f.fd, buf.get(), size);
  if (got.status == read_status::ok) *out = buf.release();
  return got;
}
