// podcastfeed: turns a folder of audio or video into a podcast feed, checks
// it, compares it with the published one, and reads and writes sidecars.
// It drives the library through its public header, as any host does; each
// command lives in its own file (cmd_*.cpp), and this one picks it.
#include <podcastfeed.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#include "cli.h"
#include "files.h"
#include "terminal_text.h"

#ifndef PF_VERSION
#define PF_VERSION "unknown"
#endif

namespace {

// The commands by name; each is given the arguments from its name on.
struct command {
  const char *name;
  int (*run)(int, char **);
};
constexpr command COMMANDS[] = {{"scan", cmd_scan},   {"validate", cmd_validate}, {"diff", cmd_diff},
                                {"stats", cmd_stats}, {"probe", cmd_probe},       {"sidecar", cmd_sidecar},
                                {"init", cmd_init},   {"serve", cmd_serve}};

int dispatch(int argc, char **argv) {
  if (argc < 2) usage_error("missing command");
  const std::string cmd = argv[1];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    print_help();
    return EXIT_OK;
  }
  if (cmd == "--version") {
    std::printf("podcastfeed %s\n", PF_VERSION);
    return EXIT_OK;
  }
  for (const command &c : COMMANDS)
    if (cmd == c.name) return c.run(argc - 1, argv + 1);
  usage_error("unknown command '" + cmd + "'");
}

}  // namespace

int main(int argc, char **argv) {
  guard_standard_error();
  // A write past the file size limit (ulimit -f) fails with EFBIG and is
  // reported, instead of killing the command in the middle of it.
  std::signal(SIGXFSZ, SIG_IGN);
  remove_temp_on_signals();
  // Every feed the command writes is a podcast: the owner, seasons and
  // episode numbers, show notes and the podcast namespace, and the scan takes
  // every kind the readers measure. Media is read tolerantly: the true
  // length of files with tags, junk or lost sync inside, fragmented MP4 and
  // RF64, and a trusted header's length without reading the whole file. The
  // episodes' fields are read as copies sized to their texts, one document
  // serves the output, the rules and the report, and each file's status is
  // read once, by the scan.
  if (feed_option_set("profile", "podcast") != 0 || feed_option_set("media", "tolerant") != 0 ||
      feed_option_set("views", "compact") != 0 || feed_option_set("generation", "shared") != 0 ||
      feed_option_set("status", "kept") != 0)
    return library_failure();
  try {
    return dispatch(argc, argv);
  } catch (const std::exception &e) {
    return failure(e.what());
  } catch (...) {
    return failure("unexpected error");
  }
}
