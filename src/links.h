// The file a path finally names, for a writer that replaces that file and
// keeps the symbolic links to it. Header-only and free of the rest of the
// project: the library's file replace and the command's writes share it.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

// Follows the symbolic links from `path` by their texts into `out`, a
// relative one from the folder that holds the link; a dangling link names
// its target. Returns false (errno set) when the chain cannot be followed.
inline bool resolve_links(const char *path, char (&out)[PATH_MAX]) noexcept {
  constexpr int MAX_LINK_HOPS = 40;  // as the kernel's own limit for a path
  if (strnlen(path, PATH_MAX) >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(out, path, std::strlen(path) + 1);
  for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(out, target, sizeof target - 1);
    if (n < 0) return errno == EINVAL || errno == ENOENT;  // not a link, or nothing there yet
    target[n] = '\0';
    if (target[0] == '/') {
      std::memcpy(out, target, static_cast<std::size_t>(n) + 1);
    } else {
      const char *slash = std::strrchr(out, '/');
      const std::size_t dir = slash ? static_cast<std::size_t>(slash - out) + 1 : 0;
      if (dir + static_cast<std::size_t>(n) >= sizeof out) {
        errno = ENAMETOOLONG;
        return false;
      }
      std::memcpy(out + dir, target, static_cast<std::size_t>(n) + 1);
    }
  }
  errno = ELOOP;
  return false;
}
