// sidecar get and sidecar set: the JSON sidecar of a media file.
#include <podcastfeed.h>

#include <cstdio>
#include <string>

#include "cli.h"
#include "options.h"

int cmd_sidecar(int argc, char **argv) {
  if (wants_help(argc, argv)) {
    print_help();
    return EXIT_OK;
  }
  if (argc < 2) usage_error("sidecar: missing get or set");
  const std::string what = argv[1];
  if (what == "get") {
    if (argc != 3) usage_error(argc < 3 ? "sidecar get: missing MEDIA" : "sidecar get: too many operands");
    feed_channel_reset();  // a fresh process: this only empties the error text
    const char *text = feed_sidecar_read(argv[2]);
    if (*feed_last_error()) return library_failure();
    if (!*text) {
      std::fprintf(stderr, "podcastfeed: %s has no sidecar\n", argv[2]);
      return EXIT_DIFFERENT;
    }
    std::printf("%s\n", text);
    return EXIT_OK;
  }
  if (what == "set") {
    if (argc != 4) usage_error(argc < 4 ? "sidecar set: missing MEDIA or JSON" : "sidecar set: too many operands");
    // The members the scan reads are checked first; the library judges the rest.
    episode_meta m;
    bool is_object = false;
    if (!check_episode_meta("sidecar set", argv[3], m, is_object)) return EXIT_TROUBLE;
    if (feed_sidecar_write(argv[2], argv[3]) != 0) return library_failure();
    return EXIT_OK;
  }
  usage_error("sidecar: unknown action '" + what + "' (get or set)");
}
