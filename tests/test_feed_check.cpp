// Feed checking: the 21 rules on generated and hand-made documents, the
// report, and the diff against feed files on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "feed_check.h"
#include "internal.h"
#include "records.h"
#include "support.h"

namespace {

// The report of a document that passes every rule, with the given detail
// for enclosure_present.
std::string all_pass_report(const char *enclosure_detail) {
  return std::string(R"([{"rule":"xml_generated","ok":true,"detail":"ok"},)"
                     R"({"rule":"xml_wellformed","ok":true,"detail":"tag balance check"},)"
                     R"({"rule":"rss_root","ok":true,"detail":"ok"},)"
                     R"({"rule":"itunes_ns","ok":true,"detail":"ok"},)"
                     R"({"rule":"atom_self_link","ok":true,"detail":"ok"},)"
                     R"({"rule":"channel_present","ok":true,"detail":"ok"},)"
                     R"({"rule":"<title>","ok":true,"detail":"channel required tag"},)"
                     R"({"rule":"<link>","ok":true,"detail":"channel required tag"},)"
                     R"({"rule":"<description>","ok":true,"detail":"channel required tag"},)"
                     R"({"rule":"<language>","ok":true,"detail":"channel required tag"},)"
                     R"({"rule":"<lastBuildDate>","ok":true,"detail":"channel required tag"},)"
                     R"({"rule":"itunes_category","ok":true,"detail":"ok"},)"
                     R"({"rule":"itunes_explicit","ok":true,"detail":"ok"},)"
                     R"({"rule":"itunes_image","ok":true,"detail":"ok"},)"
                     R"({"rule":"itunes_duration","ok":true,"detail":"ok"},)"
                     R"({"rule":"enclosure_present","ok":true,"detail":")") +
         enclosure_detail +
         R"("},)"
         R"({"rule":"enclosure_length","ok":true,"detail":"length attr present and non-empty"},)"
         R"({"rule":"enclosure_type","ok":true,"detail":"type attr is a mime type"},)"
         R"({"rule":"guid_present","ok":true,"detail":"every item has isPermaLink=false guid"},)"
         R"({"rule":"pubdate_present","ok":true,"detail":"every item has pubDate"},)"
         R"({"rule":"duration_format","ok":true,"detail":"H:MM:SS or M:SS"}])";
}

// Searches only the rows of the latest validation. The pointer looks into the shared table, which
// the next feed_validate fills again, and it is null for a rule that was not recorded, as after a
// failed generation.
const pf_rule *rule(const char *name) {
  for (int i = 0; i < s_rule_n; ++i)
    if (std::strcmp(s_rules[i].rule, name) == 0) return &s_rules[i];
  return nullptr;
}

// An episode record whose file exists, so that its item has an enclosure.
pf_episode &add_published(const temp_dir &dir, const std::string &name, const char *title = "t") {
  const std::string path = dir / name;
  write_file(path, "x");
  pf_episode &ep = add_record(path.c_str(), title);
  copy_cut(ep.mime, "audio/mpeg");
  copy_cut(ep.pubDate, "Mon, 01 Jun 2026 10:00:00 GMT");
  ep.size = 1;
  ep.duration_s = 65;
  return ep;
}

std::string diff(const std::string &path) { return feed_diff(path.c_str()); }

// The date goes in as it is, so it must need no JSON escaping.
std::string summary(int added, int removed, int changed, int unchanged, const std::string &newest) {
  return "{\"added\":" + std::to_string(added) + ",\"removed\":" + std::to_string(removed) +
         ",\"changed\":" + std::to_string(changed) + ",\"unchanged\":" + std::to_string(unchanged) +
         ",\"newest_pubDate\":\"" + newest + "\"}";
}

// A published feed's text, and the summary its diff must give.
struct diff_case {
  std::string text, want;
};
// Each case overwrites the same file, while the episodes stay as the test set them. A mismatch is
// reported and the remaining cases still run.
void expect_diffs(const std::string &feed, std::initializer_list<diff_case> cases) {
  for (const diff_case &c : cases) {
    SCOPED_TRACE(c.text);
    write_file(feed, c.text);
    EXPECT_EQ(diff(feed), c.want);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Validator and report.

TEST(Validate, EmptyLibraryPassesEveryRule) {
  set_err("older");
  EXPECT_EQ(feed_validate(), 0);
  EXPECT_EQ(s_rule_n, 21);
  EXPECT_STREQ(feed_last_error(), "older");  // the validator writes no error
  EXPECT_EQ(std::string(feed_validate_report_json()), all_pass_report("no episodes"));
  // Two runs give the same table and the same buffer.
  const char *first = feed_validate_report_json();
  EXPECT_EQ(first, feed_validate_report_json());
  EXPECT_EQ(s_rule_n, 21);
}

TEST(Validate, GenerationFailureRecordsOneResult) {
  // The value 1 makes the first allocation fail. One row then stands for the whole report, since
  // without a document no other rule can be tested.
  pf_alloc_fail_at = 1;  // the generation buffer
  EXPECT_EQ(feed_validate(), -1);
  EXPECT_EQ(s_rule_n, 1);
  EXPECT_STREQ(feed_last_error(), "feed_generate: buffer growth failed");
  // Set again because the report validates afresh and the first failure has been used up.
  pf_alloc_fail_at = 1;
  EXPECT_STREQ(feed_validate_report_json(), R"([{"rule":"xml_generated","ok":false,"detail":"generation failed"}])");
}

TEST(Validate, PublishedEpisodesPassEveryRule) {
  temp_dir dir;
  add_published(dir, "a.mp3");
  // 3725 seconds gives 1:02:05, so the feed holds both permitted forms, H:MM:SS here and M:SS in
  // the other episode.
  add_published(dir, "b.mp3").duration_s = 3725;
  EXPECT_EQ(feed_validate(), 0);
  EXPECT_EQ(std::string(feed_validate_report_json()), all_pass_report("every item has <enclosure>"));
}

TEST(Validate, ItemRulesOnGeneratedFeeds) {
  temp_dir dir;
  add_published(dir, "a.mp3");
  add_record("/nonexistent/b.mp3");  // missing file: no enclosure
  EXPECT_EQ(feed_validate(), 1);
  EXPECT_EQ(rule("enclosure_present")->ok, 0);
  EXPECT_STREQ(rule("enclosure_present")->detail, "every item has <enclosure>");
  // The attribute rules look only at enclosures that exist, so a missing one is reported once, by
  // enclosure_present, and feed_validate returns 1.
  EXPECT_EQ(rule("enclosure_length")->ok, 1);
  EXPECT_EQ(rule("enclosure_type")->ok, 1);

  s_ep_n = 0;
  pf_episode &ep = add_record("/nonexistent/c.mp3");
  ep.url_explicit = 1;  // an enclosure with an empty type
  EXPECT_EQ(feed_validate(), 1);
  EXPECT_EQ(rule("enclosure_present")->ok, 1);
  EXPECT_EQ(rule("enclosure_type")->ok, 0);
  EXPECT_STREQ(rule("enclosure_type")->detail, "type attr is a mime type");
  EXPECT_NE(std::string(feed_validate_report_json())
                .find(R"({"rule":"enclosure_type","ok":false,"detail":"type attr is a mime type"})"),
            std::string::npos);
}

// A valid item far longer than 8 KiB is tested whole: its guid, date and
// duration lie beyond the first 8191 bytes.
TEST(Validate, LongItemsPassWhole) {
  temp_dir dir;
  // Escaping does the stretching: 1023 ampersands grow to 5115 bytes at five each, and the 4095
  // quotes of the URL to 24570 at six each. The length check at the end makes sure that the item
  // really was that long, since a short one would pass without proving anything.
  pf_episode &ep = add_published(dir, "a.mp3", std::string(1023, '&').c_str());
  copy_cut(ep.url, std::string(4095, '"').c_str());
  ep.url_explicit = 1;
  EXPECT_EQ(feed_validate(), 0);
  EXPECT_GT(std::strlen(feed_generate()), 8192u * 3);
}

TEST(Validate, TagBalance) {
  struct Case {
    const char *doc;
    bool ok;
  };
  // Only rss, channel and item are counted, by depth. Comments and CDATA sections alike are
  // skipped up to "-->", which is why the CDATA rows depend on one. "</item><item>" evens out to
  // zero but fails, as the depth falls below zero on the way. A self-closing item changes nothing.
  const Case cases[] = {
      {"<rss><channel><item></item></channel></rss>", true},
      {"<rss><!-- a <item> --></rss>", true},
      {"<rss><!-- a </rss>", false},          // "<!--" without "-->"
      {"<rss><![CDATA[ x ]]></rss>", false},  // no "-->" anywhere after it
      {"<rss><![CDATA[ x ]]> --></rss>", true},
      {"<?xml version=\"1.0\"?><rss></rss>", true},
      {"<?xml <rss></rss>", false},
      {"<rss a=\"x>y\" b='>'></rss>", true},  // '>' inside quotes
      {"<rss a=\"x></rss>", false},           // the document ends inside the tag
      {"</item><item>", false},               // below zero at once
      {"<rss><item/><item /></rss>", true},
      {"<rss><channel></rss>", false},  // unclosed channel
      {"<rss><atom:item>x</atom:item></rss>", true},
      {"<rss><itemx></rss>", true},  // other names are not counted
      {"<rss><>", false},
      {"<rss></></rss>", false},
      {"<rss>< ></rss>", true},  // blanks only: nothing
      {"<rss><br/></rss>", true},
      {"<rss></rss><", false},
      {"<rss>", false},
      {"", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(tags_balance(c.doc, std::strlen(c.doc)), c.ok);
  }
}

TEST(Validate, ItemScan) {
  const std::string good = "<guid isPermaLink=\"false\">g</guid><pubDate>d</pubDate>";
  // Builds an item around a fixed guid and date, so that a row varies just the enclosure and the
  // duration. An empty first argument leaves the enclosure out.
  const auto item = [&](const std::string &enc, const std::string &dur) {
    return "<item>" + enc + good + "<itunes:duration>" + dur + "</itunes:duration></item>";
  };
  const std::string enc = "<enclosure url=\"u\" type=\"audio/mpeg\" length=\"1\" />";
  struct Case {
    std::string doc;
    int episodes;
    item_flags want;
  };
  // The expected values stand in the order enclosure, length, type, guid, pubdate, duration and
  // number of items. A bad item clears a flag, so a document without items keeps them set except
  // for enclosure, which also demands that the item count equals the episodes passed in.
  const Case cases[] = {
      {item(enc, "1:02:03") + item(enc, "4:05"), 2, {1, 1, 1, 1, 1, 1, 2}},
      {item(enc, "90"), 1, {1, 1, 1, 1, 1, 0, 1}},
      {item(enc, ":30"), 1, {1, 1, 1, 1, 1, 0, 1}},
      {item(enc, "5"), 1, {1, 1, 1, 1, 1, 0, 1}},
      {"<item>" + enc + good + "<itunes:duration>1:00</item>", 1, {1, 1, 1, 1, 1, 0, 1}},  // no '<' before the end
      {item(enc, "1:00"), 2, {0, 1, 1, 1, 1, 1, 1}},                                       // one item fewer
      {item("<enclosure url=\"u\" type=\"\" length=\"\" />", "1:00"), 1, {1, 0, 0, 1, 1, 1, 1}},
      {item("", "1:00"), 1, {0, 1, 1, 1, 1, 1, 1}},  // no enclosure: length and type not tested
      {"<item><guid>g</guid></item>", 0, {0, 1, 1, 0, 0, 0, 1}},
      {item(enc, "1:00") + "<item>" + enc, 0, {0, 1, 1, 1, 1, 1, 2}},  // unterminated
      {"<item >" + enc + "</item>", 1, {0, 1, 1, 1, 1, 1, 0}},         // not an item
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.doc);
    const item_flags f = scan_items(c.doc.c_str(), c.doc.size(), c.episodes);
    EXPECT_EQ(f.enclosure, c.want.enclosure);
    EXPECT_EQ(f.length, c.want.length);
    EXPECT_EQ(f.type, c.want.type);
    EXPECT_EQ(f.guid, c.want.guid);
    EXPECT_EQ(f.pubdate, c.want.pubdate);
    EXPECT_EQ(f.duration, c.want.duration);
    EXPECT_EQ(f.items, c.want.items);
  }
}

// ---------------------------------------------------------------------------
// Diff.

TEST(Diff, UnchangedRightAfterWriting) {
  temp_dir dir;
  add_published(dir, "a.mp3", "Tom & Jerry <live> \"q\" 'a' &amp;lt;");
  // The byte 0xE9 followed by a blank is not UTF-8, 0x01 is a control character and the last three
  // bytes are U+FFFE, which XML does not allow. The diff has to compare the record in its repaired
  // form, or this episode would count as changed.
  pf_episode &b = add_published(dir, "b.mp3", "Caf\xe9 \x01 \xef\xbf\xbe");  // repaired as written
  copy_cut(b.pubDate, "Tue, 02 Jun 2026 10:00:00 GMT");
  pf_episode &c = add_published(dir, "c.mp3", std::string(1023, '<').c_str());  // escaped far past 1023
  // The 4017 raw bytes fit the URL field, but the 4000 ampersands grow to 20000 bytes when
  // escaped. A comparison cut at the field's capacity would report a change.
  copy_cut(c.url, ("https://cdn.test/" + std::string(4000, '&')).c_str());
  c.url_explicit = 1;
  const std::string feed = dir / "feed.xml";
  ASSERT_EQ(feed_generate_to(feed.c_str()), 0);
  set_err("older");
  EXPECT_EQ(diff(feed), summary(0, 0, 0, 3, "Tue, 02 Jun 2026 10:00:00 GMT"));
  EXPECT_STREQ(feed_last_error(), "");
}

TEST(Diff, EditsRemovalsAndAdditions) {
  temp_dir dir;
  add_published(dir, "a.mp3", "A");
  add_published(dir, "b.mp3", "B");
  add_published(dir, "c.mp3", "C");
  add_record("/nonexistent/d.mp3", "no enclosure");
  const std::string feed = dir / "feed.xml";
  ASSERT_EQ(feed_generate_to(feed.c_str()), 0);
  // d's item has no enclosure: its stored URL is empty, its derived one not.
  EXPECT_EQ(diff(feed), summary(0, 0, 1, 3, "Mon, 01 Jun 2026 10:00:00 GMT"));
  copy_cut(s_eps[0].title, "A edited");
  copy_cut(s_eps[1].pubDate, "Wed, 03 Jun 2026 10:00:00 GMT");
  ASSERT_EQ(feed_episode_remove(2), 0);
  add_published(dir, "e.mp3", "E");
  // A and B were edited and d still differs, which makes three changed. c has gone from the table,
  // and e is not in the file. The newest date is B's new one.
  EXPECT_EQ(diff(feed), summary(1, 1, 3, 0, "Wed, 03 Jun 2026 10:00:00 GMT"));
}

TEST(Diff, HandMadeFeeds) {
  temp_dir dir;
  const std::string feed = dir / "feed.xml";
  add_record("/m/a.mp3", "A");  // its GUID and URL derive to the path
  copy_cut(s_eps[0].pubDate, "P");
  // The GUID ties an item to an episode; title, enclosure URL and date then decide between changed
  // and unchanged. "P" is not a date, so the newest date stays empty in these cases.
  const std::string item_a =
      "<item><title>A</title><enclosure url=\"/m/a.mp3\" /><guid isPermaLink=\"false\">/m/a.mp3</guid><pubDate>P</pubDate></item>";
  // An item whose GUID lacks isPermaLink="false" cannot be matched, so it counts as removed and
  // the episode as added. "<item >" is not seen at all, hence nothing is removed there; substr(6)
  // drops the plain opening tag. In the last row the GUID is still read up to the next '<', so the
  // episode is found and reported as changed.
  expect_diffs(feed,
               {
                   {item_a, summary(0, 0, 0, 1, "")},
                   {"<item><title>A</title><guid>/m/a.mp3</guid></item>", summary(1, 1, 0, 0, "")},  // no isPermaLink
                   {"<item >" + item_a.substr(6), summary(1, 0, 0, 0, "")},                          // not an item
                   {"no items at all", summary(1, 0, 0, 0, "")},
                   {item_a + item_a, summary(0, 0, 0, 1, "")},  // duplicates: compared with the first, none removed
                   {"<item><title>A&amp;lt;</title><guid isPermaLink=\"false\">/m/a.mp3</guid></item>",
                    summary(0, 0, 1, 0, "")},
                   {item_a + "<item><title>A</title>", summary(0, 0, 0, 1, "")},  // an item without its end
                   {"<item><guid isPermaLink=\"false\">/m/a.mp3</item><title>A</title>", summary(0, 0, 1, 0, "")},
               });
  // Entities decode once, left to right.
  copy_cut(s_eps[0].title, "A&lt;");
  // One pass over the file's title gives exactly the record's text. A second pass would turn it
  // into "A<" and report a change.
  write_file(
      feed,
      "<item><title>A&amp;lt;</title><enclosure url=\"/m/a.mp3\" /><guid isPermaLink=\"false\">/m/a.mp3</guid><pubDate>P</pubDate></item>");
  EXPECT_EQ(diff(feed), summary(0, 0, 0, 1, ""));
}

// A value matches when it decodes to the record's text, whether its bytes
// are the writer's own escaping or another writer's.
TEST(Diff, OtherWritersEscaping) {
  temp_dir dir;
  const std::string feed = dir / "feed.xml";
  pf_episode &ep = add_record("/m/a.mp3", "A \"q\" <b> & c");
  copy_cut(ep.guid, "g&1");  // kept, with the URL the host set
  copy_cut(ep.url, "/m/a.mp3");
  ep.url_explicit = 1;
  copy_cut(ep.pubDate, "P");
  const auto item = [](const std::string &title, const std::string &guid) {
    return "<item><title>" + title + "</title><enclosure url=\"/m/a.mp3\" /><guid isPermaLink=\"false\">" + guid +
           "</guid><pubDate>P</pubDate></item>";
  };
  // A reference that is not decoded has a different effect by place: in the title it makes the
  // episode changed, while in the GUID it breaks the match, so one episode is added and one item
  // removed.
  expect_diffs(feed, {
                         {item("A &quot;q&quot; &lt;b&gt; &amp; c", "g&amp;1"),
                          summary(0, 0, 0, 1, "")},  // as this writer writes them
                         {item("A \"q\" &lt;b> &amp; c", "g&amp;1"), summary(0, 0, 0, 1, "")},
                         {item("A &quot;q&quot; &lt;b&gt; &amp;amp; c", "g&amp;1"), summary(0, 0, 1, 0, "")},
                         {item("A &#34;q&#34; &lt;b&gt; &amp; c", "g&amp;1"),
                          summary(0, 0, 1, 0, "")},  // numeric references stay as they are
                         {item("A &quot;q&quot; &lt;b&gt; &amp; c", "g&#38;1"), summary(1, 1, 0, 0, "")},
                         {item("A &quot;q&quot; &lt;b&gt; &amp; c", "g&1"),
                          summary(0, 0, 0, 1, "")},  // a bare '&' stands for itself
                     });
}

// An episode is compared with the first item of its GUID, wherever the
// items stand against the table's order.
TEST(Diff, DuplicatesCompareWithTheFirstInAnyOrder) {
  temp_dir dir;
  const std::string feed = dir / "feed.xml";
  copy_cut(add_record("/m/b.mp3", "B").pubDate, "P");
  copy_cut(add_record("/m/a.mp3", "A").pubDate, "P");
  const auto item = [](const char *name, const char *title) {
    return std::string("<item><title>") + title + "</title><enclosure url=\"/m/" + name +
           ".mp3\" /><guid isPermaLink=\"false\">/m/" + name + ".mp3</guid><pubDate>P</pubDate></item>";
  };
  // In the first row the old title of a comes first and counts as a change, though an equal item
  // follows; the second row swaps them and nothing changes. The surplus copy is not counted as
  // removed, while c, which has no episode, is.
  expect_diffs(feed, {
                         {item("a", "A old") + item("b", "B") + item("a", "A"), summary(0, 0, 1, 1, "")},
                         {item("b", "B") + item("a", "A") + item("a", "A old"), summary(0, 0, 0, 2, "")},
                         {item("a", "A") + item("b", "B old") + item("b", "B"), summary(0, 0, 1, 1, "")},
                         {item("c", "C") + item("b", "B") + item("a", "A"), summary(0, 1, 0, 2, "")},
                     });
}

TEST(Diff, EmptyTableAndNewestDate) {
  temp_dir dir;
  const std::string feed = dir / "feed.xml";
  const std::string three =
      "<item><guid isPermaLink=\"false\">1</guid></item><item><guid isPermaLink=\"false\">2</guid></item>"
      "<item><guid isPermaLink=\"false\">3</guid></item>";
  write_file(feed, three);
  EXPECT_EQ(diff(feed), R"({"added":0,"removed":3,"changed":0,"unchanged":0,"newest_pubDate":""})");
  // Equal newest times: the first in table order gives its text as stored.
  copy_cut(add_record("/m/a.mp3").pubDate, "Mon, 01 Jun 2026 10:00:00 GMT");
  copy_cut(add_record("/m/b.mp3").pubDate, "Monday, 1 Jun 2026 10:00:00");
  copy_cut(add_record("/m/c.mp3").pubDate, "not a date");
  // The second date has a long weekday, a one-digit day and no zone, yet gives the same time, so
  // the tie goes to the earlier record. The text that is not a date takes no part.
  EXPECT_EQ(diff(feed), summary(3, 3, 0, 0, "Mon, 01 Jun 2026 10:00:00 GMT"));
  copy_cut(s_eps[0].pubDate, "Sun, 31 May 2026 10:00:00 GMT");
  EXPECT_EQ(diff(feed), summary(3, 3, 0, 0, "Monday, 1 Jun 2026 10:00:00"));
}

TEST(Diff, FailuresLeaveTheTableUntouched) {
  temp_dir dir;
  add_record("/m/a.mp3");
  const std::string empty = dir / "empty.xml", fifo = dir / "feed.pipe", missing = dir / "missing.xml";
  write_file(empty, "");
  // Opening a FIFO for reading normally blocks until a writer appears, so a diff that opened it
  // that way would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char *path;
    std::string want;
  };
  const Case cases[] = {
      {nullptr, "feed_diff: NULL path"},
      {"", "feed_diff: NULL path"},
      {missing.c_str(), "feed_diff: cannot open " + missing},
      {fifo.c_str(), "feed_diff: cannot open " + fifo},  // never waits for a writer
      {dir.path().c_str(), "feed_diff: cannot open " + dir.path()},
      {empty.c_str(), "feed_diff: empty file"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_STREQ(feed_diff(c.path), "");
    EXPECT_EQ(std::string(feed_last_error()), c.want);
    // Looks into the record directly, because reading through feed_episode_field would itself
    // derive the URL and the GUID.
    EXPECT_STREQ(s_eps[0].url, "");  // nothing derived
    EXPECT_STREQ(s_eps[0].guid, "");
  }
  // The file needs content now, or the check for an empty file would end the call before the
  // second allocation.
  write_file(empty, "<item></item>");
  pf_alloc_fail_at = 2;  // the item table, after the file text
  EXPECT_STREQ(feed_diff(empty.c_str()), "");
  EXPECT_STREQ(feed_last_error(), "feed_diff: out of memory");
  EXPECT_STREQ(s_eps[0].guid, "");
}

TEST(Diff, FullTable) {
  temp_dir dir;
  for (int i = 0; i < PF_MAX_EPISODES; ++i) {
    pf_episode &ep = add_record(("/m/ep" + std::to_string(i) + ".mp3").c_str(), "Episode & more");
    // The files do not exist, so the explicit URL is what gives each item its enclosure, and the
    // MIME type and size are set by hand for the same reason.
    ep.url_explicit = 1;
    copy_cut(ep.url, ("https://m.test/" + std::to_string(i)).c_str());
    copy_cut(ep.pubDate, "Mon, 01 Jun 2026 10:00:00 GMT");
    copy_cut(ep.mime, "audio/mpeg");
    ep.size = 1000;
  }
  const std::string feed = dir / "feed.xml";
  ASSERT_EQ(feed_generate_to(feed.c_str()), 0);
  EXPECT_EQ(diff(feed), summary(0, 0, 0, PF_MAX_EPISODES, "Mon, 01 Jun 2026 10:00:00 GMT"));
  // The item rules hold for a full table as well. No duration was set, and zero seconds still
  // satisfies the format rule.
  EXPECT_EQ(feed_validate(), 0);
}
