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

// Two media files that share a sidecar have it read twice, and podcast.json
// is read by every scanning command: each warning is said once all the same.
TEST(CliMessages, EachWarningOnce) {
  temp_dir root;
  const std::string dir = copy_examples(root), feed = root / "feed.xml";
  write_file(dir + "/" + stem_of(WALK) + ".m4a", read_file(dir + "/" + RAIN));
  write_file(dir + "/" + stem_of(WALK) + ".json", R"({"season":1,"episode":2})");
  write_file(dir + "/podcast.json", R"({"title":"Field Notes","descripton":"typo"})");
  const std::string side = dir + "/" + stem_of(WALK) + ".json";
  const std::vector<std::string> want = {
      "podcastfeed: warning: " + dir + "/podcast.json: unknown member \"descripton\" (ignored)",
      "podcastfeed: warning: " + side + ": unknown member \"season\" (ignored)",
      "podcastfeed: warning: " + side + ": unknown member \"episode\" (ignored)",
  };
  for (const std::vector<std::string> &args :
       {scan_to(dir, feed), std::vector<std::string>{"validate", dir}, std::vector<std::string>{"stats", dir}}) {
    const result r = run(args);
    EXPECT_LE(r.code, 1) << r.err;
    std::vector<std::string> got = lines(r.err);
    got.resize(std::min(got.size(), want.size()));
    EXPECT_EQ(got, want) << args[0] << ":\n" << r.err;
    EXPECT_EQ(r.err.find("warning:", r.err.find(want.back()) + want.back().size()), std::string::npos) << r.err;
  }
}

// A sidecar that cannot be read is named; a media file after it that has no
// sidecar at all gets no warning of its own.
TEST(CliMessages, AnUnreadableSidecarIsNamedAndNoOtherFile) {
  temp_dir root;
  const std::string dir = copy_examples(root);
  const std::string rain = dir + "/" + stem_of(RAIN) + ".json";
  write_file(rain, "");
  ASSERT_FALSE(file_exists(dir + "/" + stem_of(WALK) + ".json"));
  const result r = run({"stats", dir});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> got = lines(r.err);
  ASSERT_EQ(got.size(), 1u) << r.err;
  EXPECT_EQ(got[0].rfind("podcastfeed: warning: " + rain + ": ", 0), 0u) << r.err;
}

// The summary line ends with the number of different warnings said.
TEST(CliMessages, SummaryCountsWarnings) {
  temp_dir root;
  const std::string dir = copy_examples(root), feed = root / "feed.xml";
  const std::string walk_json = dir + "/" + stem_of(WALK) + ".json";
  struct count_case {
    std::string show, walk;  // podcast.json and the sidecar of WALK; "" for none
    bool hidden;             // a hidden media file to leave out
    std::string tail;        // what follows "rules passed"
  };
  const count_case cases[] = {
      {"", "", false, ""},
      {R"({"descripton":"typo"})", "", false, ", 1 warning"},
      {R"({"descripton":"typo"})", R"({"season":1,"descripton":2})", false, ", 3 warnings"},
      {"", R"({"season":1})", true, ", 1 hidden file left out (--keep-hidden keeps them), 1 warning"},
  };
  for (const count_case &c : cases) {
    unlink((dir + "/podcast.json").c_str());
    unlink(walk_json.c_str());
    unlink((dir + "/.draft.mp3").c_str());
    if (!c.show.empty()) write_file(dir + "/podcast.json", c.show);
    if (!c.walk.empty()) write_file(walk_json, c.walk);
    if (c.hidden) write_file(dir + "/.draft.mp3", read_file(dir + "/" + WALK));
    for (const bool to_file : {false, true}) {
      const result r = run(to_file ? scan_to(dir, feed, {"--force"}) : std::vector<std::string>{"scan", dir});
      EXPECT_EQ(r.code, 0) << r.err;
      const std::vector<std::string> got = lines(r.err);
      ASSERT_GE(got.size(), to_file ? 2u : 1u) << r.err;
      const std::size_t at = got.size() - (to_file ? 2 : 1);  // the last line says where the feed went
      EXPECT_EQ(got[at], "podcastfeed: 3 episodes, 80.7 kB, audio feed, 21/21 rules passed" + c.tail) << r.err;
    }
  }
}

// A JSON fault in a file the command reads is told as "FILE:LINE:COL: what",
// the column in characters (the 'é' below is two bytes and one column).
struct json_fault {
  const char *what, *text;
  std::string where;  // "LINE:COL"
  const char *says;   // a word of yyjson's account of it
};
const json_fault JSON_FAULTS[] = {
    {"trailing comma", "{\n  \"title\": \"Field Notes\",\n  \"author\": \"Ann\",\n}\n", "3:18", "trailing comma"},
    {"missing brace", "{\n  \"title\": \"Field Notes\"\n", "3:1", "end of data"},
    {"bad value", "{\"title\": \"Caf\xC3\xA9\", \"explicit\": nope}", "1:31", "literal"},
};

TEST(CliMessages, JsonFaultsNameFileLineAndColumn) {
  temp_dir root;
  const std::string dir = copy_examples(root), config = root / "config.json";
  const std::string show = dir + "/podcast.json", side = dir + "/" + stem_of(WALK) + ".json";
  for (const json_fault &f : JSON_FAULTS) {
    write_file(show, f.text);
    const result in_show = run({"stats", dir});
    EXPECT_EQ(in_show.code, 2) << f.what;
    EXPECT_EQ(in_show.err.rfind("podcastfeed: " + show + ":" + f.where + ": ", 0), 0u) << in_show.err;
    EXPECT_NE(in_show.err.find(f.says), std::string::npos) << in_show.err;
    EXPECT_EQ(in_show.out, "");
    unlink(show.c_str());

    write_file(config, f.text);
    const result in_config = run({"stats", dir, "--config", config});
    EXPECT_EQ(in_config.code, 2) << f.what;
    EXPECT_EQ(in_config.err.rfind("podcastfeed: " + config + ":" + f.where + ": ", 0), 0u) << in_config.err;
    EXPECT_NE(in_config.err.find(f.says), std::string::npos) << in_config.err;

    // A sidecar that is not JSON is left out, as the library's scan leaves it.
    write_file(side, f.text);
    const result in_side = run({"stats", dir});
    EXPECT_EQ(in_side.code, 0) << in_side.err;
    EXPECT_EQ(in_side.err.rfind("podcastfeed: warning: " + side + ":" + f.where + ": ", 0), 0u) << in_side.err;
    EXPECT_NE(in_side.err.find(f.says), std::string::npos) << in_side.err;
    EXPECT_NE(in_side.err.find("(ignored)\n"), std::string::npos) << in_side.err;
    unlink(side.c_str());
  }
}
