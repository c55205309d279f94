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
  write_file(dir + "/.mp3.json", R"({"rating":1})");
  const result r = run({"stats", dir, "--keep-hidden"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "podcastfeed: warning: " + dir + "/.mp3.json: unknown member \"rating\" (ignored)\n");
}

// Two media files that share a sidecar have it read twice, and podcast.json
// is read by every scanning command: each warning is said once all the same.
TEST(CliMessages, EachWarningOnce) {
  temp_dir root;
  const std::string dir = copy_examples(root), feed = root / "feed.xml";
  write_file(dir + "/" + stem_of(WALK) + ".m4a", read_file(dir + "/" + RAIN));
  write_file(dir + "/" + stem_of(WALK) + ".json", R"({"rating":1,"mood":2})");
  write_file(dir + "/podcast.json", R"({"title":"Field Notes","descripton":"typo"})");
  const std::string side = dir + "/" + stem_of(WALK) + ".json";
  const std::vector<std::string> want = {
      "podcastfeed: warning: " + dir + "/podcast.json: unknown member \"descripton\" (ignored)",
      "podcastfeed: warning: " + side + ": unknown member \"rating\" (ignored)",
      "podcastfeed: warning: " + side + ": unknown member \"mood\" (ignored)",
  };
  for (const std::vector<std::string> &args :
       {scan_to(dir, feed), std::vector<std::string>{"validate", dir}, std::vector<std::string>{"stats", dir}}) {
    const result r = run(args);
    EXPECT_LE(r.code, 1) << r.err;
    std::vector<std::string> got = lines(r.err);
    got.resize(std::min(got.size(), want.size()));
    EXPECT_EQ(got, want) << args[0] << ":\n" << r.err;
    for (const std::string &w : want) {
      const std::size_t first = r.err.find(w);
      EXPECT_EQ(r.err.find(w, first + w.size()), std::string::npos) << "said twice: " << w << "\n" << r.err;
    }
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
  EXPECT_EQ(r.code, 2) << r.err;
  const std::vector<std::string> got = lines(r.err);
  ASSERT_EQ(got.size(), 1u) << r.err;
  EXPECT_EQ(got[0], "podcastfeed: " + rain + ": empty, not a JSON object") << r.err;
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
      {R"({"descripton":"typo"})", R"({"rating":1,"descripton":2})", false, ", 3 warnings"},
      {"", R"({"rating":1})", true, ", 1 hidden file left out (--keep-hidden keeps them), 1 warning"},
  };
  for (const count_case &c : cases) {
    unlink((dir + "/podcast.json").c_str());
    unlink(walk_json.c_str());
    unlink((dir + "/.draft.mp3").c_str());
    if (!c.show.empty()) write_file(dir + "/podcast.json", c.show);
    if (!c.walk.empty()) write_file(walk_json, c.walk);
    if (c.hidden) write_file(dir + "/.draft.mp3", read_file(dir + "/" + WALK));
    for (const bool to_file : {false, true}) {
      // A public URL on no example domain, which would add a warning of its own.
      const std::string base = "https://podcasts.tarnwick.test/demo";
      const result r = run(to_file ? std::vector<std::string>{"scan", dir, "--base-url", base, "-o", feed, "--force"}
                                   : std::vector<std::string>{"scan", dir, "--base-url", base});
      EXPECT_EQ(r.code, 0) << r.err;
      const std::vector<std::string> got = lines(r.err);
      ASSERT_GE(got.size(), to_file ? 2u : 1u) << r.err;
      const std::size_t at = got.size() - (to_file ? 2 : 1);  // the last line says where the feed went
      EXPECT_EQ(
          got[at],
          "podcastfeed: 3 episodes, 80.7 kB, audio feed, 21/21 rules passed (checks: 0 errors, 8 warnings; validate --strict lists them)" +
              c.tail)
          << r.err;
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

    // A sidecar that is not JSON is an error: its guid, title and date would fall back unseen.
    write_file(side, f.text);
    const result in_side = run({"stats", dir});
    EXPECT_EQ(in_side.code, 2) << f.what;
    EXPECT_EQ(in_side.err.rfind("podcastfeed: " + side + ":" + f.where + ": ", 0), 0u) << in_side.err;
    EXPECT_NE(in_side.err.find(f.says), std::string::npos) << in_side.err;
    EXPECT_EQ(in_side.out, "");
    unlink(side.c_str());

    const result in_argument = run({"sidecar", "set", dir + "/" + WALK, f.text});
    EXPECT_EQ(in_argument.code, 2) << f.what;
    EXPECT_EQ(in_argument.err.rfind("podcastfeed: sidecar set: JSON argument:" + f.where + ": ", 0), 0u)
        << in_argument.err;
    EXPECT_NE(in_argument.err.find(f.says), std::string::npos) << in_argument.err;
    EXPECT_FALSE(file_exists(side));
  }
}

// ---------------------------------------------------------------------------
// sidecar set

namespace {

// A file's bytes and modification time, to tell that nothing wrote it.
struct file_state {
  std::string bytes;
  std::time_t mtime;
  bool operator==(const file_state &) const = default;
};
file_state state_of(const std::string &path) { return {read_file(path), mtime_of(path)}; }

}  // namespace

// What would overwrite the show's file, the media file itself or a sidecar
// that is not JSON, or make a sidecar of no file, is refused: exit 2, a
// message naming the file, and no file written or made.
TEST(CliSidecar, RefusesWhatWouldDestroy) {
  temp_dir root;
  const std::string dir = copy_examples(root, metadata::full);
  write_file(dir + "/podcast.mp3", read_file(dir + "/" + WALK));
  ASSERT_EQ(mkdir((dir + "/folder.mp3").c_str(), 0755), 0);
  const std::string walk_json = dir + "/" + stem_of(WALK) + ".json";
  struct refusal {
    std::string media, names;  // the MEDIA operand; what the message names
    std::string existing;      // the sidecar's bytes beforehand, when not ""
  };
  const refusal cases[] = {
      {dir + "/podcast.mp3", dir + "/podcast.json", ""},
      {dir + "/podcast.m4a", dir + "/podcast.json", ""},  // refused before it is looked for
      {dir + "/podcast.json", dir + "/podcast.json", ""},
      {walk_json, walk_json, ""},
      {dir + "/missing.mp3", dir + "/missing.mp3", ""},
      {dir + "/folder.mp3", dir + "/folder.mp3", ""},
      {dir + "/" + WALK, walk_json, "{\"title\":\"Night Walk\",}"},
      {dir + "/" + WALK, walk_json, "[\"not an object\"]"},
  };
  const std::string walk_side = read_file(walk_json);
  for (const refusal &c : cases) {
    write_file(walk_json, c.existing.empty() ? walk_side : c.existing);
    set_mtime(walk_json, JUNE_1 - 60);
    const std::vector<std::string> before = names_in(dir);
    std::vector<file_state> kept;
    for (const std::string &n : before)
      if (n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0) kept.push_back(state_of(dir + "/" + n));
    const result r = run({"sidecar", "set", c.media, R"({"title":"New","guid":"field-notes-009"})"});
    EXPECT_EQ(r.code, 2) << c.media;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("podcastfeed: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(names_in(dir), before) << c.media;
    std::vector<file_state> after;
    for (const std::string &n : before)
      if (n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0) after.push_back(state_of(dir + "/" + n));
    EXPECT_EQ(after, kept) << c.media;
  }
  // --replace writes over a sidecar that cannot be merged into.
  write_file(walk_json, "{\"title\":\"Night Walk\",}");
  const result replaced = run({"sidecar", "set", "--replace", dir + "/" + WALK, R"({"title":"New"})"});
  EXPECT_EQ(replaced.code, 0) << replaced.err;
  EXPECT_EQ(read_file(walk_json), R"({"title":"New"})");
}

// Members given are merged into the sidecar there: a member already there
// keeps its place with its new value, a new one is appended, and one set to
// null is removed. --replace writes the object given, less its nulls.
TEST(CliSidecar, MergesRemovesAndReplaces) {
  temp_dir root;
  const std::string dir = copy_examples(root);
  const std::string media = dir + "/" + WALK, side = dir + "/" + stem_of(WALK) + ".json";
  struct step {
    std::vector<std::string> args;  // after "sidecar set"
    std::string want;               // the sidecar afterwards
  };
  const step steps[] = {
      {{media, R"({"author":"Ann"})"}, R"({"author":"Ann"})"},
      {{media, R"({"title":"Night Walk"})"}, R"({"author":"Ann","title":"Night Walk"})"},
      {{media, R"({"guid":"walk-1","author":"Bo"})"}, R"({"author":"Bo","title":"Night Walk","guid":"walk-1"})"},
      {{media, R"({"title":null,"nothing":null})"}, R"({"author":"Bo","guid":"walk-1"})"},
      {{"--replace", media, R"({"pubDate":"2026-06-01","author":null})"}, R"({"pubDate":"2026-06-01"})"},
      {{media, "{}"}, R"({"pubDate":"2026-06-01"})"},
      {{media, R"({"pubDate":null})"}, "{}"},
  };
  for (const step &s : steps) {
    std::vector<std::string> args{"sidecar", "set"};
    args.insert(args.end(), s.args.begin(), s.args.end());
    const result r = run(args);
    EXPECT_EQ(r.code, 0) << s.args.back() << ": " << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(side), s.want) << s.args.back();
  }
  const result got = run({"sidecar", "get", media});
  EXPECT_EQ(got.out, "{}\n");

  // After "--", --replace is an operand; sidecar get takes no --replace.
  const result late = run({"sidecar", "set", "--", media, "{}", "--replace"});
  EXPECT_EQ(late.code, 2);
  EXPECT_EQ(lines(late.err)[0], "podcastfeed: sidecar set: too many operands");
  const result on_get = run({"sidecar", "get", "--replace", media});
  EXPECT_EQ(on_get.code, 2);
  EXPECT_EQ(lines(on_get.err)[0], "podcastfeed: sidecar get: --replace belongs to sidecar set");
}

// The sidecar merged into is the one the library reads: the media path less
// its file name's extension, a '.' in a folder's name or at the start of the
// file name being none.
TEST(CliSidecar, MergesIntoTheSidecarTheLibraryNames) {
  temp_dir root;
  ASSERT_EQ(mkdir((root / "season.2").c_str(), 0755), 0);
  const std::string plain = root / "season.2/ep", hidden = root / "season.2/.mp3";
  for (const std::string &media : {plain, hidden}) {
    write_file(media, "bytes");
    const result first = run({"sidecar", "set", media, R"({"author":"Ann"})"});
    ASSERT_EQ(first.code, 0) << first.err;
    // A name the scan does not take is said; ".mp3" is one it takes, with --keep-hidden.
    EXPECT_EQ(first.err, media == plain ? "podcastfeed: warning: " + plain +
                                              " is not a file the scan takes (.m4a, .m4b, .m4v, .mov, .mp3, .mp4, .wav "
                                              "and .wave): its sidecar is written, but no scan reads it\n"
                                        : "");
    ASSERT_EQ(run({"sidecar", "set", media, R"({"title":"Two"})"}).code, 0);
    EXPECT_STREQ(feed_sidecar_read(media.c_str()), R"({"author":"Ann","title":"Two"})") << media;
  }
  EXPECT_EQ(names_in(root / "season.2"), (std::vector<std::string>{".mp3", ".mp3.json", "ep", "ep.json"}));
  EXPECT_EQ(names_in(root.path()), std::vector<std::string>{"season.2"});
}

// A GUID another media file of the folder has in its own sidecar is refused,
// and so is one that a file sharing the sidecar would get too: exit 2, the
// other file named, the sidecar as it was. A shared sidecar is warned of.
TEST(CliSidecar, RefusesADuplicateGuid) {
  temp_dir root;
  const std::string dir = copy_examples(root, metadata::full);
  const std::string walk = dir + "/" + WALK, side = dir + "/" + stem_of(WALK) + ".json";
  const std::string rain = dir + "/" + RAIN, rain_side = dir + "/" + stem_of(RAIN) + ".json";
  ASSERT_NE(read_file(rain_side).find("\"guid\":\"field-notes-002\""), std::string::npos);
  set_mtime(side, JUNE_1 - 60);
  const file_state before = state_of(side);

  const result taken = run({"sidecar", "set", walk, R"({"guid":"field-notes-002"})"});
  EXPECT_EQ(taken.code, 2);
  EXPECT_EQ(taken.err, "podcastfeed: sidecar set: the GUID \"field-notes-002\" is already " + rain + "'s, in " +
                           rain_side + "; give each episode a GUID of its own\n");
  EXPECT_EQ(state_of(side), before);
  // Its own GUID again, or a new one, is no duplicate.
  EXPECT_EQ(run({"sidecar", "set", walk, R"({"guid":"field-notes-003"})"}).code, 0);
  const result fresh = run({"sidecar", "set", walk, R"({"guid":"field-notes-004"})"});
  EXPECT_EQ(fresh.code, 0) << fresh.err;
  EXPECT_NE(read_file(side).find("\"guid\":\"field-notes-004\""), std::string::npos);

  // WALK.m4a reads WALK.json too.
  const std::string twin = dir + "/" + stem_of(WALK) + ".m4a";
  write_file(twin, read_file(rain));
  set_mtime(side, JUNE_1 - 60);
  const file_state shared = state_of(side);
  const std::string warning = "podcastfeed: warning: " + side + " is also the sidecar of ";
  for (const auto &[media, other] : {std::pair{walk, twin}, std::pair{twin, walk}}) {
    const result r = run({"sidecar", "set", media, R"({"guid":"field-notes-005","title":"Twins"})"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, warning + other + ": what sidecar set writes there applies to both\n" +
                         "podcastfeed: sidecar set: " + other + " shares " + side +
                         ", so both episodes would have the GUID \"field-notes-005\"; rename one of them so that "
                         "each has a sidecar of its own\n");
    EXPECT_EQ(state_of(side), shared);
  }
  const result author = run({"sidecar", "set", walk, R"({"author":"Both"})"});
  EXPECT_EQ(author.code, 0);
  EXPECT_EQ(author.err, warning + twin + ": what sidecar set writes there applies to both\n");
  EXPECT_NE(read_file(side).find("\"author\":\"Both\""), std::string::npos);
}
