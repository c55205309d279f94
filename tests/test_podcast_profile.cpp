// The podcast profile: the channel keys and episode fields it adds, the lines
// each writes (and none when unset), the explicit flag the items inherit,
// show notes as CDATA, what its scan takes, and the plain profile untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "feed_check.h"
#include "internal.h"
#include "lifecycle.h"
#include "feed_options.h"
#include "support.h"

namespace {

// Base address of every podcast test. With no link or feed_url set, the channel link is this value
// and the self link is this value plus /feed.xml, so rows that set those keys use other addresses.
constexpr char BASE[] = "https://media.example.org/pod";

// Starting state of the podcast tests: profile, public address mapped to /srv/pod, and a fixed
// build date. It returns void because the ASSERT_ macros leave a function with a plain return.
void podcast() {
  ASSERT_EQ(feed_option_set("profile", "podcast"), 0);
  ASSERT_EQ(feed_url_base(BASE, "/srv/pod"), 0);
  ASSERT_EQ(feed_channel_set("lastBuildDate", "Mon, 01 Jun 2026 10:00:00 GMT"), 0);
}

// Returns the document as a string of its own, so a test can keep an earlier one and compare it
// with what is written after further changes.
std::string doc() { return feed_generate(); }

// Plain, case-sensitive substring search. Expected lines therefore carry their own newline and
// indentation where the place in the document matters, not just the text.
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The text of the one item of the document.
std::string item_of(const std::string &d) {
  // The four spaces are part of the match, so the slice starts at the item's indentation and stops
  // before its closing tag. Only the first item is found; with either tag missing the result is
  // empty.
  const std::size_t a = d.find("    <item>"), b = d.find("    </item>");
  return a == std::string::npos || b == std::string::npos ? "" : d.substr(a, b - a);
}

}  // namespace

// Works on one document without episodes: each key is set alone, its line looked for, the document
// validated and the key emptied again before the next row.
TEST(PodcastProfile, ChannelKeysWriteTheirLinesOnlyWhenSet) {
  podcast();
  const std::string bare = doc();
  struct Case {
    const char *key, *value, *line;
  };
  // Each line starts with a newline and its exact indentation, and ends with a newline, so extra
  // attributes or neighbours inside a block fail the match. An owner_name row, for example, passes
  // only if the owner block holds no email.
  const Case cases[] = {
      {"copyright", "2026 Ann & Co", "\n    <copyright>2026 Ann &amp; Co</copyright>\n"},
      {"owner_name", "Ann", "\n    <itunes:owner>\n      <itunes:name>Ann</itunes:name>\n    </itunes:owner>\n"},
      {"owner_email", "ann@example.org",
       "\n    <itunes:owner>\n      <itunes:email>ann@example.org</itunes:email>\n    </itunes:owner>\n"},
      {"new_feed_url", "https://new.example.org/feed.xml",
       "\n    <itunes:new-feed-url>https://new.example.org/feed.xml</itunes:new-feed-url>\n"},
      {"podcast_guid", "917393e3-1b1e-5cef-ace4-edaa54e1f810",
       "\n    <podcast:guid>917393e3-1b1e-5cef-ace4-edaa54e1f810</podcast:guid>\n"},
      {"locked", "yes", "\n    <podcast:locked>yes</podcast:locked>\n"},
      {"locked", "no", "\n    <podcast:locked>no</podcast:locked>\n"},
      {"funding_url", "https://example.org/give",
       "\n    <podcast:funding url=\"https://example.org/give\"></podcast:funding>\n"},
      {"type", "serial", "\n    <itunes:type>serial</itunes:type>\n"},
      {"link", "https://show.example.org/", "\n    <link>https://show.example.org/</link>\n"},
      {"feed_url", "https://media.example.org/pod/rss.xml",
       "\n    <atom:link href=\"https://media.example.org/pod/rss.xml\" rel=\"self\" type=\"application/rss+xml\" />\n"},
      {"category", "Arts > Books",
       "\n    <itunes:category text=\"Arts\">\n      <itunes:category text=\"Books\" />\n    </itunes:category>\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    EXPECT_FALSE(has(bare, c.line));
    ASSERT_EQ(feed_channel_set(c.key, c.value), 0) << feed_last_error();
    const std::string d = doc();
    EXPECT_TRUE(has(d, c.line)) << d;
    // Zero failures is possible here because no episode was added; tests with an episode whose
    // file does not exist expect 1.
    EXPECT_EQ(feed_validate(), 0) << feed_validate_report_json();
    // An empty value unsets the key. Without this, owner_email from its row would still be set at
    // the locked rows, and the lock would gain an owner attribute they do not expect.
    ASSERT_EQ(feed_channel_set(c.key, ""), 0);
  }
  // The defaults of the lines that are always there, and the namespaces.
  for (const char *line : {"\n    <link>https://media.example.org/pod</link>\n",
                           "\n    <atom:link href=\"https://media.example.org/pod/feed.xml\" rel=\"self\"",
                           "\n    <itunes:type>episodic</itunes:type>\n", "\n    <generator>tarnwick-podcastfeed ",
                           "\n  xmlns:podcast=\"https://podcastindex.org/namespace/1.0\"",
                           "\n  xmlns:content=\"http://purl.org/rss/1.0/modules/content/\">"})
    EXPECT_TRUE(has(bare, line)) << line;
  // A lock names the owner's email when there is one; funding its text.
  ASSERT_EQ(feed_channel_set("owner_email", "ann@example.org"), 0);
  // The key takes true as well as yes, and the document writes yes for both.
  ASSERT_EQ(feed_channel_set("locked", "true"), 0);
  ASSERT_EQ(feed_channel_set("funding_url", "https://example.org/give"), 0);
  ASSERT_EQ(feed_channel_set("funding_text", "Support <us>"), 0);
  const std::string d = doc();
  EXPECT_TRUE(has(d, "\n    <podcast:locked owner=\"ann@example.org\">yes</podcast:locked>\n")) << d;
  EXPECT_TRUE(has(d, "<podcast:funding url=\"https://example.org/give\">Support &lt;us&gt;</podcast:funding>")) << d;
}

TEST(PodcastProfile, ThePlainProfileKnowsNoneOfIt) {
  EXPECT_EQ(feed_channel_set("owner_name", "Ann"), -1);
  EXPECT_STREQ(feed_last_error(), "feed_channel_set: unknown key 'owner_name'");
  // Adding is more lenient than setting: an entry with podcast-only keys is accepted and its notes
  // read back empty, while setting link on the same episode is refused.
  ASSERT_EQ(feed_episode_add(R"({"file":"/srv/pod/a.mp3","notes":"<p>x</p>","link":"https://x.org"})"), 0);
  EXPECT_STREQ(feed_episode_field(0, "notes"), "");
  EXPECT_EQ(feed_episode_set(0, "link", "https://x.org"), -1);
  EXPECT_STREQ(feed_last_error(), "feed_episode_set: unknown key 'link'");
  const std::string d = doc();
  EXPECT_FALSE(has(d, "podcast:")) << d;
  EXPECT_FALSE(has(d, "<generator>")) << d;
  // Set in the podcast profile, the channel key stays unwritten once the
  // plain one is back.
  ASSERT_EQ(feed_option_set("profile", "podcast"), 0);
  ASSERT_EQ(feed_channel_set("owner_name", "Ann"), 0);
  ASSERT_EQ(feed_option_set("profile", "plain"), 0);
  EXPECT_FALSE(has(doc(), "itunes:owner"));
}

TEST(PodcastProfile, ItemFieldsWriteTheirLinesOnlyWhenSet) {
  podcast();
  ASSERT_EQ(feed_episode_add(R"({"file":"/srv/pod/a.mp3","title":"A"})"), 0);
  const std::string bare = item_of(doc());
  struct Case {
    const char *key, *value, *line;
  };
  // The transcript type follows the ending of the address: .vtt gives text/vtt, .srt gives
  // application/srt, and an address with no ending gives text/plain. The two later transcript rows
  // check only that part of the line.
  const Case cases[] = {
      {"description", "Rain & wind", "\n      <description>Rain &amp; wind</description>"},
      {"link", "https://x.org/a?b=1&c=2", "\n      <link>https://x.org/a?b=1&amp;c=2</link>"},
      {"episodeType", "trailer", "\n      <itunes:episodeType>trailer</itunes:episodeType>"},
      {"season", "2", "\n      <itunes:season>2</itunes:season>"},
      {"episode", "14", "\n      <itunes:episode>14</itunes:episode>"},
      {"block", "1", "\n      <itunes:block>Yes</itunes:block>"},
      {"transcript", "https://x.org/a.vtt",
       "\n      <podcast:transcript url=\"https://x.org/a.vtt\" type=\"text/vtt\" />"},
      {"transcript", "https://x.org/a.srt", "type=\"application/srt\" />"},
      {"transcript", "https://x.org/a", "type=\"text/plain\" />"},
      {"chapters", "https://x.org/a.json",
       "\n      <podcast:chapters url=\"https://x.org/a.json\" type=\"application/json+chapters\" />"},
      {"notes", "<p>Hi</p>", "\n      <content:encoded><![CDATA[<p>Hi</p>]]></content:encoded>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    EXPECT_FALSE(has(bare, c.line));
    ASSERT_EQ(feed_episode_set(0, c.key, c.value), 0) << feed_last_error();
    EXPECT_TRUE(has(item_of(doc()), c.line)) << item_of(doc());
    EXPECT_EQ(feed_validate(), 1);  // only the enclosure fails: the file is not there
    // The numeric fields and block are unset with 0, the text fields with an empty string.
    // Comparing against std::string compares characters, where two const char pointers would
    // compare addresses.
    ASSERT_EQ(feed_episode_set(0, c.key,
                               c.key == std::string("season") || c.key == std::string("episode") ||
                                       c.key == std::string("block")
                                   ? "0"
                                   : ""),
              0);
  }
  // Equality with the first item shows that every reset in the loop took effect and left nothing
  // behind.
  EXPECT_EQ(item_of(doc()), bare);
  // Seasons and episodes are written when positive only.
  ASSERT_EQ(feed_episode_set(0, "season", "-3"), 0);
  EXPECT_FALSE(has(doc(), "itunes:season"));
  // Values the fields do not take are refused, naming what they take.
  EXPECT_EQ(feed_episode_set(0, "episodeType", "extra"), -1);
  EXPECT_STREQ(feed_last_error(), "feed_episode_set: 'episodeType' takes full, trailer or bonus");
  // The episode flag is stricter than the channel's, which accepts yes.
  EXPECT_EQ(feed_episode_set(0, "explicit", "yes"), -1);
  EXPECT_STREQ(feed_last_error(), "feed_episode_set: 'explicit' takes true or false");
  EXPECT_EQ(feed_episode_add(R"({"file":"/srv/pod/b.mp3","episodeType":"extra"})"), -1);
  EXPECT_STREQ(feed_last_error(), "feed_episode_add: 'episodeType' takes full, trailer or bonus");
  // The refused add left no partial episode behind.
  EXPECT_EQ(feed_episode_count(), 1);
}

// Three episodes cover the cases: no flag, its own false as a JSON boolean, its own true as a JSON
// string. Only the first may change with the show.
TEST(PodcastProfile, ItemsFollowTheShowsExplicitFlagUnlessTheyHaveTheirOwn) {
  podcast();
  ASSERT_EQ(feed_episode_add(R"({"file":"/srv/pod/a.mp3"})"), 0);
  ASSERT_EQ(feed_episode_add(R"({"file":"/srv/pod/b.mp3","explicit":false})"), 0);
  ASSERT_EQ(feed_episode_add(R"({"file":"/srv/pod/c.mp3","explicit":"true"})"), 0);
  const auto flags = [] {
    std::vector<std::string> out;
    const std::string d = doc();
    // Searching from each item's opening tag skips the channel's own explicit line, and at + 1
    // moves on to the next item.
    for (std::size_t at = d.find("<item>"); at != std::string::npos; at = d.find("<item>", at + 1)) {
      // 17 is the length of the opening tag, so v is the first character of the value; the next
      // '<' ends it.
      const std::size_t v = d.find("<itunes:explicit>", at) + 17;
      out.push_back(d.substr(v, d.find('<', v) - v));
    }
    return out;
  };
  // The show has no flag yet, and the item without one writes false.
  EXPECT_EQ(flags(), (std::vector<std::string>{"false", "false", "true"}));
  for (const char *show : {"true", "yes", "TRUE"}) {
    ASSERT_EQ(feed_channel_set("explicit", show), 0);
    EXPECT_EQ(flags(), (std::vector<std::string>{"true", "false", "true"})) << show;
  }
  // The field still gives the episode's own value although the show is now explicit.
  EXPECT_STREQ(feed_episode_field(1, "explicit"), "false");
}

TEST(PodcastProfile, ShowNotesAsCdataAreSplitAroundTheirEnd) {
  podcast();
  ASSERT_EQ(feed_episode_add(R"({"file":"/srv/pod/a.mp3","notes":"a]]>b ]]]> </item><enclosure \u0001"})"), 0);
  const std::string d = doc();
  EXPECT_TRUE(has(d,
                  "<content:encoded><![CDATA[a]]]]><![CDATA[>b ]]]]]><![CDATA[> </item><enclosure \xEF\xBF\xBD]]>"
                  "</content:encoded>"))
      << d;
  // The rules read the notes as text: one item, whose enclosure is missing
  // (the file is not there), and a balanced document.
  const doc_scans scans = scan_document(d.data(), d.size(), 1, true);
  EXPECT_TRUE(scans.balanced);
  EXPECT_EQ(scans.items.items, 1);
  // The notes contain the text of an enclosure tag and a closing item tag; neither may count as
  // markup.
  EXPECT_FALSE(scans.items.enclosure);
  EXPECT_EQ(feed_validate(), 1);
  const std::string report = feed_validate_report_json();
  EXPECT_TRUE(has(report, R"({"rule":"xml_wellformed","ok":true)")) << report;
}

TEST(PodcastProfile, ScanTakesEveryReadableKindWithItsRealType) {
  temp_dir dir;
  const struct {
    const char *name, *source, *mime;
  } files[] = {{"a.m4a", "aac_faststart.m4a", "audio/x-m4a"}, {"b.m4b", "aac_faststart.m4a", "audio/mp4"},
               {"c.m4v", "h264_aac.mp4", "video/x-m4v"},      {"d.mov", "sample.mov", "video/quicktime"},
               {"e.mp3", "cbr128_44k.mp3", "audio/mpeg"},     {"f.wav", "u8_mono.wav", "audio/wav"}};
  // The same source is stored as .m4a and .m4b and must get different types, so the extension has
  // a say in the result.
  for (const auto &f : files) write_file(dir / f.name, read_file(data(f.source)));
  ASSERT_EQ(mkdir((dir / "g.mp4").c_str(), 0755), 0);  // a folder: no episode
  ASSERT_EQ(feed_episode_scan(dir.path().c_str(), nullptr), 0);
  EXPECT_EQ(feed_episode_count(), 2);  // the plain profile: .m4a and .mp3
  ASSERT_EQ(feed_option_set("profile", "podcast"), 0);
  ASSERT_EQ(feed_episode_scan(dir.path().c_str(), nullptr), 0);
  // The second scan covers the same folder, yet the total is six and not eight: the two episodes
  // already there are not doubled.
  ASSERT_EQ(feed_episode_count(), 6);
  // Relies on the episodes standing in name order, the order of the table.
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(files[i].name);
    EXPECT_STREQ(feed_episode_field(i, "mime"), files[i].mime);
    EXPECT_STRNE(feed_episode_field(i, "duration_s"), "0");
  }
  // Audio and video are mixed here, and the feed counts as video.
  EXPECT_TRUE(has(feed_stats_json(), "\"feed_type\":\"video\""));
  EXPECT_TRUE(has(feed_channel_json(), "Personal video playlist"));
  // The probe reads the audiobook too, and reports the profile's type.
  EXPECT_TRUE(has(media_probe((dir / "b.m4b").c_str()), "\"mime\":\"audio/mp4\""));
  EXPECT_TRUE(has(media_probe((dir / "c.m4v").c_str()), "\"mime\":\"video/x-m4v\""));
  ASSERT_EQ(feed_option_set("profile", "plain"), 0);
  EXPECT_TRUE(has(media_probe((dir / "b.m4b").c_str()), "unsupported extension .m4b"));
  // The same file probed under the other profile: only the reported type changes, while .m4b is
  // not supported there at all.
  EXPECT_TRUE(has(media_probe((dir / "c.m4v").c_str()), "\"mime\":\"audio/x-m4a\""));
}
