// Resident memory of a host that uses the library: a bare host first, then
// after 4096 typical adds, a scan of 4096 media files, generating, writing,
// validating and comparing that feed, and reading every field of every
// episode, with compact and then wide views. Prints VmRSS and VmHWM above the bare
// host at each step, in kB, as JSON lines (compare.sh reads them).
// Run from the bench or release preset: build/bench/bench/bench_memory
#include <podcastfeed.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support.h"

namespace {

long status_kb(const char *key) {
  FILE *f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  const std::size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, key, n) == 0 && line[n] == ':') kb = std::strtol(line + n + 1, nullptr, 10);
  std::fclose(f);
  return kb;
}

long s_rss0, s_hwm0;

const char *const FIELDS[] = {"file",    "title", "description", "image",      "author", "keywords",
                              "pubDate", "url",   "guid",        "mime",       "codec",  "episode",
                              "season",  "block", "duration",    "duration_s", "size",   "bitrate_kbps"};

void report(const char *step) {
  std::printf("{\"step\":\"%s\",\"rss_kB\":%ld,\"peak_kB\":%ld}\n", step, status_kb("VmRSS") - s_rss0,
              status_kb("VmHWM") - s_hwm0);
  std::fflush(stdout);
}

}  // namespace

int main() {
  // The folder is made before the bare host is measured, so that making it
  // counts for nothing.
  temp_dir dir;
  const std::string media = dir / "media";
  if (mkdir(media.c_str(), 0755) != 0) return 1;
  // Real-encoder files, each linked under many names.
  const char *kinds[] = {"cbr128_44k.mp3", "aac_faststart.m4a", "h264_aac.mp4", "vbr_xing.mp3"};
  for (const char *kind : kinds) write_file(dir / kind, read_file(std::string(PF_TEST_DATA) + "/" + kind));
  for (int i = 0; i < 4096; ++i) {
    const char *kind = kinds[i % 4];
    const char *ext = std::strrchr(kind, '.');
    char name[96];
    std::snprintf(name, sizeof name, "Episode %04d - A Walk in the Rain%s", i, ext);
    const std::string path = media + "/" + name;
    if (link((dir / kind).c_str(), path.c_str()) != 0) {
      std::perror("link");
      return 1;
    }
    if (i % 4 == 0) {
      char side[160];
      std::snprintf(side, sizeof side, "%s/Episode %04d - A Walk in the Rain.json", media.c_str(), i);
      write_file(side, "{\"author\":\"Field Notes\",\"thumbnail\":\"https://media.example.org/art.jpg\"}");
    }
  }
  const std::string feed = dir / "feed.xml";

  s_rss0 = status_kb("VmRSS");
  s_hwm0 = status_kb("VmHWM");
  report("bare host");

  char json[512];
  for (int i = 0; i < 4096; ++i) {
    std::snprintf(json, sizeof json,
                  "{\"file\":\"/nonexistent/pod/episode %04d.mp3\",\"title\":\"Episode %d: Rain & Thunder\","
                  "\"pubDate\":\"Mon, 01 Jun 2026 10:00:00 GMT\",\"image\":\"https://media.example.org/art/%d.jpg\","
                  "\"author\":\"Field Notes\",\"description\":\"A walk in the rain, recorded on a quiet evening.\"}",
                  i, i, i);
    if (feed_episode_add(json) != 0) return 1;
  }
  report("4096 adds");
  const std::string config = "{\"base_url\":\"https://media.example.org/pod\",\"playlist_name\":\"Field Notes\"}";
  if (feed_episode_scan(media.c_str(), config.c_str()) != 0 || feed_episode_count() != 4096) {
    std::fprintf(stderr, "scan: %s\n", feed_last_error());
    return 1;
  }
  report("scan of 4096 files");
  if (!*feed_generate()) return 1;
  report("generate");
  if (feed_generate_to(feed.c_str()) != 0) return 1;
  report("generate_to");
  if (feed_validate() < 0) return 1;
  report("validate");
  if (!*feed_diff(feed.c_str())) return 1;
  report("diff");
  // Every field of every episode, as a host that lists the table reads
  // them: compact copies first, then the default's copies at full width.
  for (const char *views : {"compact", "wide"}) {
    if (feed_option_set("views", views) != 0) return 1;
    for (int i = 0; i < feed_episode_count(); ++i)
      for (const char *f : FIELDS)
        if (!feed_episode_field(i, f)) return 1;
    report(std::strcmp(views, "compact") == 0 ? "every field, compact views" : "every field, wide views");
  }
  return 0;
}
