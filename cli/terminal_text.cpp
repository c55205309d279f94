// Control bytes of outside text shown as '?' on the command's output.
#include "terminal_text.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

std::FILE *terminal = stderr;

namespace {

bool control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// A message's own line ends and tabs stay.
bool marked(char c) { return control(c) && c != '\n' && c != '\t'; }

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
// almost every message is, else through a copy with the marks.
ssize_t write_guarded(void *, const char *buf, std::size_t n) {
  if (std::none_of(buf, buf + n, marked)) return write_all(buf, n) ? static_cast<ssize_t>(n) : 0;
  std::string copy(buf, n);
  std::replace_if(copy.begin(), copy.end(), marked, '?');
  return write_all(copy.data(), n) ? static_cast<ssize_t>(n) : 0;
}

}  // namespace

std::string printable(std::string_view s) {
  std::string out(s);
  std::replace_if(out.begin(), out.end(), control, '?');
  return out;
}

void guard_standard_error() {
  const cookie_io_functions_t io{nullptr, write_guarded, nullptr, nullptr};
  std::FILE *guarded = fopencookie(nullptr, "w", io);
  // Without one, messages go out as they are.
  if (!guarded) return;
  std::setvbuf(guarded, nullptr, _IONBF, 0);
  terminal = stderr;
  stderr = guarded;
}
