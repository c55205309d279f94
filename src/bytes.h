// Byte loads and a small buffered reader for the media readers (internal,
// header-only).
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

constexpr std::uint32_t load_be32(const unsigned char *p) noexcept {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
constexpr std::uint64_t load_be64(const unsigned char *p) noexcept {
  return std::uint64_t{load_be32(p)} << 32 | load_be32(p + 4);
}
constexpr std::uint16_t load_le16(const unsigned char *p) noexcept {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
constexpr std::uint32_t load_le32(const unsigned char *p) noexcept {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
constexpr std::uint32_t fourcc(const char (&s)[5]) noexcept {
  return std::uint32_t{static_cast<unsigned char>(s[0])} << 24 | std::uint32_t{static_cast<unsigned char>(s[1])} << 16 |
         std::uint32_t{static_cast<unsigned char>(s[2])} << 8 | static_cast<unsigned char>(s[3]);
}
constexpr unsigned char BE_SAMPLE[4] = {0x80, 0x00, 0x00, 0x01};
static_assert(load_be32(BE_SAMPLE) == 0x80000001u);  // the top byte is widened first
static_assert(fourcc("moov") == 0x6D6F6F76u);

// A read-only file with stdio-like seek and read, served from one window of
// the file so that the readers' many small reads cost few system calls.
// Seeks past the end succeed (reads there come back short), as with fseek.
class file_reader {
 public:
  file_reader(unsigned char *window, std::size_t window_cap) noexcept : buf_(window), cap_(window_cap) {}
  file_reader(const file_reader &) = delete;
  file_reader &operator=(const file_reader &) = delete;
  ~file_reader() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Opens without blocking (a FIFO must not hang the probe). Only regular
  // files and directories are accepted; a directory opens, and every read of
  // it comes back empty.
  bool open(const char *path) noexcept {
    fd_ = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return false;
    struct stat st = {};
    if (::fstat(fd_, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    dir_ = S_ISDIR(st.st_mode);
    len_ = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
    return true;
  }

  // Reads from n bytes in memory instead of a file: the same reads, seeks and
  // window, for the fuzz targets of the readers.
  bool open_memory(const unsigned char *data, std::size_t n) noexcept {
    mem_ = data;
    len_ = static_cast<std::int64_t>(n);
    return true;
  }

  std::int64_t length() const noexcept { return len_; }
  std::int64_t tell() const noexcept { return pos_; }

  bool seek(std::int64_t pos) noexcept {
    if (pos < 0) return false;
    pos_ = pos;
    return true;
  }
  // Relative seek; fails rather than wrap.
  bool skip(std::int64_t delta) noexcept {
    if (delta > INT64_MAX - pos_ || pos_ + delta < 0) return false;
    pos_ += delta;
    return true;
  }

  // Offset of the first byte at or after `pos` that lies in data rather than
  // in a hole; the file's end when only a hole follows; `pos` itself where
  // the file system cannot tell.
  std::int64_t data_from(std::int64_t pos) const noexcept {
    if (mem_ || fd_ < 0 || dir_ || pos >= len_) return pos;
    const off_t d = ::lseek(fd_, pos, SEEK_DATA);
    if (d < 0) return errno == ENXIO ? len_ : pos;
    return d;
  }

  // Reads 4 bytes at the position and moves past them; false (having read
  // what there was) at the end of the file. Most calls find them in the window.
  bool read4(unsigned char *dst) noexcept {
    const std::int64_t off = pos_ - win_start_;
    if (off >= 0 && off + 4 <= static_cast<std::int64_t>(win_len_)) {
      std::memcpy(dst, buf_ + off, 4);
      pos_ += 4;
      return true;
    }
    return read(dst, 4) == 4;
  }

  // The window's bytes from the position on, n of them, for walks that read
  // many small headers in place; n is 0 when the position lies outside it.
  const unsigned char *window_here(std::size_t &n) const noexcept {
    const std::int64_t off = pos_ - win_start_;
    if (off < 0 || off >= static_cast<std::int64_t>(win_len_)) {
      n = 0;
      return nullptr;
    }
    n = win_len_ - static_cast<std::size_t>(off);
    return buf_ + off;
  }

  // Reads up to n bytes at the position and moves past them; returns the
  // count, short at the end of the file.
  std::size_t read(void *dst, std::size_t n) noexcept {
    auto *out = static_cast<unsigned char *>(dst);
    std::size_t got = 0;
    while (got < n) {
      if (pos_ < win_start_ || pos_ >= win_start_ + static_cast<std::int64_t>(win_len_)) {
        if (!fill()) break;
      }
      const std::size_t off = static_cast<std::size_t>(pos_ - win_start_);
      std::size_t take = win_len_ - off;
      if (take > n - got) take = n - got;
      std::memcpy(out + got, buf_ + off, take);
      got += take;
      pos_ += static_cast<std::int64_t>(take);
    }
    return got;
  }

 private:
  // The first fill at a place reads at most FIRST_FILL bytes, as much as a
  // header read needs; each fill that goes on from the last window reads
  // twice as much, up to the window, so that a walk of the whole file costs
  // few system calls and a read of its headers no more than them.
  static constexpr std::size_t FIRST_FILL = 64 * 1024;

  bool fill() noexcept {
    // Going on: forward from inside the last window to less than a window
    // past its end, as a walk does that reads a header and skips a frame.
    const bool goes_on = filled_to_ >= 0 && pos_ >= win_start_ && pos_ - filled_to_ < static_cast<std::int64_t>(cap_);
    want_ = goes_on ? (want_ > cap_ / 2 ? cap_ : want_ * 2) : (FIRST_FILL < cap_ ? FIRST_FILL : cap_);
    win_start_ = pos_;
    win_len_ = 0;
    if (dir_ || pos_ >= len_) return false;
    if (mem_) {
      const std::int64_t left = len_ - pos_;
      win_len_ = left < static_cast<std::int64_t>(want_) ? static_cast<std::size_t>(left) : want_;
      std::memcpy(buf_, mem_ + pos_, win_len_);
      filled_to_ = pos_ + static_cast<std::int64_t>(win_len_);
      return true;
    }
    while (win_len_ < want_) {
      const ssize_t r = ::pread(fd_, buf_ + win_len_, want_ - win_len_, pos_ + static_cast<std::int64_t>(win_len_));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      win_len_ += static_cast<std::size_t>(r);
      if (pos_ + static_cast<std::int64_t>(win_len_) >= len_) break;
    }
    filled_to_ = pos_ + static_cast<std::int64_t>(win_len_);
    return win_len_ > 0;
  }

  unsigned char *buf_;
  std::size_t cap_;
  const unsigned char *mem_ = nullptr;
  int fd_ = -1;
  bool dir_ = false;
  std::int64_t len_ = 0;
  std::int64_t pos_ = 0;
  std::int64_t win_start_ = 0;
  std::size_t win_len_ = 0;
  std::size_t want_ = 0;         // the last fill's size
  std::int64_t filled_to_ = -1;  // where the last fill ended
};
