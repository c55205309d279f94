// The published feed as the command reads it back: -o never replaces what is
// not a feed, published GUIDs are kept and never changed unasked, and diff
// names the episodes added, removed and changed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yyjson.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli_support.h"
#include "support.h"

namespace {

const std::string NEW_BASE = "https://cdn.example.net/show";

// A file's bytes and modification time, to show that a run left it alone.
struct snapshot {
  std::string bytes;
  std::time_t mtime;
};
snapshot take(const std::string &path) { return {read_file(path), mtime_of(path)}; }
void expect_untouched(const std::string &path, const snapshot &s, const std::string &label) {
  EXPECT_EQ(read_file(path), s.bytes) << label;
  EXPECT_EQ(mtime_of(path), s.mtime) << label;
}

// The enclosure URL of the item whose enclosure names `media`, as the file
// text has it.
std::string enclosure_of(const std::string &feed_text, const std::string &encoded_name) {
  const std::size_t at = feed_text.find(encoded_name);
  const std::size_t start = feed_text.rfind("url=\"", at);
  if (at == std::string::npos || start == std::string::npos) return "";
  return feed_text.substr(start + 5, feed_text.find('"', start + 5) - start - 5);
}

// Files that are not RSS feeds, each made in a folder of its own, with what
// the command says of it. `exact` false: the problem is the start of what is
// said (the rest is the XML parser's wording).
struct not_a_feed {
  const char *label;
  std::string problem;
  bool exact = true;
};
const std::string NOT_XML = "not XML (it does not begin with '<')";
std::vector<not_a_feed> not_feeds() {
  return {
      {"media file", NOT_XML},
      {"cover.jpg", NOT_XML},
      {"podcast.json", NOT_XML},
      {"atom.xml", "its root element is <feed>, not <rss>"},
      {"no-channel.xml", "its <rss> has no <channel>"},
      {"cut.xml", "not well-formed XML (line ", false},
      // Read a block at a time: white space past the first block, and byte
      // order marks, still tell a document that begins as XML.
      {"spaced.xml", "not well-formed XML (line ", false},
      {"bom-cut.xml", "not well-formed XML (line ", false},
      {"bom.txt", NOT_XML},
      {"half-bom.xml", NOT_XML},
      {"dtd.xml",
       "line 3: it uses the entity &secret;, which only a DTD declares and which is never expanded: a feed may use "
       "only XML's own five entities and character references"},
  };
}

// Makes the case's file in `root` (the folder is root/media) and returns its path.
std::string make_not_feed(const temp_dir &root, const std::string &dir, const std::string &label) {
  if (label == "media file") return dir + "/" + WALK;
  if (label == "podcast.json") return dir + "/podcast.json";
  const std::string path = root / label;
  if (label == "cover.jpg") write_file(path, std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11));
  if (label == "atom.xml")
    write_file(path, "<?xml version=\"1.0\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>x</title></feed>\n");
  if (label == "no-channel.xml") write_file(path, "<rss version=\"2.0\"><title>x</title></rss>\n");
  if (label == "cut.xml" || label == "spaced.xml" || label == "bom-cut.xml") {
    const result r = run({"scan", dir, "--base-url", BASE});
    const std::string before = label == "spaced.xml"    ? std::string(70000, ' ') + "\n"
                               : label == "bom-cut.xml" ? "\xEF\xBB\xBF \n"
                                                        : "";
    // Without its XML declaration, which only the start of a document may hold.
    const std::string doc = label == "cut.xml" ? r.out : r.out.substr(r.out.find("<rss"));
    write_file(path, before + doc.substr(0, doc.size() / 2));
  }
  if (label == "bom.txt") write_file(path, "\xEF\xBB\xBFnotes for the show\n");
  if (label == "half-bom.xml") write_file(path, "\xEF\xBB<rss version=\"2.0\"><channel></channel></rss>\n");
  if (label == "dtd.xml") {
    write_file(root / "secret.txt", "LEAKED");
    write_file(path, "<?xml version=\"1.0\"?>\n<!DOCTYPE rss [<!ENTITY secret SYSTEM \"file://" +
                         (root / "secret.txt") +
                         "\">]>\n<rss version=\"2.0\"><channel><item><title>&secret;</title></item></channel></rss>\n");
  }
  return path;
}

}  // namespace

TEST(CliPublished, AFileThatIsNotAFeedIsNeverReplaced) {
  for (const not_a_feed &c : not_feeds()) {
    temp_dir root;
    const std::string dir = copy_examples(root, metadata::full);
    const std::string want = run({"scan", dir, "--base-url", BASE, "--build-date", "@1700000000"}).out;
    const std::string path = make_not_feed(root, dir, c.label);
    set_mtime(path, JUNE_1 - 86400);
    const snapshot before = take(path);

    const result r = run(scan_to(dir, path, {"--build-date", "@1700000000"}));
    EXPECT_EQ(r.code, 3) << c.label;
    EXPECT_EQ(r.out, "");
    const std::string head =
        BASE_WARNING + "podcastfeed: refusing to replace " + path + ": it is not an RSS feed (" + c.problem;
    const std::string tail = "), so -o may name the wrong file (--force replaces it anyway)\n";
    if (c.exact) {
      EXPECT_EQ(r.err, head + tail) << c.label;
    }
    EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    EXPECT_GT(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), tail.size())), tail) << r.err;
    expect_untouched(path, before, c.label);

    const result forced = run(scan_to(dir, path, {"--build-date", "@1700000000", "--force"}));
    EXPECT_EQ(forced.code, 0) << c.label << ": " << forced.err;
    // A feed written into the published folder is the feed at that file's
    // public URL, and the show's GUID is made from it.
    std::string own = want;
    if (path.rfind(dir + "/", 0) == 0) {
      const std::string url = BASE + "/" + quoted(path.substr(dir.size() + 1));
      for (const auto &[from, to] : {std::pair{"href=\"" + BASE + "/feed.xml\"", "href=\"" + url + "\""},
                                     std::pair{podcast_guid(BASE + "/feed.xml"), podcast_guid(url)}}) {
        ASSERT_NE(own.find(from), std::string::npos) << from;
        own.replace(own.find(from), from.size(), to);
      }
    }
    EXPECT_EQ(read_file(path), own) << c.label;
  }
}

TEST(CliPublished, AnEmptyFileIsReplacedAndTheResultReadsBack) {
  temp_dir root;
  const std::string dir = copy_examples(root, metadata::full), feed = root / "feed.xml";
  write_file(feed, "");
  const result r = run(scan_to(dir, feed));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("podcastfeed: wrote " + feed + "\n"), std::string::npos) << r.err;
  EXPECT_NE(read_back(feed).find("item field-notes-002 | Rain on the Roof | 1778477400\n"), std::string::npos);
}

TEST(CliPublished, DiffOfAFileThatIsNotAFeedFails) {
  for (const not_a_feed &c : not_feeds()) {
    temp_dir root;
    const std::string dir = copy_examples(root, metadata::full);
    const std::string path = make_not_feed(root, dir, c.label);
    const snapshot before = take(path);
    for (const char *json : {"", "--json"}) {
      std::vector<std::string> args{"diff", dir, path, "--base-url", BASE};
      if (*json) args.emplace_back(json);
      const result r = run(args);
      EXPECT_EQ(r.code, 2) << c.label;
      EXPECT_EQ(r.out, "") << c.label;
      const std::string head = "podcastfeed: " + path + " is not an RSS feed: " + c.problem;
      if (c.exact) {
        EXPECT_EQ(r.err, head + "\n") << c.label;
      } else {
        EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
      }
      EXPECT_EQ(r.err.find("LEAKED"), std::string::npos);
    }
    expect_untouched(path, before, c.label);
  }
}

TEST(CliPublished, AFeedOverTheSizeBoundIsNotRead) {
  temp_dir root;
  const std::string dir = copy_examples(root), feed = root / "feed.xml";
  ASSERT_EQ(run(scan_to(dir, feed)).code, 0);
  // Sparse: the feed followed by a hole, one byte past 256 MiB.
  const off_t size = (off_t{256} << 20) + 1;
  ASSERT_EQ(truncate(feed.c_str(), size), 0);
  set_mtime(feed, JUNE_1);
  const std::string bound = "it is 268435457 bytes, more than the 256 MiB a feed file is read up to";

  const result d = run({"diff", dir, feed, "--base-url", BASE});
  EXPECT_EQ(d.code, 2);
  EXPECT_EQ(d.out, "");
  EXPECT_EQ(d.err, "podcastfeed: cannot compare with " + feed + ": " + bound + "\n");

  const result r = run(scan_to(dir, feed));
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, BASE_WARNING + "podcastfeed: refusing to replace " + feed + ": " + bound +
                       ", so it is not compared with the new feed (--force replaces it anyway)\n");
  struct stat st = {};
  ASSERT_EQ(stat(feed.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, size);
  EXPECT_EQ(st.st_mtim.tv_sec, JUNE_1);

  const result forced = run(scan_to(dir, feed, {"--force", "--build-date", "@1700000000"}));
  EXPECT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(read_file(feed), library_feed(dir));
}

TEST(CliPublished, PublishedGuidsSurviveANewBaseUrlAndAMovedFolder) {
  temp_dir root;
  const std::string dir = copy_examples(root), feed = root / "feed.xml";
  ASSERT_EQ(run(scan_to(dir, feed)).code, 0);
  // The GUIDs the default rule gave, as readers see them.
  const std::string first = read_back(feed);
  ASSERT_NE(first.find("item " + BASE + "/" + quoted(RAIN) + " | "), std::string::npos) << first;

  // Another base URL: every URL changes, no episode is new.
  const result d = run({"diff", dir, feed, "--base-url", NEW_BASE});
  EXPECT_EQ(d.code, 1);
  const std::vector<std::string> out = lines(d.out);
  ASSERT_GE(out.size(), 3u) << d.out;
  EXPECT_EQ(out[0], "added 0, removed 0, changed 3, unchanged 0");
  EXPECT_EQ(out[2], "changed:");
  EXPECT_NE(d.out.find("  Episode 02 - Rain on the Roof: url\n    url: " + BASE + "/Episode%2002"), std::string::npos)
      << d.out;
  const result moved_url = run({"scan", dir, "--base-url", NEW_BASE, "-o", feed});
  EXPECT_EQ(moved_url.code, 0) << moved_url.err;
  EXPECT_NE(read_file(feed).find("url=\"" + NEW_BASE + "/Episode%2002"), std::string::npos);
  EXPECT_EQ(read_back(feed), first);

  // The folder moved (the default GUIDs would name the new path): diff finds
  // nothing, and -o leaves the published file as it is.
  // Same name (the show's title comes from it), another place.
  const std::string moved = root / "elsewhere/media";
  ASSERT_EQ(mkdir((root / "elsewhere").c_str(), 0755), 0);
  ASSERT_EQ(rename(dir.c_str(), moved.c_str()), 0);
  set_mtime(feed, JUNE_1);
  const result same = run({"diff", moved, feed, "--base-url", NEW_BASE});
  EXPECT_EQ(same.code, 0) << same.out << same.err;
  EXPECT_EQ(lines(same.out).size(), 2u) << same.out;
  EXPECT_EQ(lines(same.out)[0], "added 0, removed 0, changed 0, unchanged 3");
  const result again = run({"scan", moved, "--base-url", NEW_BASE, "-o", feed});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_NE(again.err.find(feed + " is unchanged; left as it was"), std::string::npos) << again.err;
  EXPECT_EQ(mtime_of(feed), JUNE_1);
  EXPECT_EQ(read_back(feed), first);

  // A fresh feed takes the new public URL's GUIDs.
  const result fresh = run({"scan", moved, "--base-url", NEW_BASE});
  EXPECT_NE(fresh.out.find(">" + NEW_BASE + "/" + quoted(RAIN) + "</guid>"), std::string::npos) << fresh.out;
}

TEST(CliPublished, DiffListsWhatChangedByTitle) {
  temp_dir root;
  const std::string dir = copy_examples(root), feed = root / "feed.xml";
  ASSERT_EQ(run(scan_to(dir, feed)).code, 0);
  const std::string published = read_file(feed);
  const std::string theme_url = enclosure_of(published, "The%20Band");
  ASSERT_NE(theme_url, "");

  unlink((dir + "/" + WALK).c_str());
  write_file(dir + "/Episode 04 - Encore.mp3", read_file(dir + "/" + THEME));
  set_mtime(dir + "/Episode 04 - Encore.mp3", JUNE_1 + 90000);
  write_file(dir + "/" + stem_of(RAIN) + ".json", R"({"title":"Rain on the Roof","pubDate":"2026-06-05T08:00:00Z"})");
  write_file(dir + "/" + stem_of(THEME) + ".json", R"({"url":"https://cdn.example.net/theme.mp3"})");

  const result d = run({"diff", dir, feed, "--base-url", BASE});
  EXPECT_EQ(d.code, 1) << d.err;
  EXPECT_EQ(d.out,
            "added 1, removed 1, changed 2, unchanged 0\n"
            "newest episode: Fri, 05 Jun 2026 08:00:00 GMT\n"
            "added:\n"
            "  Episode 04 - Encore\n"
            "removed:\n"
            "  Episode 03 - Night Walk\n"
            "changed:\n"
            "  Rain on the Roof: title, pubDate\n"
            "    title: Episode 02 - Rain on the Roof -> Rain on the Roof\n"
            "    pubDate: Mon, 01 Jun 2026 10:00:00 GMT -> Fri, 05 Jun 2026 08:00:00 GMT\n"
            "  The Band - Opening Theme: url\n"
            "    url: " +
                theme_url + " -> https://cdn.example.net/theme.mp3\n");

  const result j = run({"diff", dir, feed, "--base-url", BASE, "--json"});
  EXPECT_EQ(j.code, 1);
  yyjson_doc *doc = yyjson_read(j.out.data(), j.out.size(), 0);
  ASSERT_NE(doc, nullptr) << j.out;
  yyjson_val *root_val = yyjson_doc_get_root(doc);
  const auto num = [&](const char *k) { return yyjson_get_int(yyjson_obj_get(root_val, k)); };
  const auto str = [](yyjson_val *o, const char *k) {
    const char *s = yyjson_get_str(yyjson_obj_get(o, k));
    return std::string(s ? s : "(missing)");
  };
  EXPECT_EQ(num("added"), 1);
  EXPECT_EQ(num("removed"), 1);
  EXPECT_EQ(num("changed"), 2);
  EXPECT_EQ(num("unchanged"), 0);
  EXPECT_EQ(str(root_val, "newest_pubDate"), "Fri, 05 Jun 2026 08:00:00 GMT");
  yyjson_val *added = yyjson_obj_get(root_val, "added_episodes");
  yyjson_val *removed = yyjson_obj_get(root_val, "removed_episodes");
  yyjson_val *changed = yyjson_obj_get(root_val, "changed_episodes");
  ASSERT_EQ(yyjson_arr_size(added), 1u);
  ASSERT_EQ(yyjson_arr_size(removed), 1u);
  ASSERT_EQ(yyjson_arr_size(changed), 2u);
  EXPECT_EQ(str(yyjson_arr_get(added, 0), "file"), dir + "/Episode 04 - Encore.mp3");
  EXPECT_EQ(str(yyjson_arr_get(removed, 0), "title"), "Episode 03 - Night Walk");
  EXPECT_EQ(str(yyjson_arr_get(removed, 0), "guid"), BASE + "/" + quoted(WALK));
  yyjson_val *rain = yyjson_arr_get(changed, 0);
  EXPECT_EQ(str(rain, "title"), "Rain on the Roof");
  EXPECT_EQ(str(yyjson_obj_get(rain, "published"), "title"), "Episode 02 - Rain on the Roof");
  yyjson_val *fields = yyjson_obj_get(rain, "fields");
  ASSERT_EQ(yyjson_arr_size(fields), 2u);
  EXPECT_STREQ(yyjson_get_str(yyjson_arr_get(fields, 0)), "title");
  EXPECT_STREQ(yyjson_get_str(yyjson_arr_get(fields, 1)), "pubDate");
  EXPECT_EQ(str(yyjson_arr_get(changed, 1), "url"), "https://cdn.example.net/theme.mp3");
  EXPECT_EQ(str(yyjson_obj_get(yyjson_arr_get(changed, 1), "published"), "url"), theme_url);
  yyjson_doc_free(doc);
}

TEST(CliPublished, AGuidChangeIsShownAndRefused) {
  temp_dir root;
  const std::string dir = copy_examples(root, metadata::full), feed = root / "feed.xml";
  ASSERT_EQ(run(scan_to(dir, feed, {"--build-date", "@1700000000"})).code, 0);
  set_mtime(feed, JUNE_1);
  const snapshot before = take(feed);
  const std::string sidecar = dir + "/" + stem_of(RAIN) + ".json", media = dir + "/" + RAIN;
  std::string meta = read_file(sidecar);
  meta.replace(meta.find("field-notes-002"), 15, "rain-remastered");
  write_file(sidecar, meta);

  // The same file under another GUID: one episode changed, not one added and
  // one removed.
  const result d = run({"diff", dir, feed, "--base-url", BASE});
  EXPECT_EQ(d.code, 1) << d.err;
  EXPECT_EQ(d.out,
            "added 0, removed 0, changed 1, unchanged 2\n"
            "newest episode: Mon, 18 May 2026 21:00:00 GMT\n"
            "changed:\n"
            "  Rain on the Roof: guid\n"
            "    guid: field-notes-002 -> rain-remastered\n");

  // Publishing it would make podcast apps announce the episode again.
  const result r = run(scan_to(dir, feed, {"--build-date", "@1700000000"}));
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, BASE_WARNING + "podcastfeed: refusing to replace " + feed + ": " + media +
                       " was published with GUID \"field-notes-002\" and would now have \"rain-remastered\", which "
                       "podcast apps take for a new episode (give its sidecar the published \"guid\", or --force "
                       "publishes the new one)\n");
  expect_untouched(feed, before, "refused");

  const result forced = run(scan_to(dir, feed, {"--build-date", "@1700000000", "--force"}));
  EXPECT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(read_back(feed),
            "Music\n"
            "show Field Notes | Short recordings from the field: rain, night walks and the band's theme. | The Band | "
            "https://media.example.org/demo/art/show.jpg\n"
            "item field-notes-001 | The Band - Opening Theme | 1777852800\n"
            "item field-notes-003 | Night Walk (live) | 1779138000\n"
            "item rain-remastered | Rain on the Roof | 1778477400\n");

  // A sidecar that no longer gives a GUID keeps the published one.
  const std::string walk_sidecar = dir + "/" + stem_of(WALK) + ".json";
  write_file(walk_sidecar, R"j({"title":"Night Walk (live)"})j");
  const result dropped = run(scan_to(dir, feed));
  EXPECT_EQ(dropped.code, 0) << dropped.err;
  EXPECT_NE(read_file(feed).find(">field-notes-003</guid>"), std::string::npos);

  // A sidecar GUID given to a file published under the default one is a
  // change too.
  ASSERT_EQ(unlink(feed.c_str()), 0);
  ASSERT_EQ(run(scan_to(dir, feed)).code, 0);
  const std::string default_guid = BASE + "/" + quoted(WALK);
  ASSERT_NE(read_file(feed).find(">" + default_guid + "</guid>"), std::string::npos);
  write_file(walk_sidecar, R"j({"title":"Night Walk (live)","guid":"field-notes-003"})j");
  const result given = run(scan_to(dir, feed));
  EXPECT_EQ(given.code, 3);
  EXPECT_NE(given.err.find(dir + "/" + WALK + " was published with GUID \"" + default_guid +
                           "\" and would now have \"field-notes-003\""),
            std::string::npos)
      << given.err;
}

// Feeds written by hand or by other tools: CDATA, character references,
// attributes in single quotes, white space around values, elements of other
// namespaces, comments. The values are what an XML reader reads.
TEST(CliPublished, ValuesAreComparedAsXmlReadsThem) {
  temp_dir root;
  const std::string dir = copy_examples(root), feed = root / "feed.xml";
  ASSERT_EQ(run(scan_to(dir, feed)).code, 0);
  std::string text = read_file(feed);
  const auto swap = [&](const std::string &from, const std::string &to) {
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  swap("<title>Episode 02 - Rain on the Roof</title>",
       "<itunes:title>Rain</itunes:title><x:title>Wind</x:title><!-- retitled --><title><![CDATA[Episode 02 - "
       "Rain]]> on &#x74;he Roof</title>");
  swap("<title>Episode 03 - Night Walk</title>", "<title>\n        Episode 03 &#45; Night Walk\n      </title>");
  swap("<guid isPermaLink=\"false\">", "<guid isPermaLink='false'>\n  ");
  swap("<pubDate>", "<pubDate><![CDATA[");
  swap("</pubDate>", "]]></pubDate>");
  write_file(feed, text);

  const result d = run({"diff", dir, feed, "--base-url", BASE});
  EXPECT_EQ(d.code, 0) << d.out << d.err;
  EXPECT_EQ(d.out,
            "added 0, removed 0, changed 0, unchanged 3\n"
            "newest episode: Mon, 01 Jun 2026 10:00:02 GMT\n");
  // A change is still one: the decoded title differs.
  swap("on &#x74;he Roof", "on &#x54;he Roof");
  write_file(feed, text);
  const result changed = run({"diff", dir, feed, "--base-url", BASE});
  EXPECT_EQ(changed.code, 1);
  EXPECT_NE(changed.out.find("    title: Episode 02 - Rain on The Roof -> Episode 02 - Rain on the Roof\n"),
            std::string::npos)
      << changed.out;
  // An attribute's references are decoded too: the enclosure's URL as a
  // reader reads it, "&amp;" and "&#x3D;" each one character.
  swap("on &#x54;he Roof", "on &#x74;he Roof");
  const std::size_t url = text.find("<enclosure url=\"") + 16;
  const std::size_t end = text.find('"', url);
  const std::string was = text.substr(url, end - url);
  text.insert(end, "?a&#x3D;1&amp;b=&lt;2&gt;");
  write_file(feed, text);
  const result query = run({"diff", dir, feed, "--base-url", BASE});
  EXPECT_EQ(query.code, 1);
  EXPECT_NE(query.out.find("    url: " + was + "?a=1&b=<2> -> " + was + "\n"), std::string::npos) << query.out;
}
