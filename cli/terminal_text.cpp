// Control characters of outside text shown as '?' on the command's output.
#include "terminal_text.h"

#include <unistd.h>

#include <cerrno>

std::FILE *terminal = stderr;

namespace {

// The length of the control character at `s[i]`, or 0: a C0 byte or DEL,
// or a C1 character in UTF-8 (0xC2 0x80 to 0xC2 0x9F), which some terminals
// also obey. A message's own line ends and tabs stay where `line_ends` says.
std::size_t control_at(std::string_view s, std::size_t i, bool line_ends) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x20) return line_ends && (c == '\n' || c == '\t') ? 0 : 1;
  if (c == 0x7f) return 1;
  if (c == 0xc2 && i + 1 < s.size()) {
    const auto next = static_cast<unsigned char>(s[i + 1]);
    return next >= 0x80 && next <= 0x9f ? 2 : 0;
  }
  return 0;
}

// `s` with each control character as '?'.
std::string marked(std::string_view s, bool line_ends) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = control_at(s, i, line_ends);
    out += n ? '?' : s[i];
    i += n ? n : 1;
  }
  return out;
}

bool has_control(std::string_view s, bool line_ends) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (control_at(s, i, line_ends)) return true;
  return false;
}

bool write_all(const char *p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(STDERR_FILENO, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w, n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The guarded stream's writes: as they are when nothing needs marking, as
// almost every message is, else through a copy with the marks. printf hands
// an unbuffered stream each message in one piece, up to its 8 KiB buffer.
ssize_t write_guarded(void *, const char *buf, std::size_t n) {
  const std::string_view text(buf, n);
  if (!has_control(text, true)) return write_all(buf, n) ? static_cast<ssize_t>(n) : 0;
  const std::string copy = marked(text, true);
  return write_all(copy.data(), copy.size()) ? static_cast<ssize_t>(n) : 0;
}

}  // namespace

std::string printable(std::string_view s) { return marked(s, false); }

void guard_standard_error() {
  const cookie_io_functions_t io{nullptr, write_guarded, nullptr, nullptr};
  std::FILE *guarded = fopencookie(nullptr, "w", io);
  // Without one, messages go out as they are.
  if (!guarded) return;
  std::setvbuf(guarded, nullptr, _IONBF, 0);
  terminal = stderr;
  stderr = guarded;
}
