// The file a path finally names, for a writer that replaces that file and
// keeps the symbolic links to it, and the folder a path names it in. Header-only and free of the rest of the
// project: the library's file replace and the command's writes share it.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

// The length of the folder part of `path`, its last '/' with it (0 for a
// bare name): a backslash is a byte of a name.
inline std::size_t folder_length(const char *path) noexcept {
  const char *slash = std::strrchr(path, '/');
  return slash ? static_cast<std::size_t>(slash - path) + 1 : 0;
}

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
      const std::size_t dir = folder_length(out);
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
