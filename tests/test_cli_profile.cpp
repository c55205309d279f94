// The command's feeds in the podcast profile: the namespaces and generator
// line, the kinds its scan takes, podcast.json's show members, the feed's own
// URL and GUID, the sidecars' episode members, show notes beside the media,
// and what real readers read of it all.
#include <string>
#include <vector>

#include "cli_support.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The summary line: the last line of standard error.
std::string summary_line(const result &r) {
  const std::vector<std::string> l = lines(r.err);
  return l.size() >= 2 ? l[l.size() - 2] : "";
}

}  // namespace

TEST(CliProfile, EveryFeedIsAPodcastFeedOfEveryKindTheReadersMeasure) {
  temp_dir root;
  const std::string dir = copy_examples(root), feed = root / "feed.xml";
  write_file(dir + "/Episode 04.wav", read_file(data("u8_mono.wav")));
  write_file(dir + "/Episode 05.m4b", read_file(data("aac_faststart.m4a")));
  write_file(dir + "/Episode 06.mov", read_file(data("sample.mov")));
  const result r = run(scan_to(dir, feed, {"--build-date", "@1700000000"}));
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string doc = read_file(feed);
  for (const char *line :
       {"\n  xmlns:podcast=\"https://podcastindex.org/namespace/1.0\"",
        "\n  xmlns:content=\"http://purl.org/rss/1.0/modules/content/\">", "\n    <generator>tarnwick-podcastfeed "})
    EXPECT_TRUE(has(doc, line)) << line << "\n" << doc;
  // The wave file, the audiobook and the QuickTime film are episodes, each of
  // its real type, and the film makes it a video feed.
  std::vector<std::string> types;
  for (std::size_t at = doc.find("<enclosure "); at != std::string::npos; at = doc.find("<enclosure ", at + 1)) {
    const std::size_t t = doc.find(" type=\"", at) + 7;
    types.push_back(doc.substr(t, doc.find('"', t) - t));
  }
  EXPECT_EQ(types, (std::vector<std::string>{"audio/x-m4a", "audio/mpeg", "audio/wav", "audio/mp4", "video/quicktime",
                                             "audio/mpeg"}));
  EXPECT_EQ(summary_line(r).rfind("podcastfeed: 6 episodes, ", 0), 0u) << summary_line(r);
  EXPECT_TRUE(has(summary_line(r), ", video feed, 21/21 rules passed")) << summary_line(r);
  // The library's own scan in the podcast profile makes the same document.
  EXPECT_EQ(doc, library_feed(dir));
}
