// The floor of a first scan that reads headers only: for each regular file
// of DIR, in the listing's order, one stat, one open, one read of 64 KiB
// and one close. With --stat, the floor of a rescan: one stat of each.
// Prints the count of files and the bytes read.
//   header_floor [--stat] DIR
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv) {
  const bool stat_only = argc == 3 && std::string(argv[1]) == "--stat";
  if (argc != 2 && !stat_only) {
    std::fprintf(stderr, "usage: header_floor [--stat] DIR\n");
    return 2;
  }
  const char *dir = argv[argc - 1];
  DIR *d = opendir(dir);
  if (!d) return 1;
  std::vector<char> buf(64 * 1024);
  long files = 0;
  long long bytes = 0;
  while (const dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string path = std::string(dir) + "/" + e->d_name;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (stat_only) {
      ++files;
      continue;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n > 0) bytes += n;
    close(fd);
    ++files;
  }
  closedir(d);
  std::printf("%ld files, %lld bytes read\n", files, bytes);
  return 0;
}
