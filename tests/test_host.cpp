// The library as a host sees it: loaded with dlopen, driven through the
// exported functions only, with every message read back through
// feed_last_error.
#include <dlfcn.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <string>

#include "podcastfeed.h"
#include "support.h"

namespace {

// The exported functions a host uses here, looked up by name in the loaded
// library.
// clang-format off
#define PF_FUNCTIONS(X)                                                                          \
  X(feed_last_error) X(feed_channel_set) X(feed_channel_json) X(feed_channel_reset)              \
  X(feed_episode_count) X(feed_episode_field) X(feed_episode_add) X(feed_episode_set)            \
  X(feed_episode_remove) X(feed_episode_move) X(feed_url_base) X(feed_url_override) X(media_probe) \
  X(feed_generate) X(feed_generate_to) X(feed_stats_json) X(feed_episode_scan) X(feed_sidecar_write)       \
  X(feed_sidecar_read) X(feed_validate) X(feed_validate_report_json) X(feed_diff)
// clang-format on

struct api {
  // Stays null until SetUp loads the library, so TearDown can tell whether there is anything to
  // unload.
  void *lib = nullptr;
// Each pointer takes its type from the declaration in podcastfeed.h, so a changed signature there
// reaches every call here. decltype does not evaluate its operand, so naming the function creates
// no link-time reference to it.
#define PF_FIELD(name) decltype(&::name) name = nullptr;
  PF_FUNCTIONS(PF_FIELD)
#undef PF_FIELD
};

// googletest builds a new fixture for each case and runs SetUp, the body and TearDown in that
// order. Channel values, episodes, overrides and the last error therefore never carry over from
// one case to the next.
class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves the library's undefined functions at load, so an unresolved one fails here
    // and not in the middle of a case. RTLD_LOCAL keeps its symbols out of the global scope,
    // leaving the handle as the way to reach them.
    f.lib = dlopen(PF_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(f.lib, nullptr) << dlerror();
#define PF_LOOKUP(name)                                             \
  f.name = reinterpret_cast<decltype(f.name)>(dlsym(f.lib, #name)); \
  ASSERT_NE(f.name, nullptr) << #name;
    // A name that is not found ends SetUp with a fatal failure, and googletest then skips the test
    // body, so no case calls through a null pointer.
    PF_FUNCTIONS(PF_LOOKUP)
#undef PF_LOOKUP
  }
  // Unloading drops every table, so the next case loads a library as fresh as
  // a new process would.
  void TearDown() override {
    if (f.lib) dlclose(f.lib);
  }
  // Copies the text into a string. The library must not return null here, which
  // ErrorTextAndChannel checks before its first use.
  std::string err() const { return f.feed_last_error(); }
  // Turns a null result into visible text, since building a std::string from null is undefined.
  // Cases that expect null call feed_episode_field directly.
  std::string field(int i, const char *name) const {
    const char *v = f.feed_episode_field(i, name);
    return v ? v : "<null>";
  }
  api f;
};

// Looks up functions and state variables by their plain names. One that became exported would give
// a non-null address and fail under its own trace.
TEST_F(Host, InternalsAreNotVisible) {
  for (const char *name : {"set_err", "base_name", "strip_ext", "set_grow", "pf_quote", "ep_derive_urls", "fmt_rfc1123",
                           "parse_http_date", "feed_build", "xml_escape", "s_err", "s_eps"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(dlsym(f.lib, name), nullptr);
  }
}

// Follows one message through its life: a failing call sets it, readers leave it alone, and the
// next successful set empties it.
TEST_F(Host, ErrorTextAndChannel) {
  ASSERT_NE(f.feed_last_error(), nullptr);
  EXPECT_EQ(err(), "");
  // Keys are case-sensitive: "Title" is refused here, while "title" is accepted further down.
  EXPECT_EQ(f.feed_channel_set("Title", "x"), -1);
  EXPECT_EQ(err(), "feed_channel_set: unknown key 'Title'");
  EXPECT_STREQ(f.feed_channel_json(), "{}");
  EXPECT_EQ(err(), "feed_channel_set: unknown key 'Title'");  // readers leave it
  EXPECT_EQ(f.feed_channel_set(nullptr, "x"), -1);
  EXPECT_EQ(err(), "feed_channel_set: NULL args");
  EXPECT_EQ(f.feed_channel_set("title", std::string(4096, 'a').c_str()), -1);
  EXPECT_EQ(err(), "feed_channel_set: value too long for 'title'");
  EXPECT_EQ(f.feed_channel_set("language", "en"), 0);
  EXPECT_EQ(err(), "");
  EXPECT_EQ(f.feed_channel_set("title", "A \"quoted\" show"), 0);
  // The whole string is compared, so member order, spacing and the escaped quotes all count.
  EXPECT_STREQ(f.feed_channel_json(), R"({"language":"en","title":"A \"quoted\" show"})");
  EXPECT_EQ(f.feed_episode_count(), 0);
  EXPECT_EQ(f.feed_channel_reset(), 0);
  EXPECT_STREQ(f.feed_channel_json(), "{}");
}

TEST_F(Host, UrlsAndGuidsThroughEpisodes) {
  EXPECT_EQ(f.feed_url_base("", nullptr), -1);
  EXPECT_EQ(err(), "feed_url_base: NULL base");
  EXPECT_EQ(f.feed_url_override(nullptr, "u"), -1);
  EXPECT_EQ(err(), "feed_url_override: NULL args");
  EXPECT_EQ(f.feed_url_override("m", nullptr), -1);
  EXPECT_EQ(err(), "feed_url_override: NULL args");
  ASSERT_EQ(f.feed_url_base("https://cdn.test/pod", "/srv/media"), 0);
  // An override has to be in place before the episode is added. It matches on the file name, so
  // "/any/fixed.mp3" takes it although that folder lies outside the media root.
  ASSERT_EQ(f.feed_url_override("fixed.mp3", "https://elsewhere.test/f.mp3"), 0);
  ASSERT_EQ(f.feed_episode_add(R"({"file":"/srv/media/show/ep 1.mp3"})"), 0);
  ASSERT_EQ(f.feed_episode_add(R"({"file":"/any/fixed.mp3"})"), 0);
  // The root "/srv/media" is taken off, leaving "show/ep 1.mp3". It is encoded as a single
  // segment, so the slash becomes %2F and the space %20.
  EXPECT_EQ(field(0, "url"), "https://cdn.test/pod/show%2Fep%201.mp3");
  // With no guid given, the file path serves as one, unencoded.
  EXPECT_EQ(field(0, "guid"), "/srv/media/show/ep 1.mp3");
  EXPECT_EQ(field(1, "url"), "https://elsewhere.test/f.mp3");
  // A derived URL is kept when the base changes later.
  ASSERT_EQ(f.feed_url_base("https://new.test", "/srv/media"), 0);
  EXPECT_EQ(field(0, "url"), "https://cdn.test/pod/show%2Fep%201.mp3");
  // Overrides only accumulate, up to 4096.
  for (int i = 1; i < 4096; ++i) ASSERT_EQ(f.feed_url_override("x", "y"), 0);
  // The table already holds the "fixed.mp3" entry and the loop added 4095 more, so this is number
  // 4097. Repeating the same match still uses up a slot.
  EXPECT_EQ(f.feed_url_override("x", "y"), -1);
  EXPECT_EQ(err(), "feed_url_override: too many");
}

TEST_F(Host, EpisodeOperationsAndMessages) {
  EXPECT_EQ(f.feed_episode_add(nullptr), -1);
  EXPECT_EQ(err(), "feed_episode_add: NULL json");
  EXPECT_EQ(f.feed_episode_add("[1]"), -1);
  EXPECT_EQ(err(), "feed_episode_add: invalid JSON object");
  // A "file" that is not a string counts as missing.
  EXPECT_EQ(f.feed_episode_add(R"({"file":42})"), -1);
  EXPECT_EQ(err(), "feed_episode_add: missing 'file'");
  // Nothing creates these files; adding an episode is expected to succeed all the same.
  for (const char *n : {"A", "B", "C", "D"}) {
    const std::string json = std::string(R"({"file":"/none/)") + n + R"(.mp3","title":")" + n + "\"}";
    ASSERT_EQ(f.feed_episode_add(json.c_str()), 0);
  }
  // The episode is taken out first and then put in at the target index: ABCD without A is BCD, and
  // A at index 2 gives BCAD.
  EXPECT_EQ(f.feed_episode_move(0, 2), 0);
  EXPECT_EQ(field(0, "title") + field(1, "title") + field(2, "title") + field(3, "title"), "BCAD");
  // The target must be an existing index, 0 to 3 here; the count itself is refused, so it does not
  // mean "append".
  EXPECT_EQ(f.feed_episode_move(0, 4), -1);
  EXPECT_EQ(err(), "feed_episode_move: bad index i=0 j=4");
  EXPECT_EQ(f.feed_episode_remove(9), -1);
  EXPECT_EQ(err(), "feed_episode_remove: bad index 9");
  EXPECT_EQ(f.feed_episode_count(), 4);
  EXPECT_EQ(err(), "feed_episode_remove: bad index 9");  // a count leaves the message
  EXPECT_EQ(f.feed_episode_set(0, "duration_s", "5"), -1);
  EXPECT_EQ(err(), "feed_episode_set: unknown key 'duration_s'");
  // The number is read past the leading space and stops at the first character that is not a
  // digit, so " -7x" is stored as -7 without an error.
  EXPECT_EQ(f.feed_episode_set(0, "episode", " -7x"), 0);
  EXPECT_EQ(err(), "");
  EXPECT_EQ(field(0, "episode"), "-7");
  EXPECT_EQ(f.feed_episode_field(7, "title"), nullptr);
  EXPECT_EQ(err(), "feed_episode_field: index 7 out of range");
  EXPECT_EQ(f.feed_episode_field(0, nullptr), nullptr);
  EXPECT_EQ(err(), "feed_episode_field: NULL field");
}

TEST_F(Host, ProbeAndGenerate) {
  temp_dir dir;
  EXPECT_STREQ(f.media_probe(""), R"({"error":"null path"})");
  EXPECT_EQ(err(), "media_probe: NULL or empty path");
  const std::string missing = dir / "none.mp3";
  EXPECT_STREQ(f.media_probe(missing.c_str()), R"({"error":"stat failed: No such file or directory","size":0})");
  EXPECT_EQ(err(), "media_probe(" + missing + "): No such file or directory");
  const std::string wav = std::string(PF_TEST_DATA) + "/pcm16_stereo_44k.wav";
  // The file has 44 bytes of headers and 176400 of samples, one second at 44100 * 2 channels * 2
  // bytes. That is 1411.2 kbit/s, cut to 1411.
  EXPECT_STREQ(f.media_probe(wav.c_str()),
               R"({"duration_s":1,"size":176444,"mime":"audio/wav","bitrate_kbps":1411,"codec":"pcm"})");
  EXPECT_EQ(err(), "");

  ASSERT_EQ(f.feed_channel_set("title", "Host & Co"), 0);
  // A fixed build date lets the document generated in memory and the one written to disk be
  // compared byte for byte.
  ASSERT_EQ(f.feed_channel_set("lastBuildDate", "Mon, 02 Feb 2026 10:00:00 GMT"), 0);
  ASSERT_EQ(f.feed_episode_add((R"({"file":")" + wav + R"(","title":"One"})").c_str()), 0);
  const std::string doc = f.feed_generate();
  EXPECT_NE(doc.find("    <title>Host &amp; Co</title>\n"), std::string::npos);
  EXPECT_NE(doc.find("type=\"audio/wav\" length=\"176444\" />"), std::string::npos);
  const std::string out = dir / "feed.xml";
  EXPECT_EQ(f.feed_generate_to(out.c_str()), 0);
  EXPECT_EQ(read_file(out), doc);
  EXPECT_EQ(f.feed_generate_to(""), -1);
  EXPECT_EQ(err(), "feed_generate_to: NULL path");
  EXPECT_NE(std::string(f.feed_stats_json()).find(R"("episodes":1,"total_bytes":176444)"), std::string::npos);
}

TEST_F(Host, ScanAndSidecars) {
  temp_dir dir;
  // No channel title is set in this case, so the scan makes "Field Notes" from this folder name.
  const std::string show = dir / "field-notes";
  ASSERT_EQ(mkdir(show.c_str(), 0755), 0);
  // The bracketed part is dropped from the episode title, which becomes "Rain", but stays in the
  // URL because that is built from the real file name.
  const std::string mp3 = show + "/Rain (Official Audio).mp3";
  write_file(mp3, read_file(std::string(PF_TEST_DATA) + "/cbr128_44k.mp3"));
  write_file(show + "/notes.txt", "not media");
  EXPECT_EQ(f.feed_sidecar_write(mp3.c_str(), R"({"thumbnail": "https://i.test/r.jpg", "author": "Ann"})"), 0);
  EXPECT_STREQ(f.feed_sidecar_read(mp3.c_str()), R"({"thumbnail":"https://i.test/r.jpg","author":"Ann"})");
  // The refused write must leave the earlier sidecar in place, as the scan below still reads its
  // image and author.
  EXPECT_EQ(f.feed_sidecar_write(mp3.c_str(), "[]"), -1);
  EXPECT_EQ(err(), "feed_sidecar_write: meta_json is not a JSON object");

  EXPECT_EQ(f.feed_episode_scan(show.c_str(), R"({"base_url":"https://media.example.org"})"), 0);
  EXPECT_EQ(err(), "");
  ASSERT_EQ(f.feed_episode_count(), 1);
  EXPECT_EQ(field(0, "title"), "Rain");
  EXPECT_EQ(field(0, "image"), "https://i.test/r.jpg");
  EXPECT_EQ(field(0, "author"), "Ann");
  EXPECT_EQ(field(0, "duration"), "0:03");
  EXPECT_EQ(field(0, "url"), "https://media.example.org/Rain%20%28Official%20Audio%29.mp3");
  const std::string json = f.feed_channel_json();
  EXPECT_NE(json.find(R"("title":"Field Notes")"), std::string::npos);
  // The channel has no artwork of its own here and takes the episode's image.
  EXPECT_NE(json.find(R"("artwork":"https://i.test/r.jpg")"), std::string::npos);
  EXPECT_EQ(f.feed_episode_scan(nullptr, nullptr), -1);
  EXPECT_EQ(err(), "feed_episode_scan: NULL dir");
}

TEST_F(Host, ValidateAndDiff) {
  EXPECT_EQ(f.feed_validate(), 0);
  const std::string report = f.feed_validate_report_json();
  // rfind with position 0 can match only at the start, so this checks that the report begins with
  // this rule.
  EXPECT_EQ(report.rfind(R"([{"rule":"xml_generated","ok":true,"detail":"ok"},)", 0), 0u);
  EXPECT_NE(report.find(R"({"rule":"enclosure_present","ok":true,"detail":"no episodes"})"), std::string::npos);
  EXPECT_NE(report.find(R"({"rule":"<title>","ok":true,"detail":"channel required tag"})"), std::string::npos);

  temp_dir dir;
  const std::string mp3 = dir / "a.mp3", feed = dir / "feed.xml";
  write_file(mp3, read_file(std::string(PF_TEST_DATA) + "/cbr128_44k.mp3"));
  ASSERT_EQ(f.feed_episode_add(
                (R"({"file":")" + mp3 + R"(","title":"A & B","pubDate":"Mon, 01 Jun 2026 10:00:00 GMT"})").c_str()),
            0);
  ASSERT_EQ(f.feed_generate_to(feed.c_str()), 0);
  EXPECT_EQ(f.feed_validate(), 0);
  // The title "A & B" is escaped in the file, so an unchanged count also shows that the diff
  // compares it unescaped.
  EXPECT_STREQ(f.feed_diff(feed.c_str()),
               R"({"added":0,"removed":0,"changed":0,"unchanged":1,"newest_pubDate":"Mon, 01 Jun 2026 10:00:00 GMT"})");
  // Only the episode in memory changes; the file still has the old title, so the same episode now
  // counts as changed, not as one added and one removed.
  EXPECT_EQ(f.feed_episode_set(0, "title", "C"), 0);
  EXPECT_STREQ(f.feed_diff(feed.c_str()),
               R"({"added":0,"removed":0,"changed":1,"unchanged":0,"newest_pubDate":"Mon, 01 Jun 2026 10:00:00 GMT"})");
  // A feed that cannot be opened gives an empty string, not null or a JSON error object; the
  // reason is in the last error.
  EXPECT_STREQ(f.feed_diff((dir / "none.xml").c_str()), "");
  EXPECT_EQ(err(), "feed_diff: cannot open " + dir / "none.xml");
}

}  // namespace
