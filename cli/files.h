// Whole-file reads and writes of the command. Two read policies: a file the
// user names on the command line may be a FIFO or another stream (--config
// <(...)), and is read until its writer closes it; a file inside the scanned
// folder (podcast.json, the published feed) must be a regular file, and is
// opened so that a FIFO in its place can never stall the command.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

// How a whole-file read ended; `error` is the errno of a failed open or read.
struct read_result {
  enum status_kind { ok, open_failed, not_regular, too_big, read_failed, no_writer } status = ok;
  int error = 0;
};

// A descriptor closed when it goes, errno kept as the failure left it.
struct fd_closer {
  int fd;
  explicit fd_closer(int d) noexcept : fd(d) {}
  fd_closer(const fd_closer &) = delete;
  fd_closer &operator=(const fd_closer &) = delete;
  ~fd_closer() {
    const int e = errno;
    if (fd >= 0) close(fd);
    errno = e;
  }
};

// Opens a file to read it as the reads below do: without blocking, so that a
// FIFO in a file's place never stalls the open, and never as the controlling
// terminal; the descriptor, or -1 with errno.
inline int open_for_reading(const std::string &path) {
  return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

// How long read_stream waits for a FIFO's writer.
constexpr int STREAM_WAIT_MS = 5000;

// Reads a file named on the command line, whatever kind it is, at most `max`
// bytes (too_big past that): a FIFO or a pipe is read until its writer
// closes it; a FIFO that no writer opens within STREAM_WAIT_MS is no_writer.
read_result read_stream(const std::string &path, std::string &out, std::size_t max);

// Reads a regular file of at most `max` bytes, opened without blocking; a
// FIFO, device or directory is refused unread (not_regular). With `spare`,
// `out` takes room for the file's size and that many bytes more at once,
// where it would otherwise grow as the reads come.
read_result read_regular(const std::string &path, std::string &out, std::size_t max = static_cast<std::size_t>(-1),
                         std::size_t spare = 0);

// The first `n` bytes of the regular file at `path` (all of a shorter one),
// opened as read_regular opens it.
read_result read_start(const std::string &path, std::string &out, std::size_t n);

// Whether the regular file at `path` holds exactly the texts of `parts`, one
// after another; read in blocks, opened as read_regular opens it. False
// where it cannot be read to its end.
bool file_holds(const std::string &path, std::initializer_list<std::string_view> parts);

// Makes SIGINT and SIGTERM remove the temporary file of a write_atomic under
// way before they end the command, as they would have.
void remove_temp_on_signals();

// How a whole-file write ended; `error` is the errno of the step that failed.
struct write_result {
  enum status_kind { ok, exists, failed } status = ok;
  int error = 0;
};

// Writes `text` as the file `path` through a temporary file in the same
// directory: written, synced, renamed over the target, then the directory
// synced, so that a failure or a crash leaves the old file whole. A replaced
// file keeps its permission bits (and, for root, its owner); a new one gets
// 0666 less the umask. A replace goes through symbolic links to the file
// they name, so that they stay, and writes a FIFO or device through the path
// as it stands. Without `replace` an existing name is left alone and
// `exists` returned.
write_result write_atomic(const std::string &path, const std::string &text, bool replace);

// The status of `file`, episode `index`'s (-1 for none): the one the
// library's scan read of it where the library kept one, so that each file's
// status is read once per run, else read now. false when it cannot be read.
bool episode_file_status(int index, const char *file, struct stat &st);
// The same with episode `index`'s "file_status" text, `kept`, already read.
bool file_status_of(const char *kept, const char *file, struct stat &st);
