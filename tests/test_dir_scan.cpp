// The directory scan and the sidecars: folders of real-encoder media copied
// under chosen names and times, with sidecars beside some of them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <string>
#include <thread>
#include <vector>

#include "channel.h"
#include "internal.h"
#include "lifecycle.h"
#include "name_list.h"
#include "probe_cache.h"
#include "sidecar.h"
#include "support.h"

namespace {

// 2026-06-01 10:00:00 UTC.
constexpr std::time_t JUNE_1 = 1780308000;

// Copies a test media file into `dir` as `name`, modified at `mtime`.
std::string put_media(const temp_dir &dir, const std::string &name, const char *source, std::time_t mtime = JUNE_1) {
  const std::string path = dir / name;
  write_file(path, read_file(data(source)));
  // Access and modification time both get whole seconds with zero nanoseconds, so the scan tests
  // can rely on exact pubDate texts and on two files being equally old. The check is an EXPECT
  // because a gtest ASSERT returns void and cannot be used in a function that returns a value.
  const timespec times[2] = {{mtime, 0}, {mtime, 0}};
  EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  return path;
}

// A null result becomes a visible text, since building a std::string from a null pointer is
// undefined. It also keeps a refused index or name distinct from a field that is merely empty.
std::string field(int i, const char *name) {
  const char *v = feed_episode_field(i, name);
  return v ? v : "<null>";
}

int scan(const std::string &dir, const char *config = nullptr) { return feed_episode_scan(dir.c_str(), config); }

}  // namespace

// ---------------------------------------------------------------------------
// Sidecars.

TEST(Sidecar, WriteNormalisesAndReadsBack) {
  temp_dir dir;
  const std::string media = dir / "a.mp3";
  // A stale message is planted before the call, so the empty text checked afterwards proves that
  // success clears the error and not just that none was ever set. Other tests here use the same
  // device.
  set_err("older");
  ASSERT_EQ(feed_sidecar_write(media.c_str(), R"({ "thumbnail" : "t.jpg", "n" : 1.50, "k" : [1, 2], "n" : "dup" })"),
            0);
  EXPECT_STREQ(feed_last_error(), "");
  // Normalising drops the whitespace between tokens and shortens 1.50 to 1.5, but keeps the member
  // order and both members named "n": duplicates are neither merged nor refused.
  const std::string stored = R"({"thumbnail":"t.jpg","n":1.5,"k":[1,2],"n":"dup"})";
  EXPECT_EQ(read_file(dir / "a.json"), stored);
  // The media file was never created, so this also shows that a sidecar can be written for a path
  // that does not exist, and that no temporary file stays behind.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.json"});
  set_err("older");
  EXPECT_STREQ(feed_sidecar_read(media.c_str()), stored.c_str());
  EXPECT_STREQ(feed_last_error(), "");
  // ep.m4a shares the sidecar of ep.mp3. The extension is the file name's:
  // a name without one under a dotted directory keeps its sidecar beside
  // it, and so does a name whose only '.' is its first character.
  EXPECT_STREQ(feed_sidecar_read((dir / "a.m4a").c_str()), stored.c_str());
  // The last '.' of this path lies in the directory name. Cutting there would produce
  // "season.json" beside the directory, which the listing of the parent below would reveal.
  ASSERT_EQ(mkdir((dir / "season.2").c_str(), 0755), 0);
  ASSERT_EQ(feed_sidecar_write((dir / "season.2/ep").c_str(), "{}"), 0);
  EXPECT_EQ(read_file(dir / "season.2/ep.json"), "{}");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.json", "season.2"}));
  // Treating ".hidden" as all extension would leave an empty stem and a sidecar named ".json". The
  // leading dot belongs to the name, so the suffix is appended.
  ASSERT_EQ(feed_sidecar_write((dir / "season.2/.hidden").c_str(), "{}"), 0);
  EXPECT_EQ(read_file(dir / "season.2/.hidden.json"), "{}");
}

TEST(Sidecar, WriteFailures) {
  temp_dir dir;
  const std::string media = dir / "a.mp3";
  struct Case {
    const char *path, *json, *want;
  };
  // Null and empty arguments share one message, for the path and for the JSON. An array is valid
  // JSON but no object, and the trailing comma makes the last text invalid, yet both are refused
  // with the same words.
  const Case cases[] = {
      {nullptr, "{}", "feed_sidecar_write: NULL args"},
      {"", "{}", "feed_sidecar_write: NULL args"},
      {media.c_str(), nullptr, "feed_sidecar_write: NULL args"},
      {media.c_str(), "", "feed_sidecar_write: NULL args"},
      {media.c_str(), "[1]", "feed_sidecar_write: meta_json is not a JSON object"},
      {media.c_str(), "{\"a\":1,}", "feed_sidecar_write: meta_json is not a JSON object"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(feed_sidecar_write(c.path, c.json), -1);
    EXPECT_STREQ(feed_last_error(), c.want);
  }
  // All the refusals above come before anything is created, so the directory is still empty.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
  // The parent folders are not created on demand. The message names the sidecar path, with .json
  // in place of .mp3, followed by the system's text for the error.
  const std::string missing = dir / "no/such/b.mp3";
  EXPECT_EQ(feed_sidecar_write(missing.c_str(), "{}"), -1);
  EXPECT_EQ(std::string(feed_last_error()),
            "feed_sidecar_write: cannot write " + dir.path() + "/no/such/b.json: No such file or directory");
  // The path is 1 + 3070 + 4 = 3075 bytes long. Reader and writer both refuse it, each under its
  // own name; the reader still returns an empty string and not null, so only the error text tells
  // this apart from an absent sidecar.
  const std::string long_path = std::string(1, '/').append(3070, 'x').append(".mp3");
  EXPECT_EQ(feed_sidecar_write(long_path.c_str(), "{}"), -1);
  EXPECT_STREQ(feed_last_error(), "feed_sidecar_write: path too long");
  EXPECT_STREQ(feed_sidecar_read(long_path.c_str()), "");
  EXPECT_STREQ(feed_last_error(), "feed_sidecar_read: path too long");
}

// A write that fails part way leaves the sidecar it would replace as it was.
TEST(Sidecar, FailedWriteKeepsTheOldSidecar) {
  temp_dir dir;
  const std::string media = dir / "a.mp3", side = dir / "a.json";
  write_file(side, R"({"author":"old"})");
  // chmod is not subject to the umask, so the old sidecar has exactly mode 0640 whatever the
  // environment, and the check at the end of the test has a known value to compare.
  chmod(side.c_str(), 0640);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Writing past the file size limit raises SIGXFSZ, whose default action kills the process. With
  // the signal ignored the write comes back short or fails, which is the path under test.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. Keeping the hard limit is what lets an unprivileged process
  // raise the soft one again afterwards.
  const rlimit small{100, old.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The JSON is 11 + 200 + 2 = 213 bytes, well over the limit of 100. The result is stored and not
  // asserted here, because an early return would leave the limit and the ignored signal in force
  // for the rest of the process.
  const int rc = feed_sidecar_write(media.c_str(), ("{\"author\":\"" + std::string(200, 'n') + "\"}").c_str());
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(rc, -1);
  EXPECT_STREQ(feed_last_error(), "feed_sidecar_write: short write");
  EXPECT_EQ(read_file(side), R"({"author":"old"})");
  // The partly written text must not survive under another name either: the old sidecar is the
  // only entry left.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.json"});
  // A successful replace keeps the permission bits.
  ASSERT_EQ(feed_sidecar_write(media.c_str(), R"({"author":"new"})"), 0);
  struct stat st = {};
  ASSERT_EQ(stat(side.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(Sidecar, ReadSizesAndAbsence) {
  temp_dir dir;
  const std::string media = dir / "a.mp3", side = dir / "a.json";
  EXPECT_STREQ(feed_sidecar_read(nullptr), "");
  EXPECT_STREQ(feed_last_error(), "feed_sidecar_read: NULL path");
  set_err("older");
  EXPECT_STREQ(feed_sidecar_read(media.c_str()), "");  // no sidecar: no failure
  EXPECT_STREQ(feed_last_error(), "older");
  // The reader takes 1 to 65535 bytes. It does not parse, so a run of 'x' will do: 65535 come back
  // whole, 65536 give "bad size", and so does an empty file, although an absent one is no error.
  write_file(side, std::string(65535, 'x'));
  EXPECT_EQ(std::string(feed_sidecar_read(media.c_str())), std::string(65535, 'x'));
  write_file(side, std::string(65536, 'x'));
  EXPECT_STREQ(feed_sidecar_read(media.c_str()), "");
  EXPECT_STREQ(feed_last_error(), "feed_sidecar_read: bad size");
  write_file(side, "");
  EXPECT_STREQ(feed_sidecar_read(media.c_str()), "");
  EXPECT_STREQ(feed_last_error(), "feed_sidecar_read: bad size");
  // The explicit length of 5 is needed, as the string constructor would otherwise stop at the NUL
  // itself and the file would hold just "ab".
  write_file(side, std::string("ab\0cd", 5));  // a NUL ends the text
  EXPECT_STREQ(feed_sidecar_read(media.c_str()), "ab");
  // A FIFO in the sidecar's place is no sidecar, and nothing waits for a writer.
  ASSERT_EQ(unlink(side.c_str()), 0);
  ASSERT_EQ(mkfifo(side.c_str(), 0600), 0);
  set_err("older");
  EXPECT_STREQ(feed_sidecar_read(media.c_str()), "");
  EXPECT_STREQ(feed_last_error(), "older");
  // The loader gets its own check, since it is a separate entry point from feed_sidecar_read and
  // must not block on the FIFO either.
  char thumb[PF_IMAGE_CAP] = "", author[PF_AUTHOR_CAP] = "";
  EXPECT_EQ(sidecar_load(media.c_str(), thumb, author), -1);
  // The writer does not rename over it either: it writes into the FIFO, which
  // has no reader.
  EXPECT_EQ(feed_sidecar_write(media.c_str(), "{}"), -1);
  EXPECT_EQ(std::string(feed_last_error()), "feed_sidecar_write: cannot write " + side + ": No such device or address");
}

TEST(Sidecar, LoaderTakesNonEmptyTexts) {
  temp_dir dir;
  const std::string media = dir / "a.mp3", side = dir / "a.json";
  struct Case {
    std::string text;
    int rc;
    const char *thumb, *author;
  };
  // The return code tells whether the text was a JSON object, not whether it held anything useful:
  // an empty thumbnail and a numeric author are passed over and still give 0. Of two members with
  // the same name the first counts. An array, a truncated object and an empty file give -1.
  const Case cases[] = {
      {R"({"thumbnail":"","author":7})", 0, "", ""},
      {R"({"thumbnail":"t.jpg","author":"Ann","thumbnail":"second"})", 0, "t.jpg", "Ann"},
      {R"(["thumbnail"])", -1, "", ""},
      {R"({"thumbnail":)", -1, "", ""},
      {"", -1, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    write_file(side, c.text);
    char thumb[PF_IMAGE_CAP] = "", author[PF_AUTHOR_CAP] = "";
    // Unlike feed_sidecar_read, the loader leaves the last error alone on success and on failure,
    // so a bad sidecar does not show up as an error of its caller.
    set_err("untouched");
    EXPECT_EQ(sidecar_load(media.c_str(), thumb, author), c.rc);
    EXPECT_STREQ(thumb, c.thumb);
    EXPECT_STREQ(author, c.author);
    EXPECT_STREQ(feed_last_error(), "untouched");
  }
  // A thumbnail text too long for its buffer is cut to 2047 characters, and the load still
  // succeeds. This differs from media paths, which the scan leaves out when they do not fit.
  write_file(side, "{\"thumbnail\":\"" + std::string(3000, 't') + "\"}");
  char thumb[PF_IMAGE_CAP] = "", author[PF_AUTHOR_CAP] = "";
  EXPECT_EQ(sidecar_load(media.c_str(), thumb, author), 0);
  EXPECT_EQ(std::strlen(thumb), 2047u);
  // The quoted value alone is as long as the limit, and the 13 bytes of JSON around it push the
  // file over. The whole file is then refused, not cut.
  write_file(side, "{\"author\":\"" + std::string(PF_SIDECAR_LOAD_MAX, 'a') + "\"}");  // over 1 MiB
  EXPECT_EQ(sidecar_load(media.c_str(), thumb, author), -1);
}

// ---------------------------------------------------------------------------
// Directory scan.

// The listing's sort orders names as strcmp does, whether they differ
// within their first eight bytes or only after them, end inside them, or
// hold bytes above 0x7f; and so it does when it has no memory for its keys.
TEST(Scan, TheListingSortsAsStrcmpDoes) {
  // The "abcdefg" family surrounds the eight-byte boundary: one name ends at seven bytes, two have
  // exactly eight and differ in the last, and others differ only in the ninth. "same-prefix-a"
  // appears twice, so equal names must both survive the sort.
  const std::vector<std::string> names = {"ep0001.mp3",
                                          "ep0001.mp",
                                          "ep0001.mp3.json",
                                          "ep00",
                                          "ep000",
                                          "ep0001.m",
                                          "ep0001.l",
                                          "b",
                                          "a",
                                          "ab",
                                          "abcdefgh",
                                          "abcdefgh1",
                                          "abcdefgg",
                                          "abcdefghi",
                                          "\xc3\xa9t\xc3\xa9.mp3",
                                          "zzz",
                                          "Z",
                                          "0",
                                          "~x",
                                          "same-prefix-b",
                                          "same-prefix-a",
                                          "same-prefix-a",
                                          "abcdefg",
                                          "abcdefgha"};
  // The reference order comes from strcmp itself, which compares bytes as unsigned values: the
  // name starting with 0xc3 belongs after "~x" (0x7e), where a comparison of signed chars would
  // put it first.
  std::vector<std::string> want = names;
  std::sort(want.begin(), want.end(),
            [](const std::string &x, const std::string &y) { return std::strcmp(x.c_str(), y.c_str()) < 0; });
  for (const bool room : {true, false}) {
    SCOPED_TRACE(room ? "keys" : "no memory for keys");
    name_list list;
    for (const std::string &n : names) ASSERT_TRUE(list.add(n.c_str()));
    // The failure is armed only after every name has been added, so that it strikes an allocation
    // of the sort and not one made by add.
    if (!room) pf_alloc_fail_at = 1;  // the keys' allocation, the sort's first
    list.sort();
    EXPECT_EQ(pf_alloc_fail_at, 0);  // it was asked for
    // Cleared by hand as well, because the check above does not stop the test: a counter still
    // armed would make some later, unrelated allocation fail.
    pf_alloc_fail_at = 0;
    ASSERT_EQ(list.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(list[i], want[i]) << i;
  }
}

TEST(Scan, NameOrderAndAudioChannel) {
  temp_dir dir;
  const std::string show = dir / "my-road_trip";
  ASSERT_EQ(mkdir(show.c_str(), 0755), 0);
  // 'A' is 0x41 and 'b' is 0x62, so the .m4a file becomes episode 0 although it is created second.
  const std::string b = show + "/b.mp3", a = show + "/A.m4a";
  write_file(b, read_file(data("cbr128_44k.mp3")));
  write_file(a, read_file(data("aac_faststart.m4a")));
  write_file(show + "/c.txt", "x");
  ASSERT_EQ(mkdir((show + "/sub").c_str(), 0755), 0);
  // This entry has to vanish: the count of 2 after the scan shows that a successful scan replaces
  // the episode table and does not append to it.
  ASSERT_EQ(feed_episode_add(R"({"file":"/by/hand.mp3"})"), 0);
  set_err("older");
  // Both trailing slashes are dropped before names are joined on. The file fields checked below
  // hold a single '/', and the channel title still comes from the last folder name.
  ASSERT_EQ(scan(show + "//"), 0);
  EXPECT_STREQ(feed_last_error(), "");
  ASSERT_EQ(feed_episode_count(), 2);
  EXPECT_EQ(field(0, "file"), a);
  EXPECT_EQ(field(1, "file"), b);
  EXPECT_EQ(field(0, "title"), "A");
  EXPECT_EQ(field(0, "mime"), "audio/x-m4a");
  EXPECT_EQ(field(0, "duration_s"), "3");
  EXPECT_EQ(field(0, "codec"), "mp4a");
  EXPECT_EQ(field(0, "size"), "25526");
  EXPECT_EQ(field(1, "mime"), "audio/mpeg");
  EXPECT_EQ(field(1, "bitrate_kbps"), "128");
  EXPECT_EQ(field(1, "image"), "");
  EXPECT_STREQ(feed_channel_json(),
               (std::string(R"({"title":"My Road Trip","description":"Personal audio playlist","language":"en",)") +
                R"("author":"My Music","category":"Music","explicit":"false","artwork":")" + PF_DEFAULT_ARTWORK_URL +
                "\"}")
                   .c_str());
}

TEST(Scan, VideoFeedAndEntriesThatFailTheProbe) {
  temp_dir dir;
  put_media(dir, "a.mp3", "cbr128_44k.mp3");
  // The extension is matched without regard to case, and this single video among three files is
  // enough to give the whole feed the video description and category.
  put_media(dir, "x.MP4", "h264_aac.mp4");
  write_file(dir / "empty.mp3", "");
  ASSERT_EQ(scan(dir.path()), 0);
  EXPECT_STREQ(feed_last_error(), "");
  ASSERT_EQ(feed_episode_count(), 3);
  // A file the probe can make nothing of keeps its place in name order, with zero size and
  // duration and an empty codec, and the scan reports no error for it.
  EXPECT_EQ(field(1, "title"), "empty");
  EXPECT_EQ(field(1, "size"), "0");
  EXPECT_EQ(field(1, "duration_s"), "0");
  EXPECT_EQ(field(1, "codec"), "");
  EXPECT_EQ(field(2, "mime"), "video/mp4");
  EXPECT_EQ(field(2, "codec"), "mp4a");
  const std::string json = feed_channel_json();
  EXPECT_NE(json.find(R"("description":"Personal video playlist")"), std::string::npos);
  EXPECT_NE(json.find(R"("category":"TV & Film")"), std::string::npos);
}

// Only regular files, after symbolic links, become episodes and decide the
// kind of feed: a directory, FIFO or dangling link named like media is none.
TEST(Scan, OnlyRegularFilesAreEpisodes) {
  temp_dir dir;
  put_media(dir, "a.mp3", "cbr128_44k.mp3");
  // The link target is relative to the folder that holds the link, so b.mp3 resolves. It stays an
  // episode of its own under the link's path, with the size of the target.
  ASSERT_EQ(symlink("a.mp3", (dir / "b.mp3").c_str()), 0);
  // This directory is the only name here with a video extension. If names alone decided the kind
  // of feed, the description would turn into the video one.
  ASSERT_EQ(mkdir((dir / "extras.mp4").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((dir / "pipe.m4a").c_str(), 0600), 0);
  ASSERT_EQ(symlink("gone.mp3", (dir / "c.mp3").c_str()), 0);
  ASSERT_EQ(scan(dir.path()), 0);
  ASSERT_EQ(feed_episode_count(), 2);
  EXPECT_EQ(field(0, "file"), dir / "a.mp3");
  EXPECT_EQ(field(1, "file"), dir / "b.mp3");
  EXPECT_EQ(field(1, "size"), field(0, "size"));
  const std::string json = feed_channel_json();
  EXPECT_NE(json.find(R"("description":"Personal audio playlist")"), std::string::npos) << json;
}

// With skip_hidden, names starting with '.' take no slot and do not make a
// video feed; without it they are episodes like any other.
TEST(Scan, SkipHiddenLeavesHiddenNamesOutFirst) {
  temp_dir dir;
  put_media(dir, "ep1.mp3", "cbr128_44k.mp3");
  // The sole video is a hidden file. That ties the category to the filter: "Music" while hidden
  // names are skipped, "TV & Film" once they count.
  put_media(dir, "._clip.mp4", "h264_aac.mp4");
  put_media(dir, ".b.mp3", "cbr128_44k.mp3");
  ASSERT_EQ(scan(dir.path(), R"({"skip_hidden":true})"), 0) << feed_last_error();
  ASSERT_EQ(feed_episode_count(), 1);
  EXPECT_EQ(field(0, "file"), dir / "ep1.mp3");
  EXPECT_NE(std::string(feed_channel_json()).find(R"("category":"Music")"), std::string::npos);
  ASSERT_EQ(scan(dir.path(), R"({"skip_hidden":false})"), 0);
  EXPECT_EQ(feed_episode_count(), 3);
  EXPECT_NE(std::string(feed_channel_json()).find(R"("category":"TV & Film")"), std::string::npos);
}

// A media path longer than the record's file field is left out, not cut.
TEST(Scan, PathTooLongForTheRecordIsLeftOut) {
  temp_dir dir;
  std::string rel;  // folders of 200 bytes each (a name holds at most 255), to a path of over 800
  // Each pass adds one level of 200 bytes, plus a separator after the first, and creates it at
  // once, since mkdir makes only the last component of a path.
  while (dir.path().size() + rel.size() < 800) {
    rel += (rel.empty() ? "" : "/") + std::string(200, 'f');
    ASSERT_EQ(mkdir((dir / rel).c_str(), 0755), 0);
  }
  const std::string folder = dir / rel;
  // The two subtractions of 1 stand for the terminating NUL and for the '/' between folder and
  // name. The bound of 250 below keeps even the name that is one byte too long within the 255
  // bytes a file name may have.
  const std::size_t room = PF_FILE_CAP - 1 - folder.size() - 1;  // the longest name that fits
  ASSERT_LT(room, 250u);
  // With its four-byte extension the first name is exactly `room` bytes long and fills the field,
  // while the second is room + 1 and must be left out.
  put_media(dir, rel + "/" + std::string(room - 4, 'a') + ".mp3", "cbr128_44k.mp3");
  put_media(dir, rel + "/" + std::string(room - 3, 'b') + ".mp3", "cbr128_44k.mp3");
  ASSERT_EQ(scan(folder), 0) << feed_last_error();
  ASSERT_EQ(feed_episode_count(), 1);
  EXPECT_EQ(field(0, "file").size(), PF_FILE_CAP - 1);
  // A duration other than zero shows that the file was really opened and probed through its
  // full-length path.
  EXPECT_NE(field(0, "duration_s"), "0");
}

TEST(Scan, EmptyDirectory) {
  temp_dir dir;
  // An empty config text counts as no config, unlike "[]" or "{", which are refused. A folder
  // without media is a success too, and its feed falls back to the audio category and the default
  // artwork.
  ASSERT_EQ(scan(dir.path(), ""), 0);
  EXPECT_EQ(feed_episode_count(), 0);
  const std::string json = feed_channel_json();
  EXPECT_NE(json.find(R"("category":"Music")"), std::string::npos);
  EXPECT_NE(json.find(std::string("\"artwork\":\"") + PF_DEFAULT_ARTWORK_URL + "\""), std::string::npos);
}

TEST(Scan, EpisodeTitlesAreCleaned) {
  struct Case {
    const char *name, *title;
  };
  // Stripping works from the end and repeats. "Band - Live Set (LIVE) -" loses the dash, then the
  // tag, while the dash inside stays. "  Tabs\t- (Audio)(Audio) " loses both tags, the dash and
  // the outer whitespace. Tags are matched by case, so "(audio)" stays; "[with friends]" is kept
  // as part of the title, and a title may end up empty.
  const Case cases[] = {
      {"Artist - Song (Official Music Video) [a1B2c3D4e5F].mp4", "Artist - Song"},
      {"Band - Live Set (LIVE) -.mp3", "Band - Live Set"},
      {"Theme [PIANO COVER].m4a", "Theme"},
      {"Song [with friends].mp3", "Song [with friends]"},
      {"(Audio).mp3", ""},
      {"song (audio).mp3", "song (audio)"},
      {"Ep.1.mp3", "Ep.1"},
      {"  Tabs\t- (Audio)(Audio) .mp3", "Tabs"},
      {"x [].mp3", "x"},
      {"[abc].mp3", "[abc]"},
      {"a (Official Video)(Lyric Video)(Official Audio).mp3", "a"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case keeps the count at one. Empty files are enough, because the
    // title depends on the name alone.
    temp_dir dir;
    write_file(dir / c.name, "");
    ASSERT_EQ(scan(dir.path()), 0);
    ASSERT_EQ(feed_episode_count(), 1);
    EXPECT_EQ(field(0, "title"), c.title);
  }
}

TEST(Scan, ChannelTitleRules) {
  struct Case {
    const char *dir, *config, *title;
  };
  // '-' and '_' become spaces and a letter that follows a non-letter is raised, hence "2Nd Life";
  // capitals already there stay, as in "DJ". The folder names "all" and "video" have fixed titles,
  // matched by case, so "Video" is treated as any other. A playlist_name that is empty or no
  // string falls back to the folder name.
  const Case cases[] = {
      {"my-road_trip", nullptr, "My Road Trip"},
      {"2nd-life", nullptr, "2Nd Life"},
      {"DJ_mix", nullptr, "DJ Mix"},
      {"all", nullptr, "My Music"},
      {"video", nullptr, "My Music Videos"},
      {"Video", nullptr, "Video"},
      {"shows", R"({"playlist_name":"Named \"Show\""})", "Named \"Show\""},
      {"shows", R"({"playlist_name":""})", "Shows"},
      {"shows", R"({"playlist_name":7})", "Shows"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dir);
    temp_dir dir;
    const std::string path = dir / c.dir;
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    ASSERT_EQ(scan(path, c.config), 0);
    // The table is read directly here to pin the position as well: the title has to be the first
    // channel entry.
    ASSERT_GE(s_channel_n, 1);
    EXPECT_STREQ(s_channel[0].key, "title");
    EXPECT_STREQ(s_channel[0].value, c.title);
  }
  // "video" names the title only: the description follows the files.
  temp_dir dir;
  const std::string path = dir / "video";
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  write_file(path + "/a.mp3", "");
  ASSERT_EQ(scan(path), 0);
  EXPECT_STREQ(channel_value("description"), "Personal audio playlist");
}

TEST(Scan, UrlSettingsFromTheDirectory) {
  temp_dir dir;
  const std::string show = dir / "weekly";
  ASSERT_EQ(mkdir(show.c_str(), 0755), 0);
  write_file(show + "/ep 1.mp3", read_file(data("cbr128_44k.mp3")));
  ASSERT_EQ(scan(show + "/"), 0);
  // The folder's path without its first '/' serves twice, as the GUID prefix and as the tail of
  // the default base URL. In the URL the space of "ep 1.mp3" is escaped as %20, while the GUID
  // keeps it raw.
  const std::string rel = show.substr(1);  // no leading '/'
  EXPECT_STREQ(s_guid_prefix, rel.c_str());
  EXPECT_EQ(std::string(s_url_base), std::string(PF_DEFAULT_BASE_URL) + "/" + rel);
  EXPECT_STREQ(s_url_local_root, show.c_str());
  EXPECT_EQ(field(0, "url"), std::string(PF_DEFAULT_BASE_URL) + "/" + rel + "/ep%201.mp3");
  EXPECT_EQ(field(0, "guid"), rel + "/ep 1.mp3");

  // Configured values; an empty base_url counts as absent.
  ASSERT_EQ(scan(show, R"({"base_url":"https://cdn.example.net/w","local_root":"/srv"})"), 0);
  EXPECT_STREQ(s_url_base, "https://cdn.example.net/w");
  EXPECT_STREQ(s_url_local_root, "/srv");
  EXPECT_STREQ(s_guid_prefix, rel.c_str());
  // With this dist_root the default base URL still carries the folder's whole path.
  ASSERT_EQ(scan(show, R"({"base_url":"","dist_root":"/elsewhere/"})"), 0);
  EXPECT_EQ(std::string(s_url_base), std::string(PF_DEFAULT_BASE_URL) + "/" + rel);
}

// The feed written after a scan carries the URLs and GUIDs derived from it.
TEST(Scan, GeneratedItemsCarryDerivedUrls) {
  temp_dir dir;
  put_media(dir, "Show & Tell.mp3", "cbr128_44k.mp3");
  ASSERT_EQ(scan(dir.path(), R"({"base_url":"https://media.example.org/pod"})"), 0);
  const std::string doc = feed_generate();
  const std::string rel = dir.path().substr(1);
  // The same name is escaped in two ways: percent-encoding in the URL turns '&' into %26, whereas
  // the GUID is plain text that needs only XML escaping, giving &amp; with its spaces intact.
  EXPECT_NE(doc.find("<enclosure url=\"https://media.example.org/pod/Show%20%26%20Tell.mp3\" type=\"audio/mpeg\" "
                     "length=\"48483\" />"),
            std::string::npos);
  EXPECT_NE(doc.find("<guid isPermaLink=\"false\">" + rel + "/Show &amp; Tell.mp3</guid>"), std::string::npos);
  EXPECT_NE(doc.find("<pubDate>Mon, 01 Jun 2026 10:00:00 GMT</pubDate>"), std::string::npos);
  EXPECT_NE(doc.find("<itunes:duration>0:03</itunes:duration>"), std::string::npos);
  EXPECT_NE(doc.find("<link>https://media.example.org/pod</link>"), std::string::npos);
}

TEST(Scan, SidecarsGiveImagesAuthorsAndTheArtwork) {
  temp_dir dir;
  put_media(dir, "a.mp3", "cbr128_44k.mp3", JUNE_1);
  put_media(dir, "b.mp3", "cbr128_44k.mp3", JUNE_1 + 60);
  put_media(dir, "c.mp3", "cbr128_44k.mp3", JUNE_1 + 60);  // as new as b, later in name order
  put_media(dir, "d.mp3", "cbr128_44k.mp3", JUNE_1 + 3600);
  put_media(dir, "e.mp3", "cbr128_44k.mp3", 0);  // time 0 never wins
  write_file(dir / "a.json", R"({"thumbnail":"https://i.test/a.jpg","author":"Ann"})");
  write_file(dir / "b.json", R"({"thumbnail":"https://i.test/b.jpg"})");
  write_file(dir / "c.json", R"({"thumbnail":"https://i.test/c.jpg"})");
  write_file(dir / "d.json", R"({"author":"Dee"})");  // newest, but no thumbnail
  write_file(dir / "e.json", R"({"thumbnail":"https://i.test/e.jpg"})");
  ASSERT_EQ(scan(dir.path()), 0);
  ASSERT_EQ(feed_episode_count(), 5);
  EXPECT_EQ(field(0, "image"), "https://i.test/a.jpg");
  EXPECT_EQ(field(0, "author"), "Ann");
  EXPECT_EQ(field(3, "image"), "");
  EXPECT_EQ(field(3, "author"), "Dee");
  // The artwork is the thumbnail of the newest episode that has one. d is newest but has none, b
  // and c tie at 10:01, and the tie goes to the earlier name, so b is chosen. An episode without a
  // thumbnail does not fall back to another's image.
  EXPECT_STREQ(channel_value("artwork"), "https://i.test/b.jpg");
  EXPECT_EQ(field(1, "pubDate"), "Mon, 01 Jun 2026 10:01:00 GMT");
}

TEST(Scan, TableHoldsTheFirst4096MediaNames) {
  temp_dir dir;
  for (int i = 0; i < 5000; ++i) {
    char name[32];
    // The names are created from e4999 down to e0000, so keeping the first 4096 in creation order
    // would give the wrong set. Only a table filled after sorting ends at e4095.
    std::snprintf(name, sizeof name, "e%04d.mp3", 4999 - i);
    write_file(dir / name, "");
  }
  // This name sorts before all the others. If it took a slot before being rejected, the last
  // episode would be e4094. The 904 names beyond the table are dropped without an error.
  write_file(dir / "a.txt", "");
  ASSERT_EQ(scan(dir.path()), 0);
  EXPECT_STREQ(feed_last_error(), "");
  ASSERT_EQ(feed_episode_count(), 4096);
  EXPECT_EQ(field(0, "title"), "e0000");
  EXPECT_EQ(field(4095, "title"), "e4095");
}

TEST(Scan, OrderIsByteWise) {
  temp_dir dir;
  for (const char *n : {"ep9.mp3", "Ep10.mp3", "ep10.mp3", "Ep9.mp3", "_x.mp3", "\xc3\xa9t\xc3\xa9.mp3"})
    write_file(dir / n, "");
  ASSERT_EQ(scan(dir.path()), 0);
  std::string order;
  for (int i = 0; i < feed_episode_count(); ++i) order += field(i, "title") + " ";
  // The order follows byte values: 'E' 0x45, '_' 0x5f, 'e' 0x65, then 0xc3. Digits are compared
  // one at a time as well, so "10" comes before "9".
  EXPECT_EQ(order, "Ep10 Ep9 _x ep10 ep9 \xc3\xa9t\xc3\xa9 ");
}

TEST(Scan, FailuresLeaveTheTablesAlone) {
  temp_dir dir;
  ASSERT_EQ(feed_episode_add(R"({"file":"/by/hand.mp3"})"), 0);
  ASSERT_EQ(feed_channel_set("title", "Kept"), 0);
  struct Case {
    const char *dir, *config;
    std::string want;
  };
  const std::string missing = dir / "missing";
  // Without its trailing slashes this path has 1 + 2047 = 2048 bytes, one more than is accepted,
  // so removing the slashes cannot rescue it.
  const std::string too_long = std::string(1, '/').append(2047, 'd').append("///");
  const Case cases[] = {
      {nullptr, nullptr, "feed_episode_scan: NULL dir"},
      {"", nullptr, "feed_episode_scan: NULL dir"},
      {dir.path().c_str(), "[]", "feed_episode_scan: config_json is not an object"},
      {dir.path().c_str(), "{", "feed_episode_scan: config_json is not an object"},
      {missing.c_str(), nullptr, "feed_episode_scan: cannot open dir " + missing},
      {too_long.c_str(), nullptr, "feed_episode_scan: path too long"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(feed_episode_scan(c.dir, c.config), -1);
    EXPECT_EQ(std::string(feed_last_error()), c.want);
    // Each failure must leave both tables as they were, so the hand-made episode and title are
    // checked after every case and not just once at the end.
    EXPECT_EQ(feed_episode_count(), 1);
    EXPECT_STREQ(channel_value("title"), "Kept");
  }
  // A directory text of exactly 2047 bytes is taken whole.
  const std::string fits = std::string(1, '/').append(2046, 'd');
  EXPECT_EQ(feed_episode_scan(fits.c_str(), nullptr), -1);
  EXPECT_EQ(std::string(feed_last_error()), ("feed_episode_scan: cannot open dir " + fits).substr(0, PF_ERR_CAP - 1));
}

// Reading ahead on threads changes nothing a host can see: with "jobs" the
// scan gives the same episodes, fields, document and last error as one
// reader, for the profiles and media readings alike, and leaves the same
// probe memo (every file then answered without a read).
TEST(Scan, ThreadsReadAheadWithTheSerialResults) {
  temp_dir dir;
  const char *const sources[] = {"cbr128_44k.mp3",      "vbr_xing.mp3", "aac_faststart.m4a",    "aac_moov_end.m4a",
                                 "h264_aac.mp4",        "sample.mov",   "pcm16_stereo_44k.wav", "stray_byte.mp3",
                                 "frag_empty_moov.m4a", "rf64.wav",     "id3v22.mp3",           "tag.m4a"};
  // Twelve sources in four rounds give 48 files. The running number makes each name unique, and
  // the extension is carried over because it is what marks a file as media.
  int n = 0;
  for (int round = 0; round < 4; ++round)
    for (const char *source : sources) {
      const std::string name = std::string(source);
      const std::string ext = name.substr(name.rfind('.'));
      put_media(dir, "f" + std::to_string(n++) + ext, source);
    }
  write_file(dir / "broken.mp3", std::string(5000, 'x'));
  write_file(dir / "empty.m4a", "");
  write_file(dir / "notes.txt", "not media");
  // The memo keeps results of files whose status has settled (two seconds).
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  // Everything a host can read goes into one string, so a difference in any field, in the
  // generated document or in the last error makes the two runs unequal.
  const auto snapshot = [&] {
    std::string out = std::to_string(feed_episode_count()) + "\n";
    for (int i = 0; i < feed_episode_count(); ++i)
      for (const char *f : {"file", "title", "duration", "duration_s", "size", "mime", "codec", "bitrate_kbps", "url",
                            "guid", "pubDate"})
        out += field(i, f) + "|";
    return out + "\n" + feed_generate() + "\n" + feed_last_error();
  };
  for (const char *profile : {"plain", "podcast"})
    for (const char *media : {"strict", "tolerant"}) {
      SCOPED_TRACE(std::string(profile) + " " + media);
      std::string results[2];
      std::uint64_t reads[2] = {0, 0};
      const char *configs[2] = {R"({"base_url":"https://media.example.org/x"})",
                                R"({"base_url":"https://media.example.org/x","jobs":8})"};
      for (int j = 0; j < 2; ++j) {
        // Both runs start from a reset state with the options set anew, so the only thing that
        // differs between them is the "jobs" setting.
        state_reset();
        ASSERT_EQ(feed_option_set("profile", profile), 0);
        ASSERT_EQ(feed_option_set("media", media), 0);
        ASSERT_EQ(scan(dir.path(), configs[j]), 0) << feed_last_error();
        // The build date is pinned because the two documents are generated at different moments
        // and are compared byte for byte.
        feed_channel_set("lastBuildDate", "Mon, 01 Jun 2026 10:00:00 GMT");
        results[j] = snapshot();
        // The memo holds every file the scan read: probing again reads the
        // same files, those whose results it does not keep.
        const std::uint64_t before = pf_probe_reads;
        for (int i = 0; i < feed_episode_count(); ++i) media_probe(feed_episode_field(i, "file"));
        reads[j] = pf_probe_reads - before;
      }
      EXPECT_EQ(results[1], results[0]);
      // The counts are compared with each other and not with zero, as some results may not be
      // kept. Equal counts mean the threads stored as much in the memo as the single reader did.
      EXPECT_EQ(reads[1], reads[0]);
    }
}

// A folder of many names has its statuses read on the threads too: the
// files that are no episode (a directory, FIFO or dangling link named like
// media, a hidden name left out) stay out, a link counts as its target, and
// the newest thumbnail still chooses the artwork, as with one reader.
TEST(Scan, ThreadsReadTheStatusesOfManyNamesAsOneReader) {
  temp_dir dir;
  const std::string first = put_media(dir, "a000.mp3", "cbr128_44k.mp3");
  for (int k = 1; k < 300; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "a%03d.%s", k, k % 3 == 0 ? "m4a" : "mp3");
    // Hard links give 299 more names without copying data. They share one inode, so all have the
    // size and time of a000.mp3, and every third one has an .m4a name over MP3 content.
    ASSERT_EQ(link(first.c_str(), (dir / name).c_str()), 0);
  }
  // One day newer than the links, so its thumbnail must win over that of a001.json, even though
  // a001.mp3 comes first in name order.
  put_media(dir, "new.mp3", "cbr128_44k.mp3", JUNE_1 + 86400);
  write_file(dir / "new.json", R"({"thumbnail":"https://media.example.org/new.jpg"})");
  write_file(dir / "a001.json", R"({"thumbnail":"https://media.example.org/old.jpg","author":"B"})");
  ASSERT_EQ(symlink("a000.mp3", (dir / "link.mp3").c_str()), 0);
  ASSERT_EQ(symlink("gone.mp3", (dir / "gone_link.mp3").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "extras.mp4").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((dir / "pipe.m4a").c_str(), 0600), 0);
  put_media(dir, ".hidden.mp4", "h264_aac.mp4");
  const auto snapshot = [&] {
    std::string out = std::to_string(feed_episode_count()) + "\n" + feed_channel_json() + "\n";
    for (int i = 0; i < feed_episode_count(); ++i)
      for (const char *f : {"file", "title", "size", "pubDate", "mime", "image", "author"}) out += field(i, f) + "|";
    return out;
  };
  std::string results[2];
  const char *configs[2] = {R"({"skip_hidden":true})", R"({"skip_hidden":true,"jobs":8})"};
  for (int j = 0; j < 2; ++j) {
    state_reset();
    ASSERT_EQ(scan(dir.path(), configs[j]), 0) << feed_last_error();
    results[j] = snapshot();
  }
  EXPECT_EQ(results[1], results[0]);
  // These checks see the tables of the second run, the one with threads. The total is a000 to
  // a299, which is 300, plus new.mp3 and link.mp3.
  EXPECT_EQ(feed_episode_count(), 302);
  EXPECT_NE(results[1].find("https://media.example.org/new.jpg"), std::string::npos);
  EXPECT_EQ(results[1].find("extras.mp4"), std::string::npos);
  EXPECT_EQ(results[1].find("gone_link"), std::string::npos);
  EXPECT_EQ(results[1].find(".hidden"), std::string::npos);
}
