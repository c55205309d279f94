// The directory checks end to end: each case a small change to the sample
// show, the finding it must produce, and what validate, validate --strict and
// scan -o then do; the library's rules stay as they were on every case.
#include <cstdio>
#include <fstream>
#include <map>

#include "cli_support.h"

namespace {

// Each run below passes this as --base-url, and the artwork URLs of files in the folder are built
// from it, so HOST + "/cover.jpg" stands for cover.jpg in the show's folder. The lambdas in CASES
// capture nothing, so they need it at namespace scope.
const std::string HOST = "https://podcasts.tarnwick.test/demo";

// The sample show's podcast.json with `key` set to the JSON `value` (or left
// out when `value` is empty).
void set_show(const std::string &dir, const std::string &key, const std::string &value) {
  // The values are raw JSON text, so a string brings its own quotes while false stands bare. A
  // vector rather than a map keeps the members in this order in the written file.
  const std::vector<std::pair<std::string, std::string>> base = {{"title", "\"Field Notes\""},
                                                                 {"description",
                                                                  "\"Short recordings from the field.\""},
                                                                 {"language", "\"en\""},
                                                                 {"author", "\"The Band\""},
                                                                 {"category", "\"Music\""},
                                                                 {"explicit", "false"},
                                                                 {"artwork", "\"" + HOST + "/cover.jpg\""}};
  std::string text = "{";
  bool found = false;
  // One pass swaps in the new value for the matching key and keeps the defaults of the others. An
  // empty value drops the member: key "artwork" with value "" writes a show with six members and
  // no artwork. The size test is false while text is just "{", so no comma precedes the first
  // member written.
  for (const auto &[k, v] : base) {
    const std::string use = k == key ? value : v;
    found = found || k == key;
    if (!use.empty()) text += (text.size() > 1 ? "," : "") + ("\"" + k + "\":" + use);
  }
  // A key outside the defaults, such as "type" or "locked", goes at the end. The bare comma is
  // right because all seven defaults were written if none matched. The value is pasted unescaped,
  // which lets a case pass true,"owner_email":"..." and add two members in one call.
  if (!found && !value.empty()) text += ",\"" + key + "\":" + value;
  write_file(dir + "/podcast.json", text + "}");
}

// The sample show's members and sidecars with every image at the one
// artwork, a real 1400x1400 JPEG in the folder.
void clean_show(const std::string &dir) {
  // An empty key matches no default and an empty value appends nothing, so this writes the seven
  // defaults unchanged.
  set_show(dir, "", "");
  write_file(dir + "/cover.jpg", read_file(data("art_1400.jpg")));
  // These two sidecars must hold an image URL under the example host, and it is swapped for the
  // show's own cover. Left as they were, they would bring findings about remote or example-domain
  // images into cases that expect none.
  for (const char *media : {RAIN, THEME}) {
    const std::string side = dir + "/" + stem_of(media) + ".json";
    std::string text = read_file(side);
    const std::size_t at = text.find("https://media.example.org/demo/art/");
    ASSERT_NE(at, std::string::npos) << text;
    // The search for the next quote starts inside the JSON string, so it stops at the closing
    // quote and the whole URL is replaced, file name included.
    text.replace(at, text.find('"', at) - at, HOST + "/cover.jpg");
    write_file(side, text);
  }
}

// The night walk's sidecar with more members (a JSON object's inside).
// The sidecar of WALK with `members` in place of its own (the first of a
// repeated member counts, so a member given here replaces its default).
void set_walk(const std::string &dir, const std::string &members) {
  std::string text = "{";
  // A default is written just when its quoted name does not occur in members. With members
  // "guid":"field-notes-002" the date is kept and the default GUID left out, giving
  // {"pubDate":"Mon, 18 May 2026 21:00:00 GMT","guid":"field-notes-002"}. The test is a plain text
  // search, so the quoted name inside a value would count as well.
  for (const auto &[key, value] : {std::pair<std::string, std::string>{"pubDate", "\"Mon, 18 May 2026 21:00:00 GMT\""},
                                   std::pair<std::string, std::string>{"guid", "\"field-notes-003\""}})
    if (members.find("\"" + key + "\"") == std::string::npos) text += "\"" + key + "\":" + value + ",";
  text += members;
  // Each default ends in a comma, which is left dangling when members is empty; JSON allows no
  // trailing comma.
  if (text.back() == ',') text.pop_back();
  write_file(dir + "/" + stem_of(WALK) + ".json", text + "}");
}

// A test image copied into the folder as `name`.
void copy_art(const std::string &dir, const char *image, const char *name) {
  write_file(dir + "/" + name, read_file(data(image)));
}

// The show's artwork a test image in the folder, as `name`.
void show_art(const std::string &dir, const char *image, const char *name) {
  copy_art(dir, image, name);
  set_show(dir, "artwork", "\"" + HOST + "/" + name + "\"");
}

// An aggregate filled by position in CASES, so the order of the fields is part of the table's
// format. Rows that stop after the exit codes get the defaults of the last two fields.
struct check_case {
  const char *name;
  // A plain function pointer: lambdas convert to it as long as they capture nothing. It is called
  // after clean_show, with the folder as its argument.
  void (*change)(const std::string &dir);
  const char *id;        // the finding it must produce; nullptr: no finding of `absent`
  const char *severity;  // "error" or "warning"
  // Exit codes expected of plain validate, validate --strict and scan -o. In this table plain
  // validate gives 0 on every row and --strict gives 1 exactly on the rows whose severity is
  // "error". For scan, 3 is the refusal by the checks and 2 a failure that the test compares by
  // code alone.
  int validate, strict, scan;
  const char *absent = nullptr;  // an id that must not be found
  // Further arguments, added to all four runs of the case.
  std::vector<std::string> extra = {};
};

// A row without an id must name an absent id, or nothing shows which finding it guards against.
// Its severity is "" and not nullptr, since the test builds a std::string from it. A row with scan
// 3 needs an id, because the refusal message is searched for it.
const check_case CASES[] = {
    {"the sample show", [](const std::string &) {}, nullptr, "", 0, 0, 0, "artwork-format"},
    {"no episodes",
     [](const std::string &d) {
       // The audio files go and the sidecars stay, so the case also shows that a sidecar alone
       // does not make an episode.
       for (const char *m : {THEME, RAIN, WALK}) std::remove((d + "/" + m).c_str());
     },
     "no-episodes", "error", 0, 1, 3},
    {"random bytes as .mp3",
     [](const std::string &d) {
       std::string noise;
       // The noise is computed, so each run of the test gets the same bytes. The remainder is at
       // most 250, so the byte 0xFF, with which an MPEG audio frame header starts, never occurs
       // and no frame can be found by chance.
       for (int i = 0; i < 4000; ++i) noise += static_cast<char>((i * 7919 + 13) % 251);
       write_file(d + "/noise.mp3", noise);
     },
     "episode-unmeasured", "error", 0, 1, 3},
    {"an empty .mp3", [](const std::string &d) { write_file(d + "/silence.mp3", ""); }, "episode-unmeasured", "error",
     0, 1, 3},
    {"language French", [](const std::string &d) { set_show(d, "language", "\"French\""); }, "language-tag", "error", 0,
     1, 3},
    {"language en_US", [](const std::string &d) { set_show(d, "language", "\"en_US\""); }, "language-tag", "error", 0,
     1, 3},
    {"language xx", [](const std::string &d) { set_show(d, "language", "\"xx\""); }, "language-tag", "error", 0, 1, 3},
    {"language pt-BR", [](const std::string &d) { set_show(d, "language", "\"pt-BR\""); }, nullptr, "", 0, 0, 0,
     "language-tag"},
    {"category Best Podcasts Ever", [](const std::string &d) { set_show(d, "category", "\"Best Podcasts Ever\""); },
     "category-unknown", "error", 0, 1, 3},
    {"category Arts > Football", [](const std::string &d) { set_show(d, "category", "\"Arts > Football\""); },
     "subcategory-unknown", "error", 0, 1, 3},
    {"category Arts > Books", [](const std::string &d) { set_show(d, "category", "\"Arts > Books\""); }, nullptr, "", 0,
     0, 0, "subcategory-unknown"},
    {"category tv & film", [](const std::string &d) { set_show(d, "category", "\"tv & film\""); }, "category-unknown",
     "error", 0, 1, 3},
    {"explicit yes", [](const std::string &d) { set_show(d, "explicit", "\"yes\""); }, "explicit-value", "error", 0, 1,
     3},
    {"episode title blank", [](const std::string &d) { set_walk(d, R"("title":" ")"); }, "title-blank", "error", 0, 1,
     3},
    {"episode title of 300 characters",
     [](const std::string &d) { set_walk(d, "\"title\":\"" + std::string(300, 'w') + "\""); }, "title-long", "warning",
     0, 0, 0},
    {"duplicate titles", [](const std::string &d) { set_walk(d, R"("title":"Rain on the Roof")"); }, "duplicate-title",
     "warning", 0, 0, 0},
    {"duplicate GUIDs", [](const std::string &d) { set_walk(d, R"("guid":"field-notes-002")"); }, "duplicate-guid",
     "error", 0, 1, 2},
    {"enclosure over http elsewhere",
     [](const std::string &d) { set_walk(d, R"("url":"http://cdn.tarnwick.test/walk.mp3")"); }, "url-not-https",
     "warning", 0, 0, 0},
    {"enclosure outside the base URL",
     [](const std::string &d) { set_walk(d, R"("url":"https://cdn.tarnwick.test/walk.mp3")"); }, "url-outside-base",
     "warning", 0, 0, 0},
    {"enclosure with a raw quote",
     [](const std::string &d) { set_walk(d, R"("url":"https://podcasts.tarnwick.test/demo/a\"b.mp3")"); },
     "url-bad-char", "error", 0, 1, 3},
    {"enclosure with a doubled slash",
     [](const std::string &d) { set_walk(d, R"("url":"https://podcasts.tarnwick.test/demo//walk.mp3")"); },
     "url-double-slash", "warning", 0, 0, 0},
    {"enclosure not absolute", [](const std::string &d) { set_walk(d, R"("url":"walk.mp3")"); }, "url-not-absolute",
     "error", 0, 1, 3},
    {"a control character in a title", [](const std::string &d) { set_walk(d, R"("title":"Night\u0001Walk")"); },
     "text-encoding", "warning", 0, 0, 0},
    {"a future date published",
     [](const std::string &d) { set_walk(d, R"("pubDate":"2099-01-01","guid":"field-notes-003")"); },
     "date-future",
     "warning",
     0,
     0,
     0,
     nullptr,
     {"--include-future"}},
    {"a date from the modification time",
     [](const std::string &d) { write_file(d + "/" + stem_of(WALK) + ".json", R"({"guid":"field-notes-003"})"); },
     "date-from-mtime", "warning", 0, 0, 0},
    {"artwork as .gif", [](const std::string &d) { set_show(d, "artwork", "\"https://img.tarnwick.test/c.gif\""); },
     "artwork-format", "warning", 0, 0, 0},
    {"artwork file that is no JPEG", [](const std::string &d) { write_file(d + "/cover.jpg", "GIF89a not a jpeg"); },
     "artwork-format", "error", 0, 1, 3},
    {"artwork not in the folder", [](const std::string &d) { std::remove((d + "/cover.jpg").c_str()); },
     "artwork-not-found", "warning", 0, 0, 0},
    {"artwork on an example domain",
     [](const std::string &d) { set_show(d, "artwork", "\"https://media.example.org/demo/art/show.jpg\""); },
     "url-example-domain", "warning", 0, 0, 0},
    {"description still the scan's",
     [](const std::string &d) { set_show(d, "description", "\"Personal audio playlist\""); }, "show-default", "warning",
     0, 0, 0},
    {"no artwork at all",
     [](const std::string &d) {
       set_show(d, "artwork", "");
       std::remove((d + "/cover.jpg").c_str());  // else the folder's cover is the show's artwork
       // clean_show pointed the images of these two episodes at cover.jpg. Their sidecars are
       // written anew with just a date and a GUID, so that no episode image is left to stand in
       // for the show's.
       write_file(d + "/" + stem_of(RAIN) + ".json", R"({"pubDate":"2026-05-11","guid":"field-notes-002"})");
       write_file(d + "/" + stem_of(THEME) + ".json", R"({"pubDate":"2026-05-04","guid":"field-notes-001"})");
     },
     "artwork-missing", "error", 0, 1, 2},
    {"show art of 600 pixels", [](const std::string &d) { copy_art(d, "art_600.jpg", "cover.jpg"); }, "artwork-size",
     "error", 0, 1, 3},
    {"show art of 3200 pixels", [](const std::string &d) { show_art(d, "art_3200.png", "big.png"); }, "artwork-size",
     "error", 0, 1, 3},
    {"show art not square", [](const std::string &d) { show_art(d, "art_wide.jpg", "wide.jpg"); }, "artwork-not-square",
     "error", 0, 1, 3},
    {"show art in grayscale JPEG", [](const std::string &d) { copy_art(d, "art_gray.jpg", "cover.jpg"); },
     "artwork-colour", "error", 0, 1, 3},
    {"show art in grayscale PNG", [](const std::string &d) { show_art(d, "art_gray.png", "gray.png"); },
     "artwork-colour", "error", 0, 1, 3},
    {"show art as a 1400 pixel PNG", [](const std::string &d) { show_art(d, "art_1400.png", "show.png"); }, nullptr, "",
     0, 0, 0, "artwork-size"},
    {"show art over 512 kB",
     [](const std::string &d) {
       // Zero bytes after the end of the image raise the file over the limit while its header, and
       // so its 1400x1400 size, stays as it was. The finding can then come from the byte count
       // alone.
       write_file(d + "/cover.jpg", read_file(data("art_1400.jpg")) + std::string(600000, '\0'));
     },
     "artwork-bytes", "warning", 0, 0, 0},
    {"a PNG named .jpg", [](const std::string &d) { copy_art(d, "art_1400.png", "cover.jpg"); }, "artwork-extension",
     "warning", 0, 0, 0},
    {"an episode image not square",
     [](const std::string &d) {
       copy_art(d, "art_wide.jpg", "wide.jpg");
       // The same picture is an error as show art in the case above and a warning as an episode
       // image here.
       set_walk(d, "\"thumbnail\":\"" + HOST + "/wide.jpg\"");
     },
     "artwork-not-square", "warning", 0, 0, 0},
    {"show art elsewhere", [](const std::string &d) { set_show(d, "artwork", "\"https://img.tarnwick.test/s.jpg\""); },
     "artwork-remote", "warning", 0, 0, 0},
    {"a serial show without episode numbers", [](const std::string &d) { set_show(d, "type", "\"serial\""); },
     "serial-without-numbers", "error", 0, 1, 3},
    {"a serial show with every episode numbered",
     [](const std::string &d) {
       set_show(d, "type", "\"serial\"");
       int n = 0;
       for (const char *media : {THEME, RAIN, WALK}) {
         const std::string side = d + "/" + stem_of(media) + ".json";
         // The new member goes in front by writing a fresh opening brace and dropping the old one
         // with substr(1): {"guid":"a"} becomes {"episode":1,"guid":"a"}. This needs each sidecar
         // to exist, to start with its brace and to have a member already, or the comma would be
         // left dangling.
         write_file(side, "{\"episode\":" + std::to_string(++n) + "," + read_file(side).substr(1));
       }
     },
     nullptr, "", 0, 0, 0, "serial-without-numbers"},
    {"an owner email that is no address",
     [](const std::string &d) { set_show(d, "owner_email", "\"ann at tarnwick.test\""); }, "owner-email", "error", 0, 1,
     3},
    {"a locked feed without an owner", [](const std::string &d) { set_show(d, "locked", "true"); },
     "locked-without-owner", "error", 0, 1, 3},
    {"a locked feed with its owner",
     [](const std::string &d) { set_show(d, "locked", "true,\"owner_email\":\"ann@tarnwick.test\""); }, nullptr, "", 0,
     0, 0, "locked-without-owner"},
};

// The start of a finding in the JSON output, left open after the severity. Finding it proves that
// the id and the severity belong to the same object, whatever message follows.
std::string finding_of(const std::string &id, const std::string &severity) {
  return "{\"id\":\"" + id + "\",\"severity\":\"" + severity + "\"";
}

}  // namespace

// Each row runs the program four times on its own folder: plain JSON for the rules, strict JSON
// for the findings, strict text for the listing, and scan -o for the refusal or the written feed.
// SCOPED_TRACE puts the row's name into the failure messages.
TEST(CliChecks, EachCaseGivesItsFindingAndExitCodes) {
  for (const check_case &c : CASES) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so that one row's change and feed cannot reach the next.
    temp_dir root;
    const std::string dir = copy_examples(root, metadata::full), feed = root / "feed.xml";
    // The order matters: clean_show rewrites podcast.json, cover.jpg and two sidecars, and would
    // undo a change made before it.
    clean_show(dir);
    c.change(dir);
    std::vector<std::string> common{dir, "--base-url", HOST};
    common.insert(common.end(), c.extra.begin(), c.extra.end());
    // Takes the command and its options by value and appends the folder, the base URL and the
    // row's extra arguments, so the four runs differ just in their head.
    const auto with = [&](std::vector<std::string> head) {
      head.insert(head.end(), common.begin(), common.end());
      return head;
    };
    const result plain = run(with({"validate", "--json"}));
    // This output has to begin with {"rules":, then the plain JSON without its last character,
    // then the findings array. The rfind from position 0 can match only at the start, so it tests
    // a prefix.
    const result strict = run(with({"validate", "--strict", "--json"}));
    const result text = run(with({"validate", "--strict"}));
    const result scan = run(with({"scan", "-o", feed}));
    EXPECT_EQ(plain.code, c.validate) << plain.err;
    EXPECT_EQ(strict.code, c.strict) << strict.out << strict.err;
    EXPECT_EQ(text.code, c.strict);
    EXPECT_EQ(scan.code, c.scan) << scan.err;
    // The rules are the library's, as plain validate reports them.
    ASSERT_EQ(strict.out.rfind("{\"rules\":" + plain.out.substr(0, plain.out.size() - 1) + ",\"findings\":[", 0), 0u)
        << strict.out;
    if (c.id) {
      EXPECT_NE(strict.out.find(finding_of(c.id, c.severity)), std::string::npos) << strict.out;
      // In the text listing the severity is followed by at least one space, and the id stands
      // between double spaces, so an id that is part of a longer one does not match.
      EXPECT_NE(text.out.find(std::string(c.severity) + " "), std::string::npos);
      EXPECT_NE(text.out.find("  " + std::string(c.id) + "  "), std::string::npos) << text.out;
    }
    // Searched by id alone, so the finding must be missing at either severity.
    if (c.absent) {
      EXPECT_EQ(strict.out.find("\"id\":\"" + std::string(c.absent) + "\""), std::string::npos);
    }
    // Rows that expect a pass or a warning must be free of errors altogether. A row that expects
    // an error may bring others with it, which is not checked.
    if (!c.id || std::string(c.severity) == "warning") {
      EXPECT_EQ(strict.out.find("\"severity\":\"error\""), std::string::npos) << strict.out;
    }
    // A refusal must name the feed, list the finding on stderr and leave no file behind. The
    // feed's path is new for each row, so a file there could only come from this scan.
    if (c.scan == 3) {
      EXPECT_NE(scan.err.find("podcastfeed: not writing " + feed + ": the checks found"), std::string::npos)
          << scan.err;
      EXPECT_NE(scan.err.find("  " + std::string(c.id) + "  "), std::string::npos) << scan.err;
      EXPECT_FALSE(std::ifstream(feed).good()) << "a refused feed was written";
    }
    if (c.scan == 0) {
      EXPECT_TRUE(std::ifstream(feed).good());
    }
  }
}

TEST(CliChecks, StrictListsFindingsAndCountsThem) {
  temp_dir root;
  const std::string dir = copy_examples(root, metadata::full);
  clean_show(dir);
  set_show(dir, "language", "\"French\"");
  // 256 characters is one over the limit of 255 that the message names, the shortest title that is
  // too long.
  set_walk(dir, "\"title\":\"" + std::string(256, 'x') + "\"");
  const result r = run({"validate", "--strict", dir, "--base-url", HOST});
  EXPECT_EQ(r.code, 1);
  const std::vector<std::string> rows = lines(r.out);
  // Rows 0 to 20 are the 21 rules, row 21 is blank, 22 and 23 are the two findings with the error
  // first, and 24 is the count. The fatal assertion keeps the indexing below within the vector.
  ASSERT_GE(rows.size(), 25u) << r.out;
  EXPECT_EQ(rows[0], "ok    xml_generated      ok");
  EXPECT_EQ(rows[21], "");
  EXPECT_EQ(rows[22],
            "error    language-tag  language \"French\" is not a language tag; set \"language\" in podcast.json to "
            "an ISO 639-1 code, with a region if wanted, such as \"fr\", \"en-US\" or \"pt-BR\"  (channel)");
  EXPECT_EQ(rows[23], "warning  title-long    title of 256 characters; directories cut at 255  (episode 2 (" +
                          std::string(WALK) + "))");
  EXPECT_EQ(rows[24], "checks: 1 error, 1 warning");
  // Without the language, only the warning is left: it fails --strict=warnings alone.
  set_show(dir, "language", "\"fr-FR\"");
  EXPECT_EQ(run({"validate", "--strict", dir, "--base-url", HOST}).code, 0);
  EXPECT_EQ(run({"validate", "--strict=warnings", dir, "--base-url", HOST}).code, 1);
  // An unknown value of --strict, and --strict given to scan, end with 2, apart from the 1 that
  // means the checks failed.
  EXPECT_EQ(run({"validate", "--strict=all", dir, "--base-url", HOST}).code, 2);
  EXPECT_EQ(run({"scan", "--strict", dir, "--base-url", HOST}).code, 2);
}

TEST(CliChecks, ScanRefusesErrorsUnlessForcedAndTheSummaryCountsThem) {
  temp_dir root;
  const std::string dir = copy_examples(root, metadata::full), feed = root / "feed.xml";
  clean_show(dir);
  const result clean = run({"scan", dir, "--base-url", HOST, "-o", feed});
  ASSERT_EQ(clean.code, 0) << clean.err;
  EXPECT_EQ(clean.err,
            "podcastfeed: 3 episodes, 80.7 kB, audio feed, 21/21 rules passed (checks: 0 errors, 0 "
            "warnings)\npodcastfeed: wrote " +
                feed + "\n");
  // The bytes of the good feed, kept to tell whether the next two scans wrote over it.
  const std::string before = read_file(feed);
  // One error and one warning together: the refusal below counts and lists just the error, while
  // the summary of the forced run counts both.
  set_show(dir, "explicit", "\"clean\"");
  set_walk(dir, R"("title":"Rain on the Roof")");
  const result refused = run({"scan", dir, "--base-url", HOST, "-o", feed});
  EXPECT_EQ(refused.code, 3);
  EXPECT_EQ(refused.err,
            "podcastfeed: not writing " + feed +
                ": the checks found 1 error, which directories reject:\n"
                "  error    explicit-value  explicit is \"clean\"; directories take only true or false: set "
                "\"explicit\" in podcast.json to true or false  (channel)\n"
                "podcastfeed: fix them, or --force writes the feed anyway\n");
  // A refused scan must leave the feed from the earlier run as it was, not empty or half written.
  EXPECT_EQ(read_file(feed), before);
  const result forced = run({"scan", dir, "--base-url", HOST, "-o", feed, "--force"});
  EXPECT_EQ(forced.code, 0) << forced.err;
  // The new explicit value and title change the feed, so different bytes show that --force did
  // write it.
  EXPECT_NE(read_file(feed), before);
  EXPECT_NE(forced.err.find("21/21 rules passed (checks: 1 error, 1 warning; validate --strict lists them), 1 "
                            "warning\n"),
            std::string::npos)
      << forced.err;
}

namespace {

// A show of 2100 episodes, more than two runs of the checks on threads, with
// findings of many kinds spread over all of them; with `shared_ids`, some
// share a GUID or an enclosure URL too, which scan refuses.
std::string many_episodes(const temp_dir &root, bool shared_ids) {
  // Runs of episodes are of at least 1024: three runs on -j 8. Each file is
  // the first 1.5 s of a test MP3, so that the folder stays small.
  const std::string dir = root / "show", media = read_file(data("mpeg2_22k.mp3")).substr(0, 12288);
  // EXPECT rather than ASSERT, since a fatal assertion needs a function returning void and this
  // one returns the path.
  EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
  set_show(dir, "", "");  // its artwork in the folder: the episodes' remote one is said by them
  write_file(dir + "/cover.jpg", read_file(data("art_1400.jpg")));
  for (int i = 1; i <= 2100; ++i) {
    char stem[16];
    // Padding to four digits makes the order by name the order by number, from ep0001 to ep2100.
    std::snprintf(stem, sizeof stem, "ep%04d", i);
    const std::string base = dir + "/" + stem;
    // Empty for 500, 1000, 1500 and 2000: four files, at least one in each stretch of 1024
    // episodes.
    write_file(base + ".mp3", i % 500 == 0 ? "" : media);  // a few that the probe cannot measure
    std::string members;
    const auto add = [&members](const std::string &m) { members += (members.empty() ? "" : ",") + m; };
    if (i % 7 == 0) add(R"("title":"The same title")");
    // Multiples of 11 and of 13 overlap at multiples of 143, and there this member comes first and
    // counts. Of the 161 multiples of 13 up to 2100, 14 are such overlaps, which leaves 147
    // episodes with the example.com image.
    if (i % 11 == 0) add(R"("thumbnail":"https://cdn.tarnwick.test/art.png")");
    if (i % 13 == 0) add(R"("thumbnail":"https://example.com/art.jpg")");  // the first one given counts
    if (shared_ids && i % 17 == 0) add(R"("url":"http://insecure.tarnwick.test/same.mp3")");
    if (shared_ids && i % 19 == 0) add(R"("guid":"one-guid")");
    // An episode that no divisor picks gets no sidecar at all, so the show mixes episodes with and
    // without one.
    if (!members.empty()) write_file(base + ".json", "{" + members + "}");
  }
  return dir;
}

}  // namespace

// A feed of many episodes is checked in runs on threads: the findings, their
// order and what is said once or counted over the whole feed are those of
// one thread, whichever run each episode falls in.
TEST(CliChecks, ManyEpisodesAreCheckedOnThreadsAsOnOne) {
  temp_dir root;
  const std::string dir = many_episodes(root, true);
  // --no-cache keeps the second run from reusing what the first one measured, so both do the full
  // work.
  const std::vector<std::string> args = {"validate", "--strict", "--json", dir, "--base-url", HOST, "--no-cache"};
  std::vector<std::string> one = args, many = args;
  one.insert(one.end(), {"-j", "1"});
  many.insert(many.end(), {"-j", "8"});
  const result serial = run(one), threaded = run(many);
  EXPECT_EQ(serial.code, 1);
  EXPECT_EQ(threaded.code, serial.code);
  // Equal to the byte, so the order of the findings and their wording are compared along with
  // their number.
  EXPECT_EQ(threaded.out, serial.out);
  // What the comparison covers: findings of every kind above, one remote
  // artwork said once, a host counted over the feed, the probe's reasons.
  const auto count = [&serial](const std::string &what) {
    // Counts occurrences by searching again one past each hit. The ids are passed with their
    // quotes, so an id that merely begins the same way is not counted.
    std::size_t n = 0;
    for (std::size_t at = serial.out.find(what); at != std::string::npos; at = serial.out.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("\"artwork-remote\""), 1u);
  EXPECT_EQ(count("\"url-example-domain\""), 1u);
  EXPECT_EQ(count("(147 URLs in all)"), 1u);
  // The first holder of a value is not reported, just those after it. Titles repeat at 2100/7 =
  // 300 episodes, giving 299; GUIDs at 2100/19 = 110, giving 109; URLs at 2100/17 = 123, giving
  // 122.
  EXPECT_EQ(count("\"duplicate-title\""), 299u);
  EXPECT_EQ(count("\"duplicate-guid\""), 109u);
  EXPECT_EQ(count("\"duplicate-url\""), 122u);
  EXPECT_EQ(count("\"episode-unmeasured\""), 4u);
  // One reason for each of the four empty files, so the probe's words survive the threads too.
  EXPECT_EQ(count("(podcastfeed probe: "), 4u);
}

// scan's summary counts the checks without keeping their findings: its
// numbers are those validate --strict lists, on one thread and in runs on
// threads, where each run may find the remote artwork said once in all.
TEST(CliChecks, TheSummaryCountsWhatValidateStrictLists) {
  temp_dir root;
  const std::string dir = many_episodes(root, false);
  for (const char *jobs : {"1", "8"}) {
    const result listed = run({"validate", "--strict", "--json", dir, "--base-url", HOST, "--no-cache", "-j", jobs});
    // No -o here: the scan ends with 0 although the four empty files are errors to the checks.
    const result scanned = run({"scan", dir, "--base-url", HOST, "--no-cache", "-j", jobs});
    ASSERT_EQ(scanned.code, 0) << scanned.err;
    const auto count = [&listed](const std::string &what) {
      std::size_t n = 0;
      for (std::size_t at = listed.out.find(what); at != std::string::npos; at = listed.out.find(what, at + 1)) ++n;
      // Returned as text because it is pasted into the expected summary, which is why the
      // comparison below is with "1".
      return std::to_string(n);
    };
    ASSERT_EQ(count("\"artwork-remote\""), "1");
    // The plural words are fixed, which fits as long as neither count is 1. The four unmeasured
    // files and the 299 repeated titles keep both well above that.
    const std::string counts = "(checks: " + count("\"severity\":\"error\"") + " errors, " +
                               count("\"severity\":\"warning\"") + " warnings; validate --strict lists them)";
    EXPECT_NE(scanned.err.find(counts), std::string::npos) << jobs << ": " << counts << "\n" << scanned.err;
  }
}
