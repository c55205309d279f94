// One library scan of DIR as a host makes it, with the media option given
// (strict or tolerant), no probe cache (a first scan) and JOBS threads
// reading ahead (default 1). It prints what it found and how long the scan
// call alone took, the library's time in process without this process's
// start, its reading of the episodes and its exit.
//   scan_folder DIR strict|tolerant [JOBS]
#include <podcastfeed.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: scan_folder DIR strict|tolerant [JOBS]\n");
    return 2;
  }
  const std::string config = std::string("{\"jobs\":") + (argc == 4 ? argv[3] : "1") + "}";
  if (feed_option_set("media", argv[2]) != 0) {
    std::fprintf(stderr, "scan_folder: %s\n", feed_last_error());
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  const int rc = feed_episode_scan(argv[1], config.c_str());
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  if (rc != 0) {
    std::fprintf(stderr, "scan_folder: %s\n", feed_last_error());
    return 1;
  }
  long long seconds = 0;
  for (int i = 0; i < feed_episode_count(); ++i) seconds += std::atoll(feed_episode_field(i, "duration_s"));
  std::printf("%d episodes, %lld s; the scan took %.3f ms\n", feed_episode_count(), seconds, took.count());
  return 0;
}
