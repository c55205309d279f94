// sidecar get and sidecar set: the JSON sidecar of a media file.
#include <podcastfeed.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "options.h"

namespace {

int sidecar_get(const std::vector<std::string> &operands) {
  if (operands.size() != 2)
    usage_error(operands.size() < 2 ? "sidecar get: missing MEDIA" : "sidecar get: too many operands");
  const std::string &media = operands[1];
  feed_channel_reset();  // a fresh process: this only empties the error text
  const char *text = feed_sidecar_read(media.c_str());
  if (*feed_last_error()) return library_failure();
  if (!*text) {
    std::fprintf(stderr, "podcastfeed: %s has no sidecar\n", media.c_str());
    return EXIT_DIFFERENT;
  }
  std::printf("%s\n", text);
  return EXIT_OK;
}

int sidecar_set(const std::vector<std::string> &operands) {
  if (operands.size() != 3)
    usage_error(operands.size() < 3 ? "sidecar set: missing MEDIA or JSON" : "sidecar set: too many operands");
  const std::string &media = operands[1], &json = operands[2];
  // The members the scan reads are checked first; the library judges the rest.
  episode_meta m;
  bool is_object = false;
  if (!check_episode_meta("sidecar set", json.c_str(), m, is_object)) return EXIT_TROUBLE;
  if (feed_sidecar_write(media.c_str(), json.c_str()) != 0) return library_failure();
  return EXIT_OK;
}

}  // namespace

int cmd_sidecar(int argc, char **argv) {
  const plain_args args = read_plain_args(argc, argv);
  if (args.help) {
    print_help();
    return EXIT_OK;
  }
  if (args.operands.empty()) usage_error("sidecar: missing get or set");
  const std::string &what = args.operands[0];
  if (what == "get") return sidecar_get(args.operands);
  if (what == "set") return sidecar_set(args.operands);
  usage_error("sidecar: unknown action '" + what + "' (get or set)");
}
