// The file layer: replacing a file so that readers never see a partial one,
// and reading a whole file within a bound. Each reports what failed as an
// errno value and a step, and each caller words its own message.
#pragma once

#include <cstddef>

// The step of a write that failed.
enum class io_step {
  none,     // success
  open,     // the target or its temporary file could not be opened, or no room could be reserved
  write,    // writing, syncing or closing failed
  replace,  // the finished temporary file could not be renamed over the target
};

struct io_error {
  io_step step;
  int err;  // errno of the failure; 0 with io_step::none
};

// Writes `len` bytes to the file `path` names, following symbolic links to
// the final target.
// - A regular file, or a new one, is replaced atomically: the bytes go into a
//   new temporary file in the same directory, which is synced and renamed over
//   the target. An existing file's permission bits (and, for root, its owner)
//   are kept; a new file gets 0666 less the umask.
// - A target that a direct open would refuse is refused, and left alone.
// - When the directory takes no temporary file, or the rename is refused
//   because the target cannot be renamed over (a bind mount, another file
//   system, a protected directory), the file is rewritten in place: room for
//   the new length is reserved first, so that a full disk leaves the old bytes
//   whole, then the bytes are written from the start, synced, and the file is
//   cut to the new length. Readers can then see a mix of old and new bytes for
//   a moment; it is the only way such a file can be updated at all.
// - A FIFO or device is opened without blocking (a FIFO without a reader
//   fails with ENXIO) and written in place.
// On every failure no temporary file is left behind.
io_error file_replace(const char *path, const char *data, std::size_t len) noexcept;

// A test seam: the step of a file replace that fails next, once, with EIO.
// Nothing but the tests sets it.
enum class io_fault { none, create, write, sync, close, rename };
extern io_fault pf_io_fault;
// Disarms the test seam.
void file_io_reset() noexcept;

// How a whole-file read ended.
enum class read_status {
  ok,
  open_failed,  // errno in err
  not_regular,  // a FIFO, socket, device or directory: never read, never waited on
  empty,        // a regular file of 0 bytes
  too_big,      // larger than the caller's bound
  short_read,   // fewer bytes arrived than the file's size
  no_memory,
};

struct read_result {
  read_status status;
  int err;
  std::size_t len;  // bytes read, with status ok
};

// Reads the regular file `path` whole into buf, which has room for `max`
// bytes and a terminating NUL. The file is opened without blocking.
read_result file_read_into(const char *path, char *buf, std::size_t max) noexcept;

// Reads the first bytes of the regular file `path`, at most `max`, into buf
// (room for max bytes and a NUL). The file is opened without blocking.
read_result file_read_head(const char *path, char *buf, std::size_t max) noexcept;

// Reads the regular file `path` of at most `max` bytes whole into a new,
// NUL-terminated buffer (*out, to be freed with pf_free).
read_result file_read_alloc(const char *path, std::size_t max, char **out) noexcept;
