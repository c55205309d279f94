// Each step of a file replace failing in turn (creating the temporary file,
// writing, syncing, closing, renaming): the feed and sidecar writers report
// the step, the old file stays byte for byte, and no temporary file is left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file_io.h"
#include "internal.h"
#include "support.h"

namespace {

struct step_case {
  io_fault step;
  const char *name;
};
const step_case STEPS[] = {{io_fault::create, "create"},
                           {io_fault::write, "write"},
                           {io_fault::sync, "sync"},
                           {io_fault::close, "close"},
                           {io_fault::rename, "rename"}};

}  // namespace

TEST(IoFailure, FeedWriterKeepsThePublishedFeed) {
  ASSERT_EQ(feed_episode_add(R"({"file":"/nonexistent/a.mp3","title":"A"})"), 0);
  ASSERT_EQ(feed_channel_set("lastBuildDate", "Mon, 01 Jun 2026 10:00:00 GMT"), 0);
  for (const step_case &c : STEPS) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const std::string feed = dir / "feed.xml";
    write_file(feed, "the published feed");
    pf_io_fault = c.step;
    EXPECT_EQ(feed_generate_to(feed.c_str()), -1);
    EXPECT_EQ(pf_io_fault, io_fault::none);  // the step was reached
    const std::string want =
        c.step == io_fault::create   ? "feed_generate_to: cannot open " + feed + " for write: Input/output error"
        : c.step == io_fault::rename ? "feed_generate_to: cannot replace " + feed + ": Input/output error"
                                     : "feed_generate_to: short write to " + feed;
    EXPECT_EQ(feed_last_error(), want);
    EXPECT_EQ(read_file(feed), "the published feed");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"feed.xml"});
    // The next write goes through.
    EXPECT_EQ(feed_generate_to(feed.c_str()), 0) << feed_last_error();
    EXPECT_EQ(read_file(feed), feed_generate());
  }
}

TEST(IoFailure, SidecarWriterKeepsTheSidecar) {
  for (const step_case &c : STEPS) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const std::string side = dir / "a.json";
    write_file(side, R"({"old":1})");
    pf_io_fault = c.step;
    EXPECT_EQ(feed_sidecar_write((dir / "a.mp3").c_str(), R"({"new":2})"), -1);
    EXPECT_EQ(pf_io_fault, io_fault::none);
    EXPECT_EQ(feed_last_error(), c.step == io_fault::create
                                     ? "feed_sidecar_write: cannot write " + side + ": Input/output error"
                                     : std::string("feed_sidecar_write: short write"));
    EXPECT_EQ(read_file(side), R"({"old":1})");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.json"});
    EXPECT_EQ(feed_sidecar_write((dir / "a.mp3").c_str(), R"({"new":2})"), 0) << feed_last_error();
    EXPECT_EQ(read_file(side), R"({"new":2})");
  }
}

// A writer killed at any moment leaves the target whole and no partial
// file beside it: the bytes go to an unnamed file that is named only once
// complete (a complete one may remain if the kill falls between its naming
// and the rename).
TEST(IoFailure, KilledWriterLeavesNoPartialFile) {
  // A backslash in the name is a byte of it, not a folder's end.
  for (const std::string feed_name : {"feed.xml", "back\\slash.xml"}) {
    temp_dir dir;
    const std::string feed = dir / feed_name;
    write_file(feed, "the published feed");
    const std::string data(64u << 20, 'x');
    for (unsigned round = 0; round < 3; ++round) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        for (;;) file_replace(feed.c_str(), data.data(), data.size());
      }
      usleep(30000u + 20000u * round);
      kill(child, SIGKILL);
      int status = 0;
      waitpid(child, &status, 0);
      for (const std::string &name : names_in(dir.path())) {
        const std::string got = read_file(dir / name);
        if (name == feed_name) EXPECT_TRUE(got == "the published feed" || got == data) << got.size();
        else EXPECT_EQ(got.size(), data.size()) << name;
      }
    }
  }
}
