// Inputs that break weaker readers, each with its sound outcome: media with
// absurd sizes and counts, JSON at the edges of the format, feed files that
// are mostly damage, folders with names no one expects, and every text at
// its greatest length with the costliest escaping.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"
#include "lifecycle.h"
#include "support.h"

namespace {

std::string probe_as(const temp_dir &dir, const std::string &name, const std::string &bytes) {
  const std::string path = dir / name;
  write_file(path, bytes);
  return media_probe(path.c_str());
}

std::string ftyp() { return box("ftyp", "M4A " + be32(0) + "M4A "); }

}  // namespace

TEST(Hostile, IsoBoxes) {
  temp_dir dir;
  struct iso_case {
    const char *what;
    std::string bytes;
    const char *want;  // a piece of the result
  };
  const std::string moov = box("moov", mvhd(1000, 5000) + trak("mp4a"));
  std::string siblings = ftyp();
  for (int i = 0; i < 100000; ++i) siblings += box("free", "");
  std::string chain = ftyp();
  for (int i = 0; i < 1000000; ++i) chain += be32(4);  // each box smaller than its own header
  const iso_case cases[] = {
      {"size 0 runs to the end of the file", ftyp() + be32(0) + "moov" + mvhd(1000, 5000) + trak("mp4a"),
       "\"duration_s\":5,"},
      {"size 1 with a 64-bit size of 2^63", ftyp() + be32(1) + "free" + be64(std::uint64_t{1} << 63) + moov,
       "\"error\""},
      {"size 1 with a 64-bit size of 2^64-1", ftyp() + be32(1) + "free" + be64(~std::uint64_t{0}) + moov, "\"error\""},
      {"sizes 2 to 7", ftyp() + be32(2) + "free" + be32(7) + "free" + moov, "\"error\""},
      {"100000 sibling boxes before the movie", siblings + moov, "\"duration_s\":5,"},
      {"a million boxes of 4 bytes", chain, "\"error\""},
      {"an mvhd cut at the end of the file", ftyp() + box("moov", mvhd(1000, 5000)).substr(0, 30), "\"error\""},
      {"a sample description count of 0xFFFFFFFF", ftyp() + box("moov", mvhd(1000, 5000) + trak("mp4a", 0xFFFFFFFF)),
       "\"duration_s\":5,"},
  };
  for (const iso_case &c : cases) {
    const std::string r = probe_as(dir, "x.m4a", c.bytes);
    EXPECT_TRUE(is_json_object(r)) << c.what << ": " << r;
    EXPECT_NE(r.find(c.want), std::string::npos) << c.what << ": " << r;
  }
}

TEST(Hostile, Id3Sizes) {
  temp_dir dir;
  const std::string frames = mp3_frame(0xFB, 0x90, 417) + mp3_frame(0xFB, 0x90, 417);
  // Size bytes with their high bits set: only the low seven bits of each count.
  const std::string high = std::string("ID3\x03\x00\x00\x80\x80\x80\x8A", 10) + std::string(10, '\0') + frames;
  EXPECT_NE(probe_as(dir, "a.mp3", high).find("\"duration_s\":0,"), std::string::npos);
  // A tag that claims to run far past the end: the walk starts at 0, where
  // there is no frame.
  const std::string far = std::string("ID3\x04\x00\x00\x7F\x7F\x7F\x7F", 10) + frames;
  EXPECT_NE(probe_as(dir, "b.mp3", far).find("no valid MP3 frames"), std::string::npos);
}

TEST(Hostile, EpisodeJson) {
  struct json_case {
    const char *what;
    std::string json;
    int rc;
    const char *title;  // the title stored, when added
  };
  std::string deep = R"({"file":"/x/a.mp3","title":"t","keywords":)";
  deep += std::string(1000000, '[') + std::string(1000000, ']') + "}";
  const json_case cases[] = {
      {"a byte order mark", "\xEF\xBB\xBF{\"file\":\"/x/a.mp3\"}", -1, nullptr},
      {"duplicate members: the first counts", R"({"file":"/x/a.mp3","title":"one","title":"two"})", 0, "one"},
      {"an array nested a million deep as a member's value", deep, 0, "t"},
      {"1e400 does not parse", R"({"file":"/x/a.mp3","episode":1e400})", -1, nullptr},
      {"1e29 saturates", R"({"file":"/x/a.mp3","title":"n","episode":1e29})", 0, "n"},
      {"2^63 saturates", R"({"file":"/x/a.mp3","title":"n","season":9223372036854775808})", 0, "n"},
      {"a NUL inside a text cuts it", R"({"file":"/x/a.mp3","title":"be\u0000fore"})", 0, "be"},
  };
  for (const json_case &c : cases) {
    state_reset();
    EXPECT_EQ(feed_episode_add(c.json.c_str()), c.rc) << c.what << ": " << feed_last_error();
    if (c.rc == 0) {
      EXPECT_STREQ(feed_episode_field(0, "title"), c.title) << c.what;
    } else {
      EXPECT_STREQ(feed_last_error(), "feed_episode_add: invalid JSON object") << c.what;
    }
  }
  state_reset();
  ASSERT_EQ(feed_episode_add(R"({"file":"/x/a.mp3","episode":1e29,"season":-1e29,"block":9223372036854775808})"), 0);
  // Read as doubles, truncated and held to the 32-bit range.
  EXPECT_STREQ(feed_episode_field(0, "episode"), "2147483647");
  EXPECT_STREQ(feed_episode_field(0, "season"), "-2147483648");
  EXPECT_STREQ(feed_episode_field(0, "block"), "2147483647");
}

TEST(Hostile, FeedFiles) {
  temp_dir dir;
  feed_url_base("https://media.example.org/pod", "/srv/pod");
  ASSERT_EQ(feed_episode_add(R"({"file":"/srv/pod/a.mp3","title":"A"})"), 0);
  struct feed_case {
    const char *what;
    std::string text;
    const char *want;
  };
  std::string empty_items;
  for (int i = 0; i < 1000000; ++i) empty_items += "<item></item>";
  const feed_case cases[] = {
      {"a million empty items", "<rss>" + empty_items + "</rss>", "\"added\":1,\"removed\":1000000,"},
      {"NUL bytes", std::string("<rss><item>\0<guid isPermaLink=\"false\">x</guid></item>", 54),
       "\"added\":1,\"removed\":1,"},
      {"an unterminated item", "<rss><item><guid isPermaLink=\"false\">/srv/pod/a.mp3</guid>",
       "\"added\":1,\"removed\":0,"},
  };
  for (const feed_case &c : cases) {
    const std::string path = dir / "feed.xml";
    write_file(path, c.text);
    const std::string r = feed_diff(path.c_str());
    EXPECT_TRUE(is_json_object(r)) << c.what << ": " << r << " " << feed_last_error();
    EXPECT_NE(r.find(c.want), std::string::npos) << c.what << ": " << r;
  }
}

TEST(Hostile, Folders) {
  temp_dir dir;
  const std::string media = read_file(data("cbr128_44k.mp3"));
  std::vector<std::string> names = {"quote\"and'apos.mp3", "new\nline.mp3", "tab\tand\x01control.mp3",
                                    "Caf\xE9 latin-1.mp3", std::string(251, 'n') + ".mp3"};
  for (const std::string &n : names) write_file(dir / n, media);
  for (int i = 0; i < 10000; ++i) write_file(dir / ("other-" + std::to_string(i) + ".txt"), "");
  ASSERT_EQ(symlink("loop-b.mp3", (dir / "loop-a.mp3").c_str()), 0);
  ASSERT_EQ(symlink("loop-a.mp3", (dir / "loop-b.mp3").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "pipe.mp3").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir / "quote\"and'apos.json").c_str(), 0600), 0);  // a FIFO as a sidecar
  ASSERT_EQ(feed_episode_scan(dir.path().c_str(), nullptr), 0) << feed_last_error();
  // The links that loop and the FIFO name no regular file: left out.
  EXPECT_EQ(feed_episode_count(), 5);
  const std::string doc = feed_generate();
  ASSERT_NE(doc, "");
  EXPECT_EQ(feed_validate(), 0) << feed_validate_report_json();
  EXPECT_TRUE(is_json_object(feed_stats_json())) << feed_stats_json();
  const std::string feed = dir / "feed.out";
  ASSERT_EQ(feed_generate_to(feed.c_str()), 0);
  EXPECT_NE(std::string(feed_diff(feed.c_str())).find("\"changed\":0,\"unchanged\":5,"), std::string::npos)
      << feed_diff(feed.c_str());
}

TEST(Hostile, EveryTextAtItsLongestWithTheCostliestEscaping) {
  feed_url_base("https://media.example.org/pod", "/srv/pod");
  // Each text fills its field, every byte a quote: six bytes once escaped.
  const auto at_cap = [](std::size_t cap, int i) { return std::string(cap - 2, '"') + static_cast<char>('0' + i); };
  for (const char *key : {"title", "description", "language", "author", "category", "explicit", "artwork"})
    ASSERT_EQ(feed_channel_set(key, at_cap(PF_CHANNEL_VALUE_CAP, 0).c_str()), 0) << feed_last_error();
  struct field {
    const char *key;
    std::size_t cap;
  };
  const field fields[] = {{"title", PF_TITLE_CAP},  {"image", PF_IMAGE_CAP}, {"author", PF_AUTHOR_CAP},
                          {"pubDate", PF_DATE_CAP}, {"guid", PF_GUID_CAP},   {"url", PF_URL_CAP}};
  for (int i = 0; i < 8; ++i) {
    // A real file, so that the enclosure has its MIME type and length.
    ASSERT_EQ(feed_episode_add(("{\"file\":\"" + data("cbr128_44k.mp3") + "\"}").c_str()), 0) << feed_last_error();
    for (const field &f : fields) {
      ASSERT_EQ(feed_episode_set(i, f.key, at_cap(f.cap, i).c_str()), 0);
      ASSERT_EQ(std::strlen(feed_episode_field(i, f.key)), f.cap - 1) << f.key;
    }
  }
  const std::string doc = feed_generate();
  ASSERT_NE(doc, "");
  EXPECT_EQ(feed_validate(), 0) << feed_validate_report_json();
  EXPECT_TRUE(is_json_object(feed_stats_json()));
  temp_dir dir;
  ASSERT_EQ(feed_generate_to((dir / "feed.xml").c_str()), 0);
  EXPECT_NE(std::string(feed_diff((dir / "feed.xml").c_str())).find("\"unchanged\":8,"), std::string::npos);
}

TEST(Hostile, AFullOverrideTable) {
  feed_url_base("https://media.example.org/pod", "/srv/pod");
  for (int i = 0; i < 4096; ++i) {
    const std::string match = "ep" + std::to_string(i) + ".mp3";
    ASSERT_EQ(feed_url_override(match.c_str(), ("https://cdn.example.org/" + match).c_str()), 0);
  }
  EXPECT_EQ(feed_url_override("one.mp3", "https://x"), -1);
  EXPECT_STREQ(feed_last_error(), "feed_url_override: too many");
  ASSERT_EQ(feed_episode_add(R"({"file":"/srv/pod/ep4095.mp3"})"), 0);
  EXPECT_STREQ(feed_episode_field(0, "url"), "https://cdn.example.org/ep4095.mp3");
}

// Files that come and go while the folder is scanned (an upload or a sync
// in progress): every scan succeeds, with an episode for each media file it
// listed, whatever was left of it by the time of its probe.
TEST(Hostile, FilesVanishingDuringAScan) {
  temp_dir dir;
  const std::string media = read_file(data("cbr128_44k.mp3"));
  for (int i = 0; i < 50; ++i) write_file(dir / ("ep" + std::to_string(i) + ".mp3"), media);
  std::atomic<bool> done{false};
  std::thread churn([&] {
    for (unsigned n = 0; !done; ++n) {
      const std::string path = dir / ("ep" + std::to_string(n % 50) + ".mp3");
      if (n % 2) write_file(path, media.substr(0, n % media.size()));
      else unlink(path.c_str());
    }
  });
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(feed_episode_scan(dir.path().c_str(), nullptr), 0) << feed_last_error();
    EXPECT_LE(feed_episode_count(), 50);
    for (int k = 0; k < feed_episode_count(); ++k) EXPECT_NE(feed_episode_field(k, "size"), nullptr);
    EXPECT_TRUE(is_json_object(feed_stats_json()));
    EXPECT_NE(std::string(feed_generate()), "");
  }
  done = true;
  churn.join();
}
