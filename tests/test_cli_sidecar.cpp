// The sidecar command and the messages of the command end to end: sidecar
// set merges and refuses what would destroy or duplicate, JSON faults are
// named by file, line and column, and each warning is said once.
#include <gtest/gtest.h>
#include <podcastfeed.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cli_support.h"
#include "support.h"

// The label of a sidecar is the media path without its file name's
// extension: a name that is all extension (".mp3") keeps it whole.
TEST(CliMessages, SidecarLabelsKeepAHiddenNameWhole) {
  temp_dir root;
  const std::string dir = copy_examples(root);
  write_file(dir + "/.mp3", read_file(dir + "/" + WALK));
  write_file(dir + "/.mp3.json", R"({"season":1})");
  const result r = run({"stats", dir, "--keep-hidden"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "podcastfeed: warning: " + dir + "/.mp3.json: unknown member \"season\" (ignored)\n");
}
