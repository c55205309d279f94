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

TEST(CliProfile, PodcastJsonSetsTheShowsPodcastMembers) {
  temp_dir root;
  const std::string dir = copy_examples(root), feed = root / "feed.xml";
  struct Case {
    const char *member, *line;
  };
  const Case cases[] = {
      {R"("type":"serial")", "\n    <itunes:type>serial</itunes:type>\n"},
      {R"("owner_name":"Ann & Bo")", "\n      <itunes:name>Ann &amp; Bo</itunes:name>\n"},
      {R"("owner_email":"ann@tarnwick.test")", "\n      <itunes:email>ann@tarnwick.test</itunes:email>\n"},
      {R"("copyright":"2026 Ann")", "\n    <copyright>2026 Ann</copyright>\n"},
      {R"("link":"https://show.tarnwick.test/")", "\n    <link>https://show.tarnwick.test/</link>\n"},
      {R"("new_feed_url":"https://new.tarnwick.test/feed.xml")",
       "\n    <itunes:new-feed-url>https://new.tarnwick.test/feed.xml</itunes:new-feed-url>\n"},
      {R"("podcast_guid":"917393e3-1b1e-5cef-ace4-edaa54e1f810")",
       "\n    <podcast:guid>917393e3-1b1e-5cef-ace4-edaa54e1f810</podcast:guid>\n"},
      {R"("locked":true)", "\n    <podcast:locked>yes</podcast:locked>\n"},
      {R"("locked":"no")", "\n    <podcast:locked>no</podcast:locked>\n"},
      {R"("funding_url":"https://give.tarnwick.test","funding_text":"Help")",
       "\n    <podcast:funding url=\"https://give.tarnwick.test\">Help</podcast:funding>\n"},
      {R"("category":"Arts > Books")",
       "\n    <itunes:category text=\"Arts\">\n      <itunes:category text=\"Books\" />\n    </itunes:category>\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.member);
    write_file(dir + "/podcast.json", std::string("{") + c.member + "}");
    const result r = run(scan_to(dir, feed, {"--force"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("unknown member"), std::string::npos) << r.err;
    EXPECT_TRUE(has(read_file(feed), c.line)) << read_file(feed);
  }
  // Wrong types and values fail, name the member, and write nothing.
  const Case bad[] = {
      {R"("owner_name":7)", "member \"owner_name\" must be a string"},
      {R"("funding_url":"  ")", "member \"funding_url\" is empty; give it the show's own text, or remove it"},
      {R"("locked":"maybe")", "member \"locked\" must be true, false, \"yes\" or \"no\""},
      {R"("locked":1)", "member \"locked\" must be true, false, \"yes\" or \"no\""},
      {R"("type":"daily")", "member \"type\" must be \"episodic\" or \"serial\", not \"daily\""},
      {R"("podcast_guid":"show-1")", "member \"podcast_guid\" must be a UUID (8-4-4-4-12 hex digits), not \"show-1\""},
  };
  ASSERT_EQ(unlink(feed.c_str()), 0);
  for (const Case &c : bad) {
    SCOPED_TRACE(c.member);
    write_file(dir + "/podcast.json", std::string("{") + c.member + "}");
    const result r = run(scan_to(dir, feed));
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(lines(r.err)[0].rfind("podcastfeed: " + dir + "/podcast.json: " + c.line, 0), 0u) << r.err;
    EXPECT_FALSE(file_exists(feed));
  }
}

// The show's GUID is the namespace's UUID of the feed URL: the namespace's
// own published example, and Python's uuid module for the rest.
TEST(CliProfile, TheShowsGuidFollowsTheFeedUrl) {
  temp_dir root;
  const std::string dir = copy_examples(root), feed = root / "feed.xml";
  const auto guid_of = [](const std::string &doc) {
    const std::size_t at = doc.find("<podcast:guid>");
    return at == std::string::npos ? "" : doc.substr(at + 14, 36);
  };
  for (const char *url : {"https://mp3s.nashownotes.com/pc20rss.xml", "http://mp3s.nashownotes.com/pc20rss.xml//"}) {
    write_file(dir + "/podcast.json", std::string(R"({"feed_url":")") + url + "\"}");
    const result r = run(scan_to(dir, feed, {"--force"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(guid_of(read_file(feed)), "917393e3-1b1e-5cef-ace4-edaa54e1f810") << url;
  }
  // A given GUID stays, whatever the feed URL.
  write_file(dir + "/podcast.json", R"({"podcast_guid":"0b20eef2-824a-5f6a-bc6b-68f611056e0c"})");
  ASSERT_EQ(run(scan_to(dir, feed, {"--force"})).code, 0);
  EXPECT_EQ(guid_of(read_file(feed)), "0b20eef2-824a-5f6a-bc6b-68f611056e0c");
  ASSERT_EQ(unlink((dir + "/podcast.json").c_str()), 0);
  // The -o file's public URL when it lies in the published folder, at any
  // depth; else the library's feed.xml beside the media.
  ASSERT_EQ(mkdir((dir + "/feeds").c_str(), 0755), 0);
  struct Case {
    std::string out, url;
  };
  const Case cases[] = {{dir + "/show.xml", BASE + "/show.xml"},
                        {dir + "/feeds/main feed.xml", BASE + "/feeds/main%20feed.xml"},
                        {root / "feed.xml", BASE + "/feed.xml"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.out);
    const result r = run(scan_to(dir, c.out, {"--force"}));
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string doc = read_file(c.out);
    EXPECT_TRUE(has(doc, "<atom:link href=\"" + c.url + "\" rel=\"self\"")) << doc;
    EXPECT_EQ(guid_of(doc), podcast_guid(c.url));
  }
  // Standard output has no file: the library's feed URL, and its GUID.
  EXPECT_EQ(guid_of(run({"scan", dir, "--base-url", BASE}).out), podcast_guid(BASE + "/feed.xml"));
}

TEST(CliProfile, SidecarsSetTheEpisodesPodcastMembers) {
  temp_dir root;
  const std::string dir = copy_examples(root), feed = root / "feed.xml", side = dir + "/" + stem_of(WALK) + ".json";
  write_file(side, R"({"description":"Rain & wind","season":2,"episode":14,"episodeType":"bonus","explicit":true,)"
                   R"("link":"https://show.tarnwick.test/14","transcript":"https://show.tarnwick.test/14.vtt",)"
                   R"("chapters":"https://show.tarnwick.test/14.json"})");
  const result r = run(scan_to(dir, feed));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("unknown member"), std::string::npos) << r.err;
  const std::string doc = read_file(feed);
  const std::size_t at = doc.find("<title>Episode 03 - Night Walk</title>");
  ASSERT_NE(at, std::string::npos) << doc;
  const std::string item = doc.substr(at, doc.find("</item>", at) - at);
  for (const char *line :
       {"\n      <description>Rain &amp; wind</description>", "\n      <itunes:season>2</itunes:season>",
        "\n      <itunes:episode>14</itunes:episode>", "\n      <itunes:episodeType>bonus</itunes:episodeType>",
        "\n      <itunes:explicit>true</itunes:explicit>", "\n      <link>https://show.tarnwick.test/14</link>",
        "\n      <podcast:transcript url=\"https://show.tarnwick.test/14.vtt\" type=\"text/vtt\" />",
        "\n      <podcast:chapters url=\"https://show.tarnwick.test/14.json\" "
        "type=\"application/json+chapters\" />"})
    EXPECT_TRUE(has(item, line)) << line << "\n" << item;
  // The other items have none of it.
  EXPECT_EQ(doc.find("<itunes:season>"), doc.rfind("<itunes:season>"));
  // Wrong types and values fail, name the sidecar and member, and write nothing.
  const struct {
    const char *member, *message;
  } bad[] = {
      {R"("season":0)", "member \"season\" must be a positive whole number"},
      {R"("episode":"3")", "member \"episode\" must be a positive whole number"},
      {R"("episode":2.5)", "member \"episode\" must be a positive whole number"},
      {R"("season":-1)", "member \"season\" must be a positive whole number"},
      {R"("episodeType":"extra")", "member \"episodeType\" must be \"full\", \"trailer\" or \"bonus\""},
      {R"("explicit":"yes")", "member \"explicit\" must be true or false"},
      {R"("description":" ")", "member \"description\" is empty"},
      {R"("transcript":5)", "member \"transcript\" must be a string"},
  };
  ASSERT_EQ(unlink(feed.c_str()), 0);
  for (const auto &c : bad) {
    SCOPED_TRACE(c.member);
    write_file(side, std::string("{") + c.member + "}");
    const result f = run(scan_to(dir, feed));
    EXPECT_EQ(f.code, 2);
    EXPECT_EQ(lines(f.err)[0], "podcastfeed: " + side + ": " + c.message) << f.err;
    EXPECT_FALSE(file_exists(feed));
  }
}

TEST(CliProfile, ShowNotesBesideTheMediaBecomeTheItemsContent) {
  temp_dir root;
  const std::string dir = copy_examples(root), feed = root / "feed.xml";
  const std::string walk_notes = dir + "/" + stem_of(WALK) + ".md";
  const std::string rain_notes = dir + "/" + stem_of(RAIN) + ".txt";
  // HTML inside Markdown is left out as cmark's safe mode does, and so is a
  // javascript: link; the text around them stays.
  write_file(walk_notes,
             "# Night *walk*\n\nWith <script>alert(1)</script> [owls](https://owls.tarnwick.test) and "
             "[this](javascript:alert(2)).\n\n<div onclick=\"x()\">raw</div>\n\nEnds ]]> here.\n");
  write_file(rain_notes, "Rain & <wind>\nall night\n\n\nSecond part.\n");
  const result r = run(scan_to(dir, feed));
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string doc = read_file(feed);
  const std::string walk_item = doc.substr(doc.find("<title>Episode 03 - Night Walk</title>"));
  EXPECT_TRUE(has(walk_item,
                  "<content:encoded><![CDATA[<h1>Night <em>walk</em></h1>\n<p>With <!-- raw HTML omitted -->alert(1)"
                  "<!-- raw HTML omitted --> <a href=\"https://owls.tarnwick.test\">owls</a> and "
                  "<a href=\"\">this</a>.</p>\n<!-- raw HTML omitted -->\n<p>Ends ]]&gt; here.</p>\n"
                  "]]></content:encoded>"))
      << walk_item;
  EXPECT_FALSE(has(doc, "<script>"));
  EXPECT_FALSE(has(doc, "onclick"));
  EXPECT_TRUE(has(doc,
                  "<content:encoded><![CDATA[<p>Rain &amp; &lt;wind&gt;<br>\nall night</p>\n"
                  "<p>Second part.</p>\n]]></content:encoded>"))
      << doc;
  // The theme has no notes file, so its item has no content.
  const std::size_t theme = doc.find("<title>The Band - Opening Theme");
  ASSERT_NE(theme, std::string::npos);
  EXPECT_FALSE(has(doc.substr(theme, doc.find("</item>", theme) - theme), "<content:encoded>"));
  EXPECT_TRUE(has(summary_line(r), "21/21 rules passed")) << r.err;

  // Markdown wins over text; an empty notes file says nothing.
  write_file(dir + "/" + stem_of(WALK) + ".txt", "plain");
  write_file(rain_notes, "\n \n");
  ASSERT_EQ(run(scan_to(dir, feed, {"--force"})).code, 0);
  EXPECT_FALSE(has(read_file(feed), "plain"));
  EXPECT_EQ(read_file(feed).find("<content:encoded>"), read_file(feed).rfind("<content:encoded>"));

  // Unusable notes fail, naming the file, and write nothing.
  ASSERT_EQ(unlink(feed.c_str()), 0);
  const struct {
    std::string text, message;
  } bad[] = {
      {"caf\xe9\n", "not UTF-8 text, or it holds characters a feed cannot carry"},
      {std::string(20000, 'x'),
       "its show notes are 20008 bytes of HTML, more than the 16383 an episode holds; "
       "shorten them"},
  };
  for (const auto &c : bad) {
    write_file(walk_notes, c.text);
    const result f = run(scan_to(dir, feed));
    EXPECT_EQ(f.code, 2);
    EXPECT_EQ(lines(f.err)[0], "podcastfeed: " + walk_notes + ": " + c.message) << f.err;
    EXPECT_FALSE(file_exists(feed));
  }

  // A folder of text notes alone: each is still found.
  ASSERT_EQ(unlink(walk_notes.c_str()), 0);
  write_file(rain_notes, "Rain again\n");
  ASSERT_EQ(run(scan_to(dir, feed)).code, 0);
  EXPECT_TRUE(has(read_file(feed), "<p>plain</p>"));
  EXPECT_TRUE(has(read_file(feed), "<p>Rain again</p>"));
}

// The command reads media tolerantly: a stray byte in the middle of an MP3
// costs one frame, not the rest of the file, in probe and scan alike.
TEST(CliProfile, TheCommandReadsMediaTolerantly) {
  const result p = run({"probe", data("stray_byte.mp3")});
  ASSERT_EQ(p.code, 0) << p.err;
  EXPECT_EQ(p.out,
            "{\"duration_s\":10,\"size\":160497,\"mime\":\"audio/mpeg\",\"bitrate_kbps\":128,\"codec\":\"mp3\"}\n");
  temp_dir root;
  const std::string dir = copy_examples(root), feed = root / "feed.xml";
  write_file(dir + "/Episode 04.mp3", read_file(data("stray_byte.mp3")));
  ASSERT_EQ(run(scan_to(dir, feed)).code, 0);
  const std::string doc = read_file(feed);
  const std::size_t at = doc.find("<title>Episode 04</title>");
  ASSERT_NE(at, std::string::npos) << doc;
  EXPECT_TRUE(has(doc.substr(at, doc.find("</item>", at) - at), "<itunes:duration>0:10</itunes:duration>"));
}

// -j reads the media and their tags on that many threads; the feed is the
// same for any count, and a count out of range is refused.
TEST(CliProfile, JobsChangeNothingButTheSpeed) {
  temp_dir root;
  const std::string dir = copy_examples(root);
  for (const char *media :
       {"stray_byte.mp3", "tag.m4a", "tag_latin1.mp3", "tag_info.wav", "rf64.wav", "frag_empty_moov.m4a"})
    write_file(dir + "/" + media, read_file(data(media)));
  std::string feeds[3];
  int k = 0;
  for (const char *jobs : {"1", "8", "64"}) {
    const result r = run({"scan", dir, "--base-url", BASE, "--build-date", "@1700000000", "--no-cache", "-j", jobs});
    ASSERT_EQ(r.code, 0) << r.err;
    feeds[k++] = r.out;
  }
  EXPECT_EQ(feeds[1], feeds[0]);
  EXPECT_EQ(feeds[2], feeds[0]);
  EXPECT_EQ(run({"scan", dir, "-j", "65"}).code, 2);
}
