// What a hostile folder may hold, read by the command: sidecars it cannot
// use, members given twice, URLs with characters readers split on, a cache
// home inside the folder, an empty SOURCE_DATE_EPOCH and more media files
// than a feed holds.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli_support.h"

namespace {

const std::string TEST_HOST = "https://pod.tarnwick.test";  // a reserved name, but no example domain

std::string summary_line(const result &r) {
  for (const std::string &l : lines(r.err))
    if (l.find(" rules passed") != std::string::npos) return l;
  return "";
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A sidecar that the command cannot use, and the start of what it says.
struct bad_sidecar {
  const char *what;
  void (*make)(const std::string &side);
  std::string says;  // after "podcastfeed: " and the sidecar's path
};

void put(const std::string &side, const std::string &text) { write_file(side, text); }

const bad_sidecar BAD_SIDECARS[] = {
    {"trailing comma", [](const std::string &s) { put(s, "{\"guid\":\"g-walk\",}"); }, ":1:"},
    {"byte order mark", [](const std::string &s) { put(s, "\xEF\xBB\xBF{\"guid\":\"g-walk\"}"); }, ":1:"},
    {"invalid UTF-8", [](const std::string &s) { put(s, "{\"guid\":\"g-walk\",\"title\":\"Caf\xE9\"}"); }, ":1:"},
    {"a NUL in a text", [](const std::string &s) { put(s, R"({"guid":"g-walk","title":"Night\u0000Walk"})"); },
     ":1:32: a string holds a NUL character (\\u0000), which a feed cannot carry"},
    {"empty", [](const std::string &s) { put(s, ""); }, ": empty, not a JSON object"},
    {"array", [](const std::string &s) { put(s, "[\"g-walk\"]"); }, ": not a JSON object"},
    {"over 1 MiB", [](const std::string &s) { put(s, "{\"guid\":\"g-walk\"}" + std::string((1 << 20) - 16, ' ')); },
     ": not a regular file of at most 1 MiB; a sidecar is a JSON object"},
    {"directory", [](const std::string &s) { ASSERT_EQ(mkdir(s.c_str(), 0755), 0); },
     ": not a regular file of at most 1 MiB; a sidecar is a JSON object"},
    {"FIFO", [](const std::string &s) { ASSERT_EQ(mkfifo(s.c_str(), 0644), 0); },
     ": not a regular file of at most 1 MiB; a sidecar is a JSON object"},
};

void remove_any(const std::string &path) {
  if (unlink(path.c_str()) != 0) rmdir(path.c_str());
}

}  // namespace

// A sidecar that is there but unusable would let the episode's GUID, title
// and date fall back: it is an error naming it, and nothing is written.
TEST(CliSidecarFaults, AnUnusableSidecarIsAnErrorThatNamesIt) {
  temp_dir root;
  const std::string dir = copy_examples(root), feed = root / "feed.xml", fresh = root / "fresh.xml";
  const std::string side = dir + "/" + stem_of(WALK) + ".json";
  write_file(side, R"({"guid":"g-walk","title":"Night Walk"})");
  ASSERT_EQ(run(scan_to(dir, feed)).code, 0);
  const std::string published = read_file(feed);
  ASSERT_TRUE(has(published, ">g-walk</guid>")) << published;
  for (const bad_sidecar &c : BAD_SIDECARS) {
    remove_any(side);
    c.make(side);
    for (const std::vector<std::string> &args :
         {scan_to(dir, feed), scan_to(dir, fresh), std::vector<std::string>{"stats", dir}}) {
      const result r = run(args);
      EXPECT_EQ(r.code, 2) << c.what << ": " << r.err;
      EXPECT_TRUE(has(r.err, "podcastfeed: " + side + c.says)) << c.what << ": " << r.err;
      EXPECT_EQ(r.out, "") << c.what;
    }
    EXPECT_EQ(read_file(feed), published) << c.what;
    EXPECT_FALSE(file_exists(fresh)) << c.what;
  }
  // A link to nothing is a sidecar there that cannot be read, not none.
  remove_any(side);
  ASSERT_EQ(symlink("nowhere.json", side.c_str()), 0);
  const result dangling = run({"stats", dir});
  EXPECT_EQ(dangling.code, 2);
  EXPECT_EQ(dangling.err, "podcastfeed: cannot read " + side + ": No such file or directory\n");
}

TEST(CliSidecarFaults, AnUnreadableSidecarIsAnError) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000";
  temp_dir root;
  const std::string dir = copy_examples(root), side = dir + "/" + stem_of(WALK) + ".json";
  write_file(side, R"({"guid":"g-walk"})");
  ASSERT_EQ(chmod(side.c_str(), 0), 0);
  const result r = run({"stats", dir});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "podcastfeed: cannot read " + side + ": Permission denied\n");
}

// Up to 1 MiB, one reading gives every member, not the library's two alone.
TEST(CliSidecarFaults, ALargeSidecarGivesEveryMember) {
  for (const std::size_t size : {std::size_t{70000}, std::size_t{1} << 20}) {
    temp_dir root;
    const std::string dir = copy_examples(root), side = dir + "/" + stem_of(WALK) + ".json";
    std::string text = R"({"title":"Padded","guid":"g-pad","pubDate":"2026-05-01",)"
                       R"("thumbnail":"https://media.example.org/demo/pad.jpg","author":"Pad Author"})";
    text += std::string(size - text.size(), ' ');
    write_file(side, text);
    const result r = run({"scan", dir, "--base-url", BASE});
    ASSERT_EQ(r.code, 0) << size << ": " << r.err;
    for (const char *part : {"<title>Padded</title>", ">g-pad</guid>", "<pubDate>Fri, 01 May 2026 00:00:00 GMT",
                             "https://media.example.org/demo/pad.jpg", "Pad Author"})
      EXPECT_TRUE(has(r.out, part)) << size << ": " << part;
  }
}

// A member given twice counts once, at its first place, as the library reads
// the same file; the later one is said.
TEST(CliSidecarFaults, TheFirstOfARepeatedMemberCounts) {
  temp_dir root;
  const std::string dir = copy_examples(root), side = dir + "/" + stem_of(WALK) + ".json";
  write_file(
      side,
      R"({"title":"First","title":"Second","guid":"g1","guid":"g2",)"
      R"("thumbnail":"https://media.example.org/demo/a.jpg","thumbnail":"https://media.example.org/demo/b.jpg"})");
  write_file(dir + "/podcast.json", R"({"title":"Show One","title":"Show Two","author":"Ann","author":7})");
  const result r = run({"scan", dir, "--base-url", BASE});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char *part : {"<title>First</title>", ">g1</guid>", "demo/a.jpg", "<title>Show One</title>", ">Ann<"})
    EXPECT_TRUE(has(r.out, part)) << part;
  for (const char *part : {"Second", ">g2<", "demo/b.jpg", "Show Two"}) EXPECT_FALSE(has(r.out, part)) << part;
  for (const std::string &said :
       {side + ": member \"title\" appears again", side + ": member \"guid\" appears again",
        side + ": member \"thumbnail\" appears again", dir + "/podcast.json: member \"title\" appears again",
        dir + "/podcast.json: member \"author\" appears again"})
    EXPECT_TRUE(has(r.err, "podcastfeed: warning: " + said + " (ignored; the first one counts)\n")) << said << r.err;
}

// An empty SOURCE_DATE_EPOCH is unset for keeping the published date as it is
// for the build date: an unchanged feed stays as it was.
TEST(CliInputs23, AnEmptySourceDateEpochIsUnset) {
  temp_dir root;
  const std::string dir = copy_examples(root), feed = root / "feed.xml";
  ASSERT_EQ(run(scan_to(dir, feed, {"--build-date", "@1700000000"})).code, 0);
  const std::string published = read_file(feed);
  ASSERT_TRUE(has(published, BUILD_DATE));
  const result r = run(scan_to(dir, feed), {"SOURCE_DATE_EPOCH="});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.err, "podcastfeed: " + feed + " is unchanged; left as it was\n")) << r.err;
  EXPECT_EQ(read_file(feed), published);
}

// A cache home inside the scanned folder gets no cache, and no folder made
// for it; outside, the cache is made.
TEST(CliInputs23, ACacheHomeInsideTheFolderMakesNothingThere) {
  temp_dir root;
  const std::string dir = copy_examples(root);
  const std::vector<std::string> before = names_in(dir);
  for (const std::string &home : {dir, dir + "/.cache", dir + "/sub/cache"}) {
    const result r = run({"stats", dir}, {"XDG_CACHE_HOME=" + home});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(names_in(dir), before) << home;
  }
  const std::string outside = root / "cache";
  ASSERT_EQ(run({"stats", dir}, {"XDG_CACHE_HOME=" + outside}).code, 0);
  EXPECT_EQ(names_in(outside), std::vector<std::string>{"podcastfeed"});
  // The probe cache, and the tags beside it once there are settled files to keep.
  const std::vector<std::string> made = names_in(outside + "/podcastfeed");
  ASSERT_FALSE(made.empty());
  EXPECT_LE(made.size(), 2u);
  if (made.size() == 2) {
    EXPECT_EQ(made[1], made[0] + ".tags");
  }
}

// A raw '"', '<' or line feed in a URL: readers end the URL there or drop
// it, and fetch another; the advice says how to write it.
TEST(CliInputs23, RawCharactersInUrlsGetAdvice) {
  temp_dir root;
  const std::string dir = copy_examples(root);
  write_file(
      dir + "/" + stem_of(WALK) + ".json",
      R"({"thumbnail":"https://media.example.org/demo/a\"b.jpg","url":"https://media.example.org/demo/w<x\n.mp3"})");
  write_file(
      dir + "/podcast.json",
      R"({"description":"Walks","author":"Ann","category":"Arts","artwork":"https://media.example.org/demo/<art>.png"})");
  const result r = run({"validate", dir, "--base-url", BASE});
  EXPECT_EQ(r.code, 0) << r.err;
  // The directory checks find them (url-bad-char), and validate's advice says so.
  const std::string walk = "  episode 2 (" + std::string(WALK) + "): ";
  for (const std::string &line : {std::string("  channel: artwork URL holds a raw"), walk + "enclosure URL holds a raw",
                                  walk + "artwork URL holds a raw"})
    EXPECT_TRUE(has(r.out, line)) << line << "\n" << r.out;
  // Plain URLs get none.
  EXPECT_FALSE(has(r.out, "episode 1 (" + std::string(RAIN) + "): enclosure URL holds a raw")) << r.out;
}

TEST(CliInputs23, AShowTitleTooLongNamesPodcastJson) {
  temp_dir root;
  const std::string dir = copy_examples(root), show = dir + "/podcast.json";
  write_file(show, "{\"title\":\"" + std::string(4095, 'x') + "\"}");
  const result fits = run({"stats", dir});
  EXPECT_EQ(fits.code, 0) << fits.err;
  EXPECT_TRUE(has(fits.out, "title:     " + std::string(4095, 'x') + "\n"));
  write_file(show, "{\"title\":\"" + std::string(4096, 'x') + "\"}");
  const result r = run({"stats", dir});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("podcastfeed: " + show + ": member \"title\" is refused (", 0), 0u) << r.err;
  EXPECT_TRUE(has(r.err, "); shorten it\n")) << r.err;
  EXPECT_EQ(r.out, "");
}

// Beyond the 4096 episodes a feed holds, the summary says how many media
// files were left out and which, by the first and last name.
TEST(CliInputs23, TheSummaryNamesTheFilesBeyondTheLimit) {
  temp_dir root;
  const std::string dir = root / "media";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  for (int i = 0; i < 4097; ++i) write_file(dir + "/f" + std::to_string(10000 + i) + ".mp3", "");
  const std::string limit = " left out (a feed holds at most 4096 episodes): ";
  const result one = run({"scan", dir, "--base-url", TEST_HOST});
  ASSERT_EQ(one.code, 0) << one.err;
  EXPECT_TRUE(has(summary_line(one), ", 1 media file" + limit + "\"f14096.mp3\"")) << summary_line(one);
  // Names that sort first take the places: the last names are left out.
  write_file(dir + "/a 1.mp3", "");
  write_file(dir + "/a 2.mp3", "");
  const result three = run({"scan", dir, "--base-url", TEST_HOST});
  ASSERT_EQ(three.code, 0) << three.err;
  EXPECT_TRUE(has(summary_line(three), ", 3 media files" + limit + "\"f14094.mp3\" to \"f14096.mp3\""))
      << summary_line(three);
  // The checks say so too.
  const result strict = run({"validate", dir, "--base-url", TEST_HOST, "--strict"});
  EXPECT_TRUE(has(strict.out, "episodes-beyond-limit")) << strict.out;
  EXPECT_TRUE(has(strict.out, "3 media files are left out, from \"f14094.mp3\" to \"f14096.mp3\"")) << strict.out;
}

// A folder whose name is not UTF-8 is scanned, its derived title repaired to
// U+FFFD; init writes every value the scan set, and the next scan reads them.
TEST(CliInputs23, InitInAFolderWhoseNameIsNotUtf8) {
  temp_dir root;
  const std::string dir = root / "caf\xE9-show";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  write_file(dir + "/" + THEME, read_file(std::string(PF_EXAMPLES) + "/" + THEME));
  write_file(dir + "/" + stem_of(THEME) + ".json", R"({"thumbnail":"https://media.example.org/demo/theme.jpg"})");
  const std::string title = "Caf\xEF\xBF\xBD Show";  // '-' read as a space, each word capitalized
  const result init = run({"init", dir});
  ASSERT_EQ(init.code, 0) << init.err;
  const std::string show = read_file(dir + "/podcast.json");
  EXPECT_EQ(show, "{\n  \"title\": \"" + title +
                      "\",\n  \"description\": \"Personal audio playlist\",\n  \"language\": \"en\",\n  \"author\": "
                      "\"My Music\",\n  \"category\": \"Music\",\n  \"explicit\": false,\n  \"artwork\": "
                      "\"https://media.example.org/demo/theme.jpg\",\n  \"base_url\": \"\"\n}\n");
  const result stats = run({"stats", dir});
  EXPECT_EQ(stats.code, 0) << stats.err;
  EXPECT_TRUE(has(stats.out, "title:     " + title + "\n")) << stats.out;
  const std::string feed = root / "feed.xml";
  const result scan = run(scan_to(dir, feed));
  EXPECT_EQ(scan.code, 0) << scan.err;
  EXPECT_TRUE(has(read_file(feed), "<title>" + title + "</title>"));
  // A title given that is not UTF-8 is repaired too, and said.
  const result given = run({"init", dir, "--force", "--title", "x\xFFy"});
  EXPECT_EQ(given.code, 0) << given.err;
  EXPECT_TRUE(has(read_file(dir + "/podcast.json"), "\"title\": \"x\xEF\xBF\xBDy\""));
  EXPECT_TRUE(has(given.err, "podcastfeed: warning: --title is not UTF-8; its faults are written as U+FFFD\n"));
  // A base URL that is not UTF-8 is refused by name, not taken for a lack of memory.
  const result base = run({"stats", dir, "--base-url", "https://pod.tarnwick.test/\xFF"});
  EXPECT_EQ(base.code, 2);
  EXPECT_EQ(base.err.rfind("podcastfeed: --base-url or --cache holds bytes that are not UTF-8", 0), 0u) << base.err;
}
