// The command and the folder it publishes: GUIDs that do not depend on how
// the folder was typed, where the show is published (base_url), init, the
// items that must not share a GUID or URL, and what is left out and why.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <podcastfeed.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cli_support.h"
#include "support.h"

namespace {

// Runs the block's commands in folder `dir`, then goes back.
class in_dir {
 public:
  explicit in_dir(const std::string &dir) {
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) ADD_FAILURE() << "getcwd";
    old_ = buf;
    if (chdir(dir.c_str()) != 0) ADD_FAILURE() << "chdir " << dir;
  }
  ~in_dir() {
    if (chdir(old_.c_str()) != 0) ADD_FAILURE() << "chdir back";
  }
  in_dir(const in_dir &) = delete;
  in_dir &operator=(const in_dir &) = delete;

 private:
  std::string old_;
};

// Every value of an attribute or element of the feed, in document order.
std::vector<std::string> values_of(const std::string &doc, const std::string &open, const std::string &close) {
  std::vector<std::string> out;
  for (std::size_t at = doc.find(open); at != std::string::npos; at = doc.find(open, at + 1)) {
    const std::size_t a = at + open.size();
    out.push_back(doc.substr(a, doc.find(close, a) - a));
  }
  return out;
}
std::vector<std::string> guids_of(const std::string &doc) {
  return values_of(doc, "<guid isPermaLink=\"false\">", "</guid>");
}
std::vector<std::string> urls_of(const std::string &doc) { return values_of(doc, "<enclosure url=\"", "\""); }

// The media of the samples alone: no sidecar, so no thumbnail, and no podcast.json.
std::string media_only(const temp_dir &root, const std::string &name = "media") {
  const std::string dir = root / name;
  EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
  std::time_t t = JUNE_1;
  for (const char *media : {RAIN, WALK, THEME}) {
    write_file(dir + "/" + media, read_file(std::string(PF_EXAMPLES) + "/" + media));
    set_mtime(dir + "/" + media, t++);
  }
  return dir;
}

std::string summary_line(const result &r) {
  for (const std::string &l : lines(r.err))
    if (l.find(" rules passed") != std::string::npos) return l;
  return "";
}

const std::string TEST_HOST = "https://pod.tarnwick.test";  // a reserved name, but no example domain

}  // namespace

// ---------------------------------------------------------------------------
// The folder however typed.

TEST(FolderGuids, EveryTypedFormOfTheFolderGivesTheSameFeed) {
  temp_dir root;
  const std::string dir = copy_examples(root);
  ASSERT_EQ(symlink("media", (root / "link").c_str()), 0);
  struct form {
    std::string cwd, arg;
  };
  const form forms[] = {
      {root.path(), "media"},
      {root.path(), "media/"},
      {root.path(), "./media//"},
      {"/", dir.substr(1)},
      {"/", dir},
      {"/", dir + "/"},
      {dir, "."},
      {dir, "./"},
      {root.path(), "link"},
      {"/", root / "link/"},
  };
  std::string first;
  for (const form &f : forms) {
    const std::string feed = root / "feed.xml";
    unlink(feed.c_str());
    result r;
    {
      in_dir here(f.cwd);
      r = run(scan_to(f.arg, feed, {"--build-date", "@1700000000"}));
    }
    ASSERT_EQ(r.code, 0) << f.arg << "\n" << r.err;
    const std::string doc = read_file(feed);
    EXPECT_EQ(doc.find(root.path().substr(1)), std::string::npos) << f.arg << ": a local path in the feed";
    EXPECT_NE(doc.find("<title>Media</title>"), std::string::npos) << f.arg << ": titled after the real folder";
    if (first.empty()) first = doc;
    EXPECT_EQ(doc, first) << "typed as " << f.arg << " in " << f.cwd;
  }
  // Each GUID is the file's public URL, in name order.
  const std::vector<std::string> want{BASE + "/" + quoted(RAIN), BASE + "/" + quoted(WALK), BASE + "/" + quoted(THEME)};
  EXPECT_EQ(guids_of(first), want);
  EXPECT_EQ(urls_of(first), want);
  write_file(root / "feed.xml", first);
  EXPECT_EQ(read_back(root / "feed.xml"),
            "Music\n"
            "show Media | Personal audio playlist | My Music | https://media.example.org/demo/art/theme.jpg\n"
            "item " +
                BASE + "/" + quoted(RAIN) + " | Episode 02 - Rain on the Roof | 1780308000\n" + "item " + BASE + "/" +
                quoted(WALK) + " | Episode 03 - Night Walk | 1780308001\n" + "item " + BASE + "/" + quoted(THEME) +
                " | The Band - Opening Theme | 1780308002\n");
}

TEST(FolderGuids, ASidecarGuidWinsOverTheDefault) {
  temp_dir root;
  const std::string dir = copy_examples(root, metadata::full);
  write_file(dir + "/" + stem_of(WALK) + ".json", R"({"url":"https://cdn.tarnwick.test/walk.mp3"})");
  const result r = run({"scan", dir, "--base-url", BASE, "--build-date", "@0"});
  ASSERT_EQ(r.code, 0) << r.err;
  // A sidecar's url moves the enclosure; the default GUID stays the file's
  // public URL under the base.
  EXPECT_EQ(guids_of(r.out),
            (std::vector<std::string>{"field-notes-002", BASE + "/" + quoted(WALK), "field-notes-001"}));
  EXPECT_EQ(urls_of(r.out)[1], "https://cdn.tarnwick.test/walk.mp3");
}

// ---------------------------------------------------------------------------
// Where the show is published.

TEST(FolderUrl, AFeedFileNeedsAPublicUrl) {
  temp_dir root;
  const std::string dir = copy_examples(root, metadata::full), feed = root / "feed.xml", config = root / "config.json";
  write_file(config, R"({"playlist_name":"Configured"})");
  const std::string want = "podcastfeed: no public URL for the feed: give --base-url URL, or set \"base_url\" in " +
                           dir + "/podcast.json (or in the --config file); nothing written\n";
  for (const std::vector<std::string> &args : {std::vector<std::string>{"scan", dir, "-o", feed},
                                               std::vector<std::string>{"scan", dir, "--config", config, "-o", feed}}) {
    const result r = run(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, want);
    EXPECT_FALSE(file_exists(feed));
  }
  // The empty base_url that init writes asks to be filled in.
  std::string show = read_file(dir + "/podcast.json");
  show.insert(show.rfind('}'), ",\"base_url\":\"\"");
  write_file(dir + "/podcast.json", show);
  const result unfilled = run({"scan", dir, "-o", feed});
  EXPECT_EQ(unfilled.code, 2);
  EXPECT_EQ(unfilled.err, "podcastfeed: " + dir +
                              "/podcast.json: member \"base_url\" is empty: fill in the public URL under which the "
                              "folder is served (such as https://media.example.org/show), or give --base-url URL; "
                              "nothing written\n");
  EXPECT_FALSE(file_exists(feed));

  // The preview on standard output says it, and shows no local path.
  const result preview = run({"scan", dir, "--build-date", "@0"});
  EXPECT_EQ(preview.code, 0) << preview.err;
  EXPECT_EQ(lines(preview.err)[0],
            "podcastfeed: warning: no public URL: the enclosure URLs and GUIDs use the placeholder "
            "https://podcasts.example.com; fill in \"base_url\" in " +
                dir + "/podcast.json or give --base-url URL before the feed is written");
  EXPECT_EQ(urls_of(preview.out)[0], "https://podcasts.example.com/" + quoted(RAIN));
  EXPECT_EQ(preview.out.find(root.path().substr(1)), std::string::npos);
}

TEST(FolderUrl, BaseUrlFromPodcastJson) {
  temp_dir root;
  const std::string dir = copy_examples(root, metadata::full), feed = root / "feed.xml";
  std::string show = read_file(dir + "/podcast.json");
  show.insert(show.rfind('}'), ",\"base_url\":\"" + TEST_HOST + "/field-notes/\"");
  write_file(dir + "/podcast.json", show);
  const result r = run({"scan", dir, "-o", feed});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(
      r.err,
      "podcastfeed: 3 episodes, 80.7 kB, audio feed, 21/21 rules passed (checks: 0 errors, 2 warnings; validate --strict lists them)\npodcastfeed: wrote " +
          feed + "\n");
  const std::string doc = read_file(feed);
  EXPECT_EQ(urls_of(doc), (std::vector<std::string>{TEST_HOST + "/field-notes/" + quoted(RAIN),
                                                    TEST_HOST + "/field-notes/" + quoted(WALK),
                                                    TEST_HOST + "/field-notes/" + quoted(THEME)}));
  // The other scanning commands read it too: the diff finds the same URLs.
  const result same = run({"diff", dir, feed});
  EXPECT_EQ(same.code, 0) << same.err;
  EXPECT_EQ(lines(same.out)[0], "added 0, removed 0, changed 0, unchanged 3");
  // It is the folder's own URL: a local root goes with the command line's or
  // the configuration's base URL only, and is said to be unused.
  const result rooted = run({"scan", dir, "--local-root", root.path(), "--build-date", "@0"});
  EXPECT_EQ(urls_of(rooted.out)[0], TEST_HOST + "/field-notes/" + quoted(RAIN));
  EXPECT_NE(rooted.err.find("podcastfeed: warning: --local-root is not used: the base URL comes from " + dir +
                            "/podcast.json: member \"base_url\", the folder's own public URL\n"),
            std::string::npos)
      << rooted.err;
  // The configuration file's base_url wins over it, and --base-url over both.
  const std::string config = root / "config.json";
  write_file(config, "{\"base_url\":\"" + TEST_HOST + "/from-config\"}");
  const result configured = run({"scan", dir, "--config", config, "--build-date", "@0"});
  EXPECT_EQ(urls_of(configured.out)[0], TEST_HOST + "/from-config/" + quoted(RAIN));
  const result given = run({"scan", dir, "--config", config, "--base-url", BASE, "--build-date", "@0"});
  EXPECT_EQ(urls_of(given.out)[0], BASE + "/" + quoted(RAIN));
  const result moved = run({"diff", dir, feed, "--base-url", BASE});
  EXPECT_EQ(lines(moved.out)[0], "added 0, removed 0, changed 3, unchanged 0");
}

TEST(FolderUrl, BaseUrlAndLocalRootAreNormalized) {
  temp_dir root;
  ASSERT_EQ(mkdir((root / "pub").c_str(), 0755), 0);
  temp_dir scratch;
  const std::string made = copy_examples(scratch);
  const std::string dir = root / "pub/my show";
  ASSERT_EQ(rename(made.c_str(), dir.c_str()), 0);
  ASSERT_EQ(symlink("pub", (root / "publink").c_str()), 0);
  struct url_case {
    std::string base, root;  // root "" for none; else relative to the test's folder
    std::string folder_url;  // what the enclosure URLs must start with, '/' and the file's name after it
    bool warns;              // a reserved example domain
  };
  const url_case cases[] = {
      {TEST_HOST + "/p/", "", TEST_HOST + "/p", false},
      {TEST_HOST + "/p", "", TEST_HOST + "/p", false},
      {TEST_HOST + "//p///q//", "", TEST_HOST + "/p/q", false},
      {"HTTPS://Pod.Tarnwick.TEST/Show", "", TEST_HOST + "/Show", false},
      {TEST_HOST, "", TEST_HOST, false},
      {TEST_HOST + "/", "", TEST_HOST, false},
      {TEST_HOST + ":8443/p/", "", TEST_HOST + ":8443/p", false},
      {TEST_HOST + "/p/", "pub/", TEST_HOST + "/p/my%20show", false},
      {TEST_HOST + "/p", "pub", TEST_HOST + "/p/my%20show", false},
      {TEST_HOST + "/p/", "publink/", TEST_HOST + "/p/my%20show", false},
      {TEST_HOST + "/p/", "pub/my show/", TEST_HOST + "/p", false},
      {"https://example.com/p", "", "https://example.com/p", true},
      {"https://cdn.example.net/", "", "https://cdn.example.net", true},
      {"https://Media.Example.ORG./x", "", "https://media.example.org./x", true},
      {"https://notexample.com/p", "", "https://notexample.com/p", false},
      {"https://example.community/p", "", "https://example.community/p", false},
  };
  for (const url_case &c : cases) {
    std::vector<std::string> args{"scan", dir, "--base-url", c.base, "--build-date", "@0"};
    if (!c.root.empty()) args.insert(args.end(), {"--local-root", root / c.root});
    const result r = run(args);
    ASSERT_EQ(r.code, 0) << c.base << " " << c.root << "\n" << r.err;
    const std::string want = c.folder_url + "/" + quoted(THEME);
    EXPECT_EQ(urls_of(r.out)[2], want) << c.base << " " << c.root;
    EXPECT_EQ(guids_of(r.out)[2], want) << c.base << " " << c.root;
    EXPECT_EQ(r.err.find("is on a reserved example domain") != std::string::npos, c.warns) << c.base << "\n" << r.err;
  }
}

TEST(FolderUrl, AWrongBaseUrlOrRootIsNamedWhereItCameFrom) {
  temp_dir root;
  const std::string dir = copy_examples(root, metadata::full), feed = root / "feed.xml", config = root / "c.json";
  ASSERT_EQ(mkdir((root / "elsewhere").c_str(), 0755), 0);
  const std::string show = read_file(dir + "/podcast.json");
  const std::string example = " (such as https://media.example.org/show)";
  struct bad_case {
    std::vector<std::string> options;
    std::string show_base, config_json;  // podcast.json's base_url and the --config file, "" for none
    std::string message;
  };
  const bad_case cases[] = {
      {{"--base-url", "ftp://pod.tarnwick.test/p"},
       "",
       "",
       "--base-url ftp://pod.tarnwick.test/p: not an absolute http(s) URL with a host" + example},
      {{"--base-url", "pod.tarnwick.test/p"},
       "",
       "",
       "--base-url pod.tarnwick.test/p: not an absolute http(s) URL with a host" + example},
      {{"--base-url", "https:///p"}, "", "", "--base-url https:///p: has no host name" + example},
      {{"--base-url", TEST_HOST + "/p?x=1"},
       "",
       "",
       "--base-url " + TEST_HOST + "/p?x=1: holds a query or a fragment ('?' or '#'), which no file name can follow"},
      {{"--base-url", TEST_HOST + "/my show"},
       "",
       "",
       "--base-url " + TEST_HOST + "/my show: holds a space or a control character; write a space as %20"},
      {{"--base-url", "https://pod.tarnwick.test:99999/p"},
       "",
       "",
       "--base-url https://pod.tarnwick.test:99999/p: has a port above 65535"},
      {{"--base-url", TEST_HOST + "/100%off"},
       "",
       "",
       "--base-url " + TEST_HOST + "/100%off: holds a '%' that two hex digits do not follow; write '%' as %25"},
      {{"--base-url", "https://ann:secret@pod.tarnwick.test/"},
       "",
       "",
       "--base-url https://ann:secret@pod.tarnwick.test/: holds a user name or password, which a public feed shows "
       "to everyone"},
      {{},
       "pod.tarnwick.test",
       "",
       dir + "/podcast.json: member \"base_url\" (pod.tarnwick.test): not an absolute http(s) URL with a host" +
           example},
      {{},
       "",
       R"({"base_url":"/srv/pod"})",
       config + ": member \"base_url\" (/srv/pod): not an absolute http(s) URL with a host" + example},
      {{}, "", R"({"base_url":7})", config + ": member \"base_url\" must be a string"},
      {{"--base-url", BASE, "--local-root", root / "elsewhere"},
       "",
       "",
       dir + " is not inside the local root " + (root / "elsewhere") +
           " (--local-root); give the local folder that the base URL publishes, which holds the scanned folder"},
      {{"--base-url", BASE, "--local-root", root / "missing"},
       "",
       "",
       "--local-root " + (root / "missing") +
           ": No such file or directory; give the local folder that the base URL publishes"},
  };
  for (const bad_case &c : cases) {
    std::string s = show;
    if (!c.show_base.empty()) s.insert(s.rfind('}'), ",\"base_url\":\"" + c.show_base + "\"");
    write_file(dir + "/podcast.json", s);
    std::vector<std::string> args{"scan", dir, "-o", feed};
    if (!c.config_json.empty()) {
      write_file(config, c.config_json);
      args.insert(args.end(), {"--config", config});
    }
    args.insert(args.end(), c.options.begin(), c.options.end());
    const result r = run(args);
    EXPECT_EQ(r.code, 2) << c.message;
    EXPECT_EQ(r.err, "podcastfeed: " + c.message + "\n");
    EXPECT_FALSE(file_exists(feed));
    // Every scanning command resolves it the same way.
    args.erase(args.begin() + 2, args.begin() + 4);  // -o FEED
    args[0] = "stats";
    const result stats = run(args);
    EXPECT_EQ(stats.code, 2);
    EXPECT_EQ(stats.err, "podcastfeed: " + c.message + "\n");
  }
}

TEST(FolderUrl, TheLibrarysPlaceholderIsNeverWrittenWithoutForce) {
  temp_dir root;
  const std::string dir = media_only(root), feed = root / "feed.xml";
  // No sidecar names a thumbnail: the library's placeholder artwork is all there is.
  const result r = run({"scan", dir, "--base-url", TEST_HOST + "/p", "-o", feed});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err,
            "podcastfeed: the channel artwork is the library's placeholder "
            "https://podcasts.example.com/artwork/default.jpg: set \"artwork\" in " +
                dir + "/podcast.json to the show's image (--force writes it anyway); nothing written\n");
  EXPECT_FALSE(file_exists(feed));
  const result forced = run({"scan", dir, "--base-url", TEST_HOST + "/p", "-o", feed, "--force"});
  EXPECT_EQ(forced.code, 0) << forced.err;
  EXPECT_NE(forced.err.find("podcastfeed: warning: the channel artwork is the library's placeholder"),
            std::string::npos);
  EXPECT_TRUE(file_exists(feed));
  unlink(feed.c_str());

  // The placeholder host given as the base URL is refused as well.
  write_file(dir + "/podcast.json", R"({"artwork":"https://pod.tarnwick.test/art/show.png"})");
  const result as_base = run({"scan", dir, "--base-url", "https://podcasts.example.com/x/", "-o", feed});
  EXPECT_EQ(as_base.code, 2);
  EXPECT_NE(as_base.err.find("podcastfeed: the base URL https://podcasts.example.com/x (from --base-url) is the "
                             "library's placeholder host: give the public URL under which the folder is served "
                             "(--force writes it anyway); nothing written\n"),
            std::string::npos)
      << as_base.err;
  EXPECT_FALSE(file_exists(feed));
  const result with_art = run({"scan", dir, "--base-url", TEST_HOST + "/p", "-o", feed});
  EXPECT_EQ(with_art.code, 0) << with_art.err;
  EXPECT_EQ(read_file(feed).find("podcasts.example.com"), std::string::npos);
}

// Episodes' URLs on the placeholder host are said in one message, the first
// named and the others counted, whether the feed is written out or to a file.
TEST(FolderUrl, EpisodeUrlsOnThePlaceholderHostAreSaidInOne) {
  temp_dir root;
  const std::string dir = media_only(root), feed = root / "feed.xml";
  write_file(dir + "/podcast.json", R"({"artwork":"https://pod.tarnwick.test/art/show.png"})");
  write_file(dir + "/" + stem_of(THEME) + ".json", R"({"url":"https://podcasts.example.com/a.mp3"})");
  write_file(dir + "/" + stem_of(WALK) + ".json", R"({"thumbnail":"https://podcasts.example.com/b.jpg"})");
  const std::string said = dir + "/" + WALK +
                           " has its image https://podcasts.example.com/b.jpg on the library's placeholder host: "
                           "change its sidecar's \"thumbnail\" (and 1 more such URLs)";
  const result out = run({"scan", dir, "--base-url", TEST_HOST + "/p"});
  EXPECT_EQ(out.code, 0) << out.err;
  ASSERT_FALSE(lines(out.err).empty());
  EXPECT_EQ(lines(out.err)[0], "podcastfeed: warning: " + said);
  const result refused = run({"scan", dir, "--base-url", TEST_HOST + "/p", "-o", feed});
  EXPECT_EQ(refused.code, 2);
  EXPECT_EQ(refused.err, "podcastfeed: " + said + " (--force writes it anyway); nothing written\n");
  EXPECT_FALSE(file_exists(feed));
}

// ---------------------------------------------------------------------------
// init and podcast.json.

TEST(FolderShow, InitTitlesAfterTheRealFolderWithoutFakeArtwork) {
  temp_dir root;
  const std::string dir = media_only(root, "field-notes");
  ASSERT_EQ(symlink("field-notes", (root / "link").c_str()), 0);
  const std::string want_start = R"({
  "title": "Field Notes",
  "description": "Personal audio playlist",
  "language": "en",
  "author": "My Music",
  "category": "Music",
  "explicit": false,
  "base_url": )";
  {
    in_dir here(dir);
    const result r = run({"init", "."});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err,
              "podcastfeed: wrote ./podcast.json\n"
              "podcastfeed: fill in its \"base_url\", the public URL under which the folder is served, before scan -o "
              "writes the feed\n");
    EXPECT_EQ(read_file("podcast.json"), want_start + "\"\"\n}\n");
    // The placeholder it leaves is refused until it is filled in.
    const result refused = run({"scan", ".", "-o", root / "feed.xml"});
    EXPECT_EQ(refused.code, 2);
    EXPECT_NE(refused.err.find("./podcast.json: member \"base_url\" is empty: fill in the public URL"),
              std::string::npos)
        << refused.err;
  }
  {
    in_dir here(root.path());
    const result r = run({"init", "link/", "--force", "--base-url", TEST_HOST + "//fn/"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_file(dir + "/podcast.json"), want_start + "\"" + TEST_HOST + "/fn\"\n}\n");
  }
  // The advice names the defaults init wrote, now that they are in podcast.json.
  const result advice = run({"validate", dir});
  for (const std::string &want : {
           std::string("  channel: description in podcast.json is still the scan's default \"Personal audio "
                       "playlist\"; write the show's own there\n"),
           std::string("  channel: author in podcast.json is still the scan's default \"My Music\"; write the "
                       "show's own there\n"),
           std::string("  channel: artwork is the library's placeholder https://podcasts.example.com/artwork/"
                       "default.jpg, which no app can show; set \"artwork\" in podcast.json to the show's image\n"),
       })
    EXPECT_NE(advice.out.find(want), std::string::npos) << want << advice.out;
}

TEST(FolderShow, ABlankMemberIsAnError) {
  temp_dir root;
  const std::string dir = copy_examples(root, metadata::full), feed = root / "feed.xml";
  struct blank_case {
    std::string member, value;  // the value as JSON text writes it
  };
  const blank_case cases[] = {
      {"title", ""}, {"title", "  "}, {"author", "\\t"}, {"description", ""}, {"language", " \\n"}, {"artwork", ""},
  };
  for (const blank_case &c : cases) {
    const std::string s = "{\"category\":\"Arts\",\"" + c.member + "\":\"" + c.value + "\"}";
    write_file(dir + "/podcast.json", s);
    const result r = run(scan_to(dir, feed));
    EXPECT_EQ(r.code, 2) << s;
    EXPECT_NE(r.err.find("podcastfeed: " + dir + "/podcast.json: member \"" + c.member +
                         "\" is empty; give it the show's own text, or remove it\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(file_exists(feed));
  }
}

// ---------------------------------------------------------------------------
// Items that share a GUID or an enclosure URL.

TEST(FolderDuplicates, SharedGuidsAndUrlsAreRefusedNamingBothFiles) {
  temp_dir root;
  const std::string dir = copy_examples(root, metadata::full), feed = root / "feed.xml";
  const std::string theme_json = dir + "/" + stem_of(THEME) + ".json", walk_json = dir + "/" + stem_of(WALK) + ".json";
  const std::string theme = read_file(theme_json), walk = read_file(walk_json);
  struct dup_case {
    std::string theme_json, walk_json, message;
  };
  const dup_case cases[] = {
      {R"({"guid":"same"})", R"({"guid":"same"})",
       dir + "/" + WALK + " and " + dir + "/" + THEME +
           " have the same GUID same: give one of them its own \"guid\" in its sidecar; nothing written"},
      {R"({"url":"https://cdn.tarnwick.test/x.mp3"})", R"({"url":"https://cdn.tarnwick.test/x.mp3"})",
       dir + "/" + WALK + " and " + dir + "/" + THEME +
           " have the same enclosure URL https://cdn.tarnwick.test/x.mp3: give one of them its own \"url\" in its "
           "sidecar; nothing written"},
      // A sidecar url equal to another file's public URL.
      {theme, "{\"url\":\"" + BASE + "/" + quoted(RAIN) + "\"}",
       dir + "/" + RAIN + " and " + dir + "/" + WALK + " have the same enclosure URL " + BASE + "/" + quoted(RAIN) +
           ": give one of them its own \"url\" in its sidecar; nothing written"},
  };
  for (const dup_case &c : cases) {
    write_file(theme_json, c.theme_json);
    write_file(walk_json, c.walk_json);
    for (const std::vector<std::string> &args :
         {scan_to(dir, feed), std::vector<std::string>{"scan", dir, "--base-url", BASE}}) {
      const result r = run(args);
      EXPECT_EQ(r.code, 2) << c.message;
      EXPECT_EQ(r.err, "podcastfeed: " + c.message + "\n");
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(file_exists(feed));
    }
  }
  write_file(theme_json, theme);
  write_file(walk_json, walk);
  EXPECT_EQ(run(scan_to(dir, feed)).code, 0);
}

TEST(FolderDuplicates, TwoMediaFilesOfOneStemShareOneSidecar) {
  temp_dir root;
  const std::string dir = copy_examples(root, metadata::full), feed = root / "feed.xml";
  write_file(dir + "/ep1.mp3", read_file(dir + "/" + WALK));
  write_file(dir + "/ep1.m4a", read_file(dir + "/" + RAIN));
  const std::string share = "podcastfeed: warning: " + dir + "/ep1.m4a and " + dir + "/ep1.mp3 share one sidecar, " +
                            dir +
                            "/ep1.json: rename one of them, with a sidecar of its own, so that each episode has its "
                            "own title, date and GUID\n";
  // Without a guid there the GUIDs differ by file: the feed is written, and the sharing said.
  write_file(dir + "/ep1.json", R"({"title":"One"})");
  const result shared = run(scan_to(dir, feed));
  EXPECT_EQ(shared.code, 0) << shared.err;
  EXPECT_EQ(lines(shared.err)[0] + "\n", share);
  EXPECT_EQ(guids_of(read_file(feed)).size(), 5u);
  unlink(feed.c_str());

  write_file(dir + "/ep1.json", R"({"guid":"ep-1"})");
  const result refused = run(scan_to(dir, feed));
  EXPECT_EQ(refused.code, 2);
  EXPECT_EQ(refused.err, share + "podcastfeed: " + dir + "/ep1.m4a and " + dir +
                             "/ep1.mp3 have the same GUID ep-1: they share one sidecar, so rename one of them and "
                             "give it a sidecar of its own; nothing written\n");
  EXPECT_FALSE(file_exists(feed));
}

// ---------------------------------------------------------------------------
// What is left out, and why.

TEST(FolderLeftOut, TheSummaryCountsEverythingLeftOut) {
  temp_dir root;
  const std::string dir = copy_examples(root, metadata::full);
  const std::string KINDS = ".m4a, .m4b, .m4v, .mov, .mp3, .mp4, .wav and .wave";
  for (const char *name : {"a.wav", "b.WAV", "c.mov", "d.flac", "e.ogg", "f.OGG", "notes.md", "cover.jpg", ".DS_Store"})
    write_file(dir + "/" + name, "RIFF");
  write_file(dir + "/._x.mp3", std::string("\x00\x05\x16\x07", 4) + std::string(60, '\0'));
  write_file(dir + "/.draft.m4a", read_file(dir + "/" + RAIN));
  ASSERT_EQ(mkdir((dir + "/extras").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/bonus.mp4").c_str(), 0755), 0);  // a folder named like media
  ASSERT_EQ(mkfifo((dir + "/live.mp3").c_str(), 0600), 0);
  ASSERT_EQ(symlink("extras", (dir + "/more").c_str()), 0);  // a link to a folder is a subfolder
  const result r = run({"scan", dir, "--base-url", TEST_HOST, "--build-date", "@0"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(
      summary_line(r),
      "podcastfeed: 6 episodes, 80.7 kB, video feed, 21/21 rules passed (checks: 3 errors, 5 warnings; validate --strict lists them), 2 hidden files left out "
      "(--keep-hidden keeps them), 2 .ogg, 1 .flac left out (not supported: the scan takes " +
          KINDS + "), 2 subfolders not scanned, 2 media names left out (not regular files)");
  EXPECT_EQ(guids_of(r.out).size(), 6u);  // the .wav and .mov files are episodes
  const result kept = run({"scan", dir, "--base-url", TEST_HOST, "--keep-hidden", "--build-date", "@0"});
  ASSERT_EQ(kept.code, 0) << kept.err;
  EXPECT_EQ(guids_of(kept.out).size(), 8u);
  EXPECT_EQ(summary_line(kept).find("hidden"), std::string::npos) << summary_line(kept);
  // One of each says it in the singular.
  for (const char *name : {"a.wav", "b.WAV", "d.flac", "e.ogg", "more", "live.mp3", "._x.mp3", ".draft.m4a"})
    ASSERT_EQ(unlink((dir + "/" + name).c_str()), 0);
  const result one = run({"scan", dir, "--base-url", TEST_HOST, "--build-date", "@0"});
  EXPECT_EQ(
      summary_line(one),
      "podcastfeed: 4 episodes, 80.7 kB, video feed, 21/21 rules passed (checks: 1 error, 3 warnings; validate --strict lists them), 1 .ogg left out (not supported: the "
      "scan takes " +
          KINDS + "), 1 subfolder not scanned, 1 media name left out (not a regular file)");
}

TEST(FolderLeftOut, HiddenNamesTakeNoSlotOfTheTable) {
  temp_dir root;
  const std::string dir = root / "media";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  // "._" sorts before every letter and digit: these would fill the table first.
  for (int i = 0; i < 4100; ++i) write_file(dir + "/._" + std::to_string(10000 + i) + ".mp3", "");
  write_file(dir + "/" + THEME, read_file(std::string(PF_EXAMPLES) + "/" + THEME));
  write_file(dir + "/podcast.json", R"({"artwork":"https://pod.tarnwick.test/art.png"})");
  const std::string feed = root / "feed.xml";
  const result r = run({"scan", dir, "--base-url", TEST_HOST, "-o", feed});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(
      summary_line(r),
      "podcastfeed: 1 episode, 48.8 kB, audio feed, 21/21 rules passed (checks: 0 errors, 5 warnings; validate --strict lists them), 4100 hidden files left out "
      "(--keep-hidden keeps them)");
  EXPECT_EQ(guids_of(read_file(feed)), std::vector<std::string>{TEST_HOST + "/" + quoted(THEME)});
  // Kept, they are more media than a feed holds, and the summary says how many did not fit.
  const result kept = run({"scan", dir, "--base-url", TEST_HOST, "--keep-hidden", "-o", feed, "--force"});
  ASSERT_EQ(kept.code, 0) << kept.err;
  const std::string line = summary_line(kept);
  EXPECT_EQ(line.rfind("podcastfeed: 4096 episodes, ", 0), 0u) << line;
  EXPECT_NE(line.find(", 5 media files left out (a feed holds at most 4096 episodes)"), std::string::npos) << line;
}

TEST(FolderLeftOut, FilesStillChangingWaitForMinAge) {
  temp_dir root;
  const std::string dir = copy_examples(root, metadata::full);
  const std::time_t now = std::time(nullptr);
  set_mtime(dir + "/" + RAIN, now - 7200);
  set_mtime(dir + "/" + WALK, now - 600);
  set_mtime(dir + "/" + THEME, now);  // still being copied
  struct age_case {
    std::vector<std::string> options;
    std::vector<std::string> guids;
    std::string left_out;
  };
  const age_case cases[] = {
      {{}, {"field-notes-002", "field-notes-003", "field-notes-001"}, ""},
      {{"--min-age", "0"}, {"field-notes-002", "field-notes-003", "field-notes-001"}, ""},
      {{"--min-age", "60"},
       {"field-notes-002", "field-notes-003"},
       ", 1 file left out (modified less than 60 s ago, --min-age)"},
      {{"--min-age", "3600"}, {"field-notes-002"}, ", 2 files left out (modified less than 3600 s ago, --min-age)"},
  };
  for (const age_case &c : cases) {
    std::vector<std::string> args{"scan", dir, "--base-url", TEST_HOST, "--build-date", "@0"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const result r = run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(guids_of(r.out), c.guids);
    const std::string line = summary_line(r);
    EXPECT_EQ(line.substr(line.find(')', line.find(" rules passed (")) + 1), c.left_out);
  }
  for (const char *bad : {"soon", "-5", "", "10s", "+3"}) {
    const result r = run({"scan", dir, "--min-age", bad});
    EXPECT_EQ(r.code, 2) << bad;
    EXPECT_EQ(lines(r.err)[0],
              std::string("podcastfeed: scan: --min-age takes a number of seconds, not '") + bad + "'");
  }
}

TEST(FolderLeftOut, EpisodesNotDueYetAreHeldBack) {
  temp_dir root;
  const std::string dir = copy_examples(root, metadata::full), feed = root / "feed.xml";
  const std::string walk_json = dir + "/" + stem_of(WALK) + ".json", rain_json = dir + "/" + stem_of(RAIN) + ".json";
  write_file(walk_json, R"j({"pubDate":"2099-01-01T00:00:00Z","guid":"field-notes-003","title":"Night Walk (live)"})j");
  const result r = run(scan_to(dir, feed, {"--build-date", "@1700000000"}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(
      summary_line(r),
      "podcastfeed: 2 episodes, 68.5 kB, audio feed, 21/21 rules passed (checks: 0 errors, 5 warnings; validate --strict lists them), 1 episode held back until its pubDate "
      "(Thu, 01 Jan 2099 00:00:00 GMT; --include-future publishes it), 1 warning");
  EXPECT_EQ(read_back(feed),
            "Music\n"
            "show Field Notes | Short recordings from the field: rain, night walks and the band's theme. | The Band | "
            "https://media.example.org/demo/art/show.jpg\n"
            "item field-notes-001 | The Band - Opening Theme | 1777852800\n"
            "item field-notes-002 | Rain on the Roof | 1778477400\n");

  write_file(rain_json, R"({"pubDate":"2098-06-01","guid":"field-notes-002"})");
  const result two = run({"scan", dir, "--base-url", BASE, "--build-date", "@0"});
  EXPECT_EQ(guids_of(two.out), std::vector<std::string>{"field-notes-001"});
  EXPECT_NE(summary_line(two).find(", 2 episodes held back until their pubDates (the next Sun, 01 Jun 2098 00:00:00 "
                                   "GMT; --include-future publishes them)"),
            std::string::npos)
      << summary_line(two);
  const result all = run(scan_to(dir, feed, {"--include-future"}));
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_EQ(guids_of(read_file(feed)),
            (std::vector<std::string>{"field-notes-002", "field-notes-003", "field-notes-001"}));
  EXPECT_EQ(summary_line(all).find("held back"), std::string::npos);
}
