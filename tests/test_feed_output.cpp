// The RSS writer, generation and its buffer, writing the feed file, and the
// statistics.
#include <fcntl.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <yyjson.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <string>
#include <vector>

#include "feed_output.h"
#include "internal.h"
#include "lifecycle.h"
#include "records.h"
#include "support.h"
#include "xml_escape.h"

namespace {

// The tests compare whole documents byte for byte, so the odd details count: the space after
// version="2.0" and the two-space indents are part of the expected text.
const std::string HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<rss version=\"2.0\" \n"
    "  xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\"\n"
    "  xmlns:atom=\"http://www.w3.org/2005/Atom\">\n"
    "  <channel>\n";
// There is no newline after the closing tag, so a complete document ends in the six characters
// "</rss>". Tests on large feeds check exactly that to see that nothing was cut off.
const std::string TAIL = "  </channel>\n</rss>";
// Without a set lastBuildDate the writer puts in the time of the generation. Tests that compare
// whole documents set this constant first, so that the text does not depend on the clock.
const char DATE[] = "Sat, 05 Dec 2026 10:00:00 GMT";

// The channel part of a document whose lastBuildDate is DATE and which sets
// nothing else.
std::string default_channel(const std::string &link = "") {
  // The link appears twice, as itself and in front of "/feed.xml" in the atom line, so an empty
  // link leaves a bare "/feed.xml" there. The title comes back as the author and the description
  // as the summary, because neither has a value of its own here.
  return "    <title>My Music</title>\n"
         "    <link>" +
         link +
         "</link>\n"
         "    <description>Personal audio playlist</description>\n"
         "    <language>en</language>\n"
         "    <lastBuildDate>" +
         std::string(DATE) +
         "</lastBuildDate>\n"
         "    <atom:link href=\"" +
         link +
         "/feed.xml\" rel=\"self\" type=\"application/rss+xml\" />\n"
         "    <itunes:author>My Music</itunes:author>\n"
         "    <itunes:image href=\"https://podcasts.example.com/artwork/default.jpg\" />\n"
         "    <itunes:summary>Personal audio playlist</itunes:summary>\n"
         "    <itunes:category text=\"Music\" />\n"
         "    <itunes:explicit>false</itunes:explicit>\n"
         "    <itunes:type>episodic</itunes:type>\n";
}

// Names come in the order readdir gives them, which is unspecified. A caller expecting more than
// one name must sort the list or look only at its size. A directory that cannot be opened gives
// the same empty list as an empty one.
std::vector<std::string> list_dir(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent *e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  return names;
}

// Runs `body` in a child process and returns what it wrote to the pipe.
template <class F>
std::string in_child(F body) {
  // The child can change its user or its mounts without touching the test process. An assertion
  // failing in the child would not reach the parent's results either, so the body returns a text
  // and the parent compares that.
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string out = body();
    (void)!write(fds[1], out.data(), out.size());
    // Leaves without exit handlers, static destructors or flushing of copied stdio buffers. With a
    // plain return or exit the child would carry on as a second test runner or print the parent's
    // pending output again.
    _exit(0);
  }
  // The parent must drop its own copy of the write end. While that stays open the pipe never
  // reports end of file, and the read loop below would wait forever after the child is gone.
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  // Reaps the child only after the pipe is drained. Waiting first could hang both sides if the
  // child blocked on a full pipe. A child that dies early shows as an empty or shortened text,
  // which the callers' comparisons reject.
  waitpid(pid, &status, 0);
  return out;
}

// Joins the return code and the error text so that one string carries both out of a child. The
// call passed as the argument has finished before the body reads the error, so the text belongs to
// that call. A success with a cleared error reads "0|".
std::string result_of(int rc) { return std::to_string(rc) + "|" + feed_last_error(); }

}  // namespace

// ---------------------------------------------------------------------------
// Escaping and the document.

// The one escaper in its two forms, read both in place and from a padded
// copy: the five entities and the repair, or the repair alone.
TEST(XmlEscape, EntityAndRepairForms) {
  struct Case {
    const char *in, *entities, *repair;
  };
  // Only bytes that cannot stand in the document are replaced: \x01 and the lone \xff each become
  // the three bytes of U+FFFD, while the tab, \x7f and the whole two-byte character pass
  // unchanged. An entity in the input gets no special treatment, so "&amp;" turns into "&amp;amp;"
  // in the entity form.
  const Case cases[] = {
      {"a&b", "a&amp;b", "a&b"},
      {"<x>", "&lt;x&gt;", "<x>"},
      {"\"'", "&quot;&apos;", "\"'"},
      {"&amp;", "&amp;amp;", "&amp;"},
      {"caf\xc3\xa9\x01", "caf\xc3\xa9\xef\xbf\xbd", "caf\xc3\xa9\xef\xbf\xbd"},
      {"", "", ""},
      {"a long title of plain text & more text <b> \t\x7f\xff end",
       "a long title of plain text &amp; more text &lt;b&gt; \t\x7f\xef\xbf\xbd end",
       "a long title of plain text & more text <b> \t\x7f\xef\xbf\xbd end"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    const std::size_t n = std::strlen(c.in);
    std::string padded(c.in);
    // The sixteen zero bytes give the form called with true something to read behind the text.
    // They are not counted in n, so none of them may turn up in the output.
    padded.append(16, '\0');
    std::vector<char> out(n * PF_XML_ESC_MAX + ESC_SLACK);
    // The escaper returns the end of what it wrote, so the result is measured from that pointer
    // and not by looking for a terminator.
    const auto form = [&](char *end) { return std::string(out.data(), static_cast<std::size_t>(end - out.data())); };
    EXPECT_EQ(form(xml_escape_block<false>(out.data(), c.in, n)), c.entities);
    EXPECT_EQ(form(xml_escape_block<true>(out.data(), padded.data(), n)), c.entities);
    EXPECT_EQ(form(xml_escape_block<false, xml_form::repair>(out.data(), c.in, n)), c.repair);
  }
}

TEST(FeedDocument, DefaultsOnly) {
  // The clock is read on both sides of the generation, so the date must fall between the two
  // readings, ends included. Comparing with a single reading would fail now and then, when the
  // second changes in between.
  const time_t before = std::time(nullptr);
  std::string doc = feed_generate();
  const time_t after = std::time(nullptr);
  // The 15 is the length of "<lastBuildDate>", which moves the position from the start of the tag
  // to the first character of the date.
  const std::size_t at = doc.find("<lastBuildDate>") + 15, end = doc.find("</lastBuildDate>");
  ASSERT_LT(at, end);
  const std::string date = doc.substr(at, end - at);
  std::int64_t t = 0;
  ASSERT_EQ(parse_http_date(date.c_str(), &t), 0) << date;
  EXPECT_GE(t, before);
  EXPECT_LE(t, after);
  EXPECT_EQ(date.substr(date.size() - 4), " GMT");
  // Once the date has been checked by itself it is swapped for the fixed one, so that everything
  // else can be compared in a single piece.
  doc.replace(at, end - at, DATE);
  EXPECT_EQ(doc, HEAD + default_channel() + TAIL);
}

TEST(FeedDocument, EmptyValuesCountAsAbsent) {
  for (const char *k : PF_CHANNEL_KEYS) ASSERT_EQ(feed_channel_set(k, ""), 0);
  // Set after the loop, so that none of the empty values written there can replace it.
  ASSERT_EQ(feed_channel_set("lastBuildDate", DATE), 0);
  EXPECT_EQ(std::string(feed_generate()), HEAD + default_channel() + TAIL);
}

TEST(FeedDocument, EveryChannelKeySetAndEscaped) {
  ASSERT_EQ(feed_channel_set("title", "Tom & \"Jerry\" <show>"), 0);
  ASSERT_EQ(feed_channel_set("description", "It's &amp; more"), 0);
  ASSERT_EQ(feed_channel_set("language", "de"), 0);
  ASSERT_EQ(feed_channel_set("author", "A>B"), 0);
  ASSERT_EQ(feed_channel_set("category", "News & Politics"), 0);
  ASSERT_EQ(feed_channel_set("explicit", "yes"), 0);
  ASSERT_EQ(feed_channel_set("artwork", "https://b.test/art.png?a=1&b=2"), 0);
  // The text is no date at all and still has to appear as given: a build date set by the caller is
  // copied, not parsed or normalised.
  ASSERT_EQ(feed_channel_set("lastBuildDate", "whenever"), 0);
  // The base keeps its trailing slash. The link shows it unchanged, and the self link, which
  // appends "/feed.xml", therefore holds two slashes in a row.
  ASSERT_EQ(feed_url_base("https://b.test/p/", nullptr), 0);
  const std::string want =
      HEAD +
      "    <title>Tom &amp; &quot;Jerry&quot; &lt;show&gt;</title>\n"
      "    <link>https://b.test/p/</link>\n"
      "    <description>It&apos;s &amp;amp; more</description>\n"
      "    <language>de</language>\n"
      "    <lastBuildDate>whenever</lastBuildDate>\n"
      "    <atom:link href=\"https://b.test/p//feed.xml\" rel=\"self\" type=\"application/rss+xml\" />\n"
      "    <itunes:author>A&gt;B</itunes:author>\n"
      "    <itunes:image href=\"https://b.test/art.png?a=1&amp;b=2\" />\n"
      "    <itunes:summary>It&apos;s &amp;amp; more</itunes:summary>\n"
      "    <itunes:category text=\"News &amp; Politics\" />\n"
      "    <itunes:explicit>yes</itunes:explicit>\n"
      "    <itunes:type>episodic</itunes:type>\n" +
      TAIL;
  EXPECT_EQ(std::string(feed_generate()), want);
}

TEST(FeedDocument, ItemsEnclosuresAndLines) {
  // Each record takes a different way to its enclosure: a has an existing file and no URL, so the
  // URL is derived; b has a missing file, so there is no enclosure; c is marked explicit, so even
  // its empty URL is written; d brings its own URL.
  ASSERT_EQ(feed_channel_set("lastBuildDate", DATE), 0);
  const std::string wav = data("pcm16_stereo_44k.wav");
  pf_episode &a = add_record(wav.c_str(), "A & <B>");
  copy_cut(a.pubDate, "Mon, 01 Jun 2026 10:00:00 GMT");
  copy_cut(a.image, "https://i.test/a.jpg?x=1&y=\"2\"");
  copy_cut(a.author, "Ann & Bob");
  copy_cut(a.mime, "audio/wav");
  a.size = 176444;
  // 3725 seconds are 1 hour (3600), 2 minutes (120) and 5 seconds, written as 1:02:05. Minutes are
  // padded once there are hours, while the 59 seconds of the last record read 0:59.
  a.duration_s = 3725;
  pf_episode &b = add_record("/nonexistent/b.mp3", "missing file");
  copy_cut(b.author, "Only author");
  pf_episode &c = add_record("/nonexistent/c.mp3", "explicit empty url");
  c.url_explicit = 1;
  pf_episode &d = add_record(wav.c_str(), "odd mime");
  copy_cut(d.mime, "a&b\"c");
  copy_cut(d.url, "https://u.test/d?x=<1>");
  d.size = 5;
  d.duration_s = 59;

  // No URL or GUID was set here, so both come out as the path of the file.
  const std::string item_a =
      "    <item>\n"
      "      <title>A &amp; &lt;B&gt;</title>\n"
      "      <enclosure url=\"" +
      wav +
      "\" type=\"audio/wav\" length=\"176444\" />\n"
      "      <guid isPermaLink=\"false\">" +
      wav +
      "</guid>\n"
      "      <pubDate>Mon, 01 Jun 2026 10:00:00 GMT</pubDate>\n"
      "      <itunes:duration>1:02:05</itunes:duration>\n"
      "      <itunes:explicit>false</itunes:explicit>\n"
      "      <itunes:image href=\"https://i.test/a.jpg?x=1&amp;y=&quot;2&quot;\" />\n"
      "      <itunes:author>Ann &amp; Bob</itunes:author>\n"
      "    </item>\n";
  // Absent values are treated in two ways: an empty pubDate still gets its element and a zero
  // duration reads 0:00, but an empty image has no line at all.
  const std::string item_b =
      "    <item>\n"
      "      <title>missing file</title>\n"
      "      <guid isPermaLink=\"false\">/nonexistent/b.mp3</guid>\n"
      "      <pubDate></pubDate>\n"
      "      <itunes:duration>0:00</itunes:duration>\n"
      "      <itunes:explicit>false</itunes:explicit>\n"
      "      <itunes:author>Only author</itunes:author>\n"
      "    </item>\n";
  const std::string item_c =
      "    <item>\n"
      "      <title>explicit empty url</title>\n"
      "      <enclosure url=\"\" type=\"\" length=\"0\" />\n"
      "      <guid isPermaLink=\"false\">/nonexistent/c.mp3</guid>\n"
      "      <pubDate></pubDate>\n"
      "      <itunes:duration>0:00</itunes:duration>\n"
      "      <itunes:explicit>false</itunes:explicit>\n"
      "    </item>\n";
  // The GUID is the path of the file although the record has a URL of its own: it is derived from
  // the file and not from the enclosure.
  const std::string item_d =
      "    <item>\n"
      "      <title>odd mime</title>\n"
      "      <enclosure url=\"https://u.test/d?x=&lt;1&gt;\" type=\"a&b\"c\" length=\"5\" />\n"
      "      <guid isPermaLink=\"false\">" +
      wav +
      "</guid>\n"
      "      <pubDate></pubDate>\n"
      "      <itunes:duration>0:59</itunes:duration>\n"
      "      <itunes:explicit>false</itunes:explicit>\n"
      "    </item>\n";
  const std::string want = HEAD + default_channel() + item_a + item_b + item_c + item_d + TAIL;
  const std::string first = feed_generate();
  EXPECT_EQ(first, want);
  // Derivation stored the URL and GUID; a second build gives the same text.
  EXPECT_STREQ(s_eps[0].url, wav.c_str());
  EXPECT_EQ(std::string(feed_generate()), first);

  // Items follow the table order.
  ASSERT_EQ(feed_episode_move(3, 0), 0);
  // Moving index 3 to index 0 puts the last record first and shifts the other three down by one
  // place, which keeps their order: a, b, c, d becomes d, a, b, c.
  EXPECT_EQ(std::string(feed_generate()), HEAD + default_channel() + item_d + item_a + item_b + item_c + TAIL);
}

// The writer escapes record texts in 16-byte blocks: every field, at every
// length around a block and with every kind of byte at every place of it,
// reads exactly as xml_escape writes it.
TEST(FeedDocument, ItemTextsAreEscapedAsXmlEscapeDoes) {
  // Covers an ordinary letter, the five characters that become entities, control bytes, whole
  // characters of two, three and four bytes, and byte sequences that stand for no character XML
  // allows.
  const std::string kinds[] = {"a",
                               "&",
                               "<",
                               ">",
                               "\"",
                               "'",
                               "\t",
                               "\n",
                               "\r",
                               "\x01",
                               "\x7f",
                               "\xc3\xa9",
                               "\xe2\x82\xac",
                               "\xf0\x9f\x8e\x99",
                               "\xff",
                               "\xc3",
                               "\xef\xbf\xbe",
                               "\xed\xa0\x80"};
  std::vector<std::string> texts;
  for (std::size_t len : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 47u}) {
    for (const std::string &k : kinds) {
      // First, middle and last place. For the lengths 0 and 1 these fall together and only repeat
      // a text, which does no harm.
      for (std::size_t at : {std::size_t{0}, len / 2, len ? len - 1 : 0}) {
        std::string t(len, 'x');
        // One x gives way to the whole sequence, so the text can grow beyond len. With length 16,
        // place 15 and a four-byte character, the bytes 15 to 18 hold it, so it begins in one
        // 16-byte block and ends in the next.
        if (len) t.replace(at, 1, k);
        texts.push_back(t);
      }
    }
  }
  // Texts whose written form is kept beside them, and texts whose form is
  // too long for that.
  for (std::size_t n : {150u, 169u, 170u, 300u, 1023u}) texts.push_back(std::string(n, '&'));
  texts.push_back(std::string(200, 'x') + "\xff" + std::string(200, '<'));
  feed_url_base("https://b.test", "/srv");
  // The loops above give 9 lengths x 18 kinds x 3 places = 486 texts, and the long ones make it
  // 492, which fills 82 tables of six records.
  for (std::size_t i = 0; i < texts.size(); i += 6) {
    ep_table_clear();
    for (std::size_t j = i; j < i + 6 && j < texts.size(); ++j) {
      pf_episode &ep = add_record("/nonexistent/x.mp3", texts[j].c_str());
      // Every field takes the text one further along than the field before it, wrapping at the end
      // of the list. Since j passes over all texts, each of them is seen once in each of the six
      // fields.
      copy_cut(ep.url, texts[(j + 1) % texts.size()].c_str());
      copy_cut(ep.guid, texts[(j + 2) % texts.size()].c_str());
      copy_cut(ep.image, texts[(j + 3) % texts.size()].c_str());
      copy_cut(ep.author, texts[(j + 4) % texts.size()].c_str());
      copy_cut(ep.pubDate, texts[(j + 5) % texts.size()].c_str());
      // Makes the writer put out the enclosure although the file does not exist, and keeps an
      // empty URL empty instead of having one derived.
      ep.url_explicit = 1;
    }
    // Generation has to come before the expected items are built. It can store a derived GUID in a
    // record whose GUID was empty, and the expectation below reads the records afterwards.
    const std::string doc = feed_generate();
    for (int k = 0; k < s_ep_n; ++k) {
      // The expected text is taken from the record's fields and not from the list, because a field
      // may hold only a cut copy of a long text.
      const pf_episode &ep = s_eps[k];
      const auto esc = [](const char *t) {
        std::vector<char> out(std::strlen(t) * PF_XML_ESC_MAX + ESC_SLACK);
        return std::string(out.data(), static_cast<std::size_t>(xml_escape_block<false>(out.data(), t, std::strlen(t)) -
                                                                out.data()));
      };
      std::string item = "    <item>\n      <title>" + esc(ep.title) + "</title>\n      <enclosure url=\"" +
                         esc(ep.url) + "\" type=\"\" length=\"0\" />\n      <guid isPermaLink=\"false\">" +
                         esc(ep.guid) + "</guid>\n      <pubDate>" + esc(ep.pubDate) +
                         "</pubDate>\n      <itunes:duration>0:00</itunes:duration>\n"
                         "      <itunes:explicit>false</itunes:explicit>";
      // Image and author lines exist only for values that are not empty. The title, URL, GUID and
      // date above are written either way.
      if (ep.image[0]) item += "\n      <itunes:image href=\"" + esc(ep.image) + "\" />";
      if (ep.author[0]) item += "\n      <itunes:author>" + esc(ep.author) + "</itunes:author>";
      item += "\n    </item>\n";
      // Looks for the item inside the document instead of comparing the whole, since no build date
      // was set and the channel part changes with the clock. The title is printed with its control
      // bytes made visible.
      EXPECT_NE(doc.find(item), std::string::npos) << "title " << ::testing::PrintToString(std::string(ep.title));
    }
  }
}

// Lengths and durations are formatted by hand: each reads as the C
// library's decimal text and the duration formatter's clock text.
TEST(FeedDocument, LengthsAndDurationsAtTheirLimits) {
  // The values sit on both sides of the places where the text changes shape: 9 and 10, 59 and 60,
  // 3599 and 3600, 359999 and 360000. INT64_MIN has no positive counterpart in 64 bits, so digits
  // cannot be obtained by simply negating it.
  const std::int64_t values[] = {0,         1,      9,      10,       59,
                                 60,        99,     100,    3599,     3600,
                                 3725,      359999, 360000, 12345678, 999999999999,
                                 INT64_MAX, -1,     -59,    -3600,    INT64_MIN + 1,
                                 INT64_MIN};
  for (std::int64_t v : values) {
    SCOPED_TRACE(v);
    ep_table_clear();
    pf_episode &ep = add_record("/nonexistent/x.mp3", "t");
    // The file does not exist, so without this there would be no enclosure and no length attribute
    // to look for.
    ep.url_explicit = 1;
    ep.size = v;
    ep.duration_s = v;
    const std::string doc = feed_generate();
    char dur[PF_DURATION_CAP];
    fmt_duration_local(v, dur);
    const std::string want_len = "length=\"" + std::to_string(v) + "\" />";
    const std::string want_dur = std::string("<itunes:duration>") + dur + "</itunes:duration>";
    EXPECT_NE(doc.find(want_len), std::string::npos) << want_len;
    EXPECT_NE(doc.find(want_dur), std::string::npos) << want_dur;
  }
}

TEST(FeedDocument, LongImageAndAuthorLinesAreWrittenWhole) {
  ASSERT_EQ(feed_channel_set("lastBuildDate", DATE), 0);
  pf_episode &a = add_record("/nonexistent/a.mp3", "t");
  // Every character grows when escaped: the 2047 ampersands become 10235 characters and the 1023
  // quotes 6138. The search below takes both lines in one piece, so a cut in either one or
  // anything between them is noticed.
  const std::string image(2047, '&'), author(1023, '"');
  copy_cut(a.image, image.c_str());
  copy_cut(a.author, author.c_str());
  std::string amp, quot;
  for (int i = 0; i < 2047; ++i) amp += "&amp;";
  for (int i = 0; i < 1023; ++i) quot += "&quot;";
  const std::string doc = feed_generate();
  EXPECT_NE(doc.find("\n      <itunes:image href=\"" + amp +
                     "\" />\n"
                     "      <itunes:author>" +
                     quot + "</itunes:author>\n    </item>\n"),
            std::string::npos);
}

TEST(FeedBuild, CapacityBoundary) {
  ASSERT_EQ(feed_channel_set("lastBuildDate", DATE), 0);
  add_record("/nonexistent/a.mp3", "x");
  std::vector<char> big(1 << 16);
  ASSERT_EQ(feed_build(big.data(), big.size()), 0);
  const std::size_t len = std::strlen(big.data());
  // Starts from an empty error text, so that the check after the exact fit shows whether the build
  // wrote one.
  clear_err();
  // The smallest buffer that works: the text and one byte for its terminator. With len bytes alone
  // the characters would fit but the terminator would not, and the build further down must report
  // an overflow.
  std::vector<char> exact(len + 1);
  EXPECT_EQ(feed_build(exact.data(), exact.size()), 0);
  EXPECT_EQ(std::string(exact.data()), std::string(big.data()));
  EXPECT_STREQ(feed_last_error(), "");  // a successful build leaves the error text
  std::vector<char> short_by_one(len);
  EXPECT_EQ(feed_build(short_by_one.data(), short_by_one.size()), -1);
  EXPECT_STREQ(feed_last_error(), "feed_build: buffer overflow");
  std::size_t need = 0;
  build_status st = build_status::ok;
  // Even when the space runs out after 100 bytes, the build counts on to the full length. That
  // length leaves out the terminator, so a caller that grows its buffer needs one byte more than
  // this.
  EXPECT_EQ(feed_build(short_by_one.data(), 100, &need, &st), -1);
  EXPECT_EQ(need, len);
  EXPECT_EQ(st, build_status::overflow);
}

// ---------------------------------------------------------------------------
// Generation and its buffer.

namespace {
// Episodes without enclosures whose titles make the document exactly `len`
// characters long.
void fill_to_length(std::size_t len) {
  // Measures the document without items and with one untitled item, then works out how many items
  // are needed and shares the remaining characters among their titles. A fatal assertion here ends
  // only this helper, not the test that called it.
  ASSERT_EQ(feed_channel_set("lastBuildDate", DATE), 0);
  std::vector<char> buf(1 << 24);
  auto length = [&] {
    EXPECT_EQ(feed_build(buf.data(), buf.size()), 0);
    return std::strlen(buf.data());
  };
  s_ep_n = 0;
  const std::size_t base = length();
  add_record("/nonexistent/t.mp3");
  const std::size_t per_item = length() - base;  // an item with an empty title
  // Rounds (len - base) / (per_item + 1023) up, 1023 being the longest title used. With 200
  // characters per item and 64000 to fill, (64000 + 1222) / 1223 gives 53 items. Their frames take
  // 10600, leaving 53400 for titles: 52 full ones and one of 204.
  const std::size_t n = (len - base + per_item + 1022) / (per_item + 1023);
  std::size_t titles = len - base - n * per_item;
  s_ep_n = 0;
  for (std::size_t i = 0; i < n; ++i) {
    pf_episode &ep = add_record("/nonexistent/t.mp3");
    const std::size_t take = std::min<std::size_t>(titles, 1023);
    // The letter t needs no escaping, so each one adds exactly one character to the document.
    copy_cut(ep.title, std::string(take, 't').c_str());
    titles -= take;
  }
  // Confirms the arithmetic on a real build. A length that cannot be reached in this way stops
  // here instead of misleading the caller's checks on buffer sizes.
  ASSERT_EQ(length(), len);
}
}  // namespace

TEST(FeedGenerate, FirstAttemptHolds65535Characters) {
  // 65535 characters and the terminator fill the first buffer of 65536 bytes to its last byte. The
  // older error text must survive, as a generation that meets no problem leaves it alone.
  fill_to_length(65535);
  set_err("older");
  const std::string doc = feed_generate();
  EXPECT_EQ(doc.size(), 65535u);
  EXPECT_EQ(s_gensz, 65536u);
  EXPECT_STREQ(feed_last_error(), "older");
}

TEST(FeedGenerate, OneMoreCharacterNeedsTheSecondBuffer) {
  // 65536 characters need 65537 bytes, one more than the first buffer has, so the size doubles to
  // 131072. The generation succeeds, yet the overflow message of its first attempt stays behind:
  // an error text alone does not mean that the call failed.
  fill_to_length(65536);
  clear_err();
  const std::string doc = feed_generate();
  EXPECT_EQ(doc.size(), 65536u);
  EXPECT_EQ(doc.substr(doc.size() - 6), "</rss>");
  EXPECT_EQ(s_gensz, 131072u);
  EXPECT_STREQ(feed_last_error(), "feed_build: buffer overflow");
  // The buffer never shrinks; a small feed then fits at once.
  s_ep_n = 0;
  clear_err();
  EXPECT_NE(std::string(feed_generate()).find("</rss>"), std::string::npos);
  EXPECT_EQ(s_gensz, 131072u);
  EXPECT_STREQ(feed_last_error(), "");
}

TEST(FeedGenerate, FullTableSucceedsOnTheFirstCall) {
  ASSERT_EQ(feed_url_base("https://media.example.org/pod", "/srv/pod"), 0);
  for (int i = 0; i < PF_MAX_EPISODES; ++i) {
    char file[64], title[64];
    std::snprintf(file, sizeof file, "/srv/pod/episode-%04d.mp3", i);
    std::snprintf(title, sizeof title, "Episode %d & friends", i);
    pf_episode &ep = add_record(file, title);
    copy_cut(ep.pubDate, "Mon, 01 Jun 2026 10:00:00 GMT");
    copy_cut(ep.image, "https://img.example.org/episode-cover-art-in-high-resolution.jpg");
    copy_cut(ep.author, "The Regular Hosts of This Show");
    char url[96];
    std::snprintf(url, sizeof url, "https://media.example.org/pod/episode-%04d.mp3", i);
    copy_cut(ep.url, url);
    ep.url_explicit = 1;
  }
  const std::string doc = feed_generate();
  ASSERT_GT(doc.size(), 2u << 20);  // beyond what six doublings from 64 KiB hold
  EXPECT_EQ(doc.substr(doc.size() - 6), "</rss>");
  // The loop goes on while the size equals the length, not only while it is smaller, because the
  // terminator needs a byte of its own. A document of exactly 131072 characters would need 262144.
  std::uint64_t want = 65536;
  while (want <= doc.size()) want *= 2;
  EXPECT_EQ(s_gensz, want);         // grown once, straight to the size that fits
  EXPECT_EQ(s_genlen, doc.size());  // the count the validator reads the document by
}

TEST(FeedGenerate, ABufferThatHoldsTheDocumentNeedsNoMemory) {
  // Longer than the first buffer, so the next call has to grow it. Later calls can then show that
  // the larger buffer is used again.
  fill_to_length(70000);
  const std::string first = feed_generate();  // buffer grown, URLs derived
  ASSERT_NE(first, "");
  const std::uint64_t cap = s_gensz;
  // Values are escaped straight into the buffer: with no allocation left to
  // fail, the same document comes again.
  pf_alloc_fail_at = 1;
  EXPECT_EQ(feed_generate(), first);
  EXPECT_EQ(pf_alloc_fail_at, 1);  // still armed: nothing was allocated
  EXPECT_EQ(s_gensz, cap);
  temp_dir dir;
  // Disarmed before the feed file is written, so that the failure still pending cannot strike
  // there.
  pf_alloc_fail_at = 0;
  EXPECT_EQ(feed_generate_to((dir / "feed.xml").c_str()), 0);
  EXPECT_EQ(read_file(dir / "feed.xml"), first);
}

TEST(FeedGenerate, BufferGrowthFailure) {
  // Makes the next allocation fail, and only that one: the generation further down succeeds
  // without the setting being touched again. A failed generation returns an empty string, not a
  // null pointer.
  pf_alloc_fail_at = 1;  // the first buffer
  EXPECT_STREQ(feed_generate(), "");
  EXPECT_STREQ(feed_last_error(), "feed_generate: buffer growth failed");
  EXPECT_EQ(s_genbuf, nullptr);

  ASSERT_NE(std::string(feed_generate()), "");
  ASSERT_EQ(s_gensz, 65536u);
  char *held = s_genbuf;
  fill_to_length(100000);
  // Marking the records explicit also gives each an enclosure line, so the document is now longer
  // than the 100000 characters asked for. That is why the final size is compared with need and not
  // with that number.
  for (int i = 0; i < s_ep_n; ++i) s_eps[i].url_explicit = 1;  // nothing left to derive
  std::size_t need = 0;
  // The build must fail in the buffer held so far, which proves that the next generation has to
  // allocate. It also leaves the true length in need.
  ASSERT_EQ(feed_build(s_genbuf, static_cast<std::size_t>(s_gensz), &need), -1);
  pf_alloc_fail_at = 1;  // the larger buffer
  EXPECT_STREQ(feed_generate(), "");
  EXPECT_STREQ(feed_last_error(), "feed_generate: buffer growth failed");
  EXPECT_EQ(s_gensz, 65536u);  // the buffer held so far remains
  EXPECT_EQ(s_genbuf, held);
  pf_alloc_fail_at = 0;
  // After a failed growth the next call starts again from the old buffer and completes, so the
  // failure leaves nothing behind that would need a reset.
  EXPECT_EQ(std::string(feed_generate()).size(), need);
  EXPECT_EQ(s_gensz, 131072u);
}

// ---------------------------------------------------------------------------
// Writing the feed file.

TEST(FeedGenerateTo, WritesTheDocumentAndClearsTheError) {
  ASSERT_EQ(feed_channel_set("lastBuildDate", DATE), 0);
  temp_dir dir;
  const std::string path = dir / "feed.xml";
  write_file(path, std::string(100000, 'o'));  // a longer old file is replaced whole
  // Unlike feed_generate, which leaves an older error in place, a successful write to a file has
  // to clear it.
  set_err("older");
  ASSERT_EQ(feed_generate_to(path.c_str()), 0);
  EXPECT_STREQ(feed_last_error(), "");
  EXPECT_EQ(read_file(path), HEAD + default_channel() + TAIL);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"feed.xml"});  // no temporary file left
}

TEST(FeedGenerateTo, PathErrors) {
  EXPECT_EQ(feed_generate_to(nullptr), -1);
  EXPECT_STREQ(feed_last_error(), "feed_generate_to: NULL path");
  // The path is checked before any work starts, so a bad one costs no buffer. The empty path is
  // refused with the same message as the null one.
  EXPECT_EQ(s_genbuf, nullptr);  // nothing was generated
  EXPECT_EQ(feed_generate_to(""), -1);
  EXPECT_STREQ(feed_last_error(), "feed_generate_to: NULL path");
  temp_dir dir;
  const std::string missing = dir / "no/such/dir/feed.xml";
  EXPECT_EQ(feed_generate_to(missing.c_str()), -1);
  EXPECT_EQ(std::string(feed_last_error()),
            "feed_generate_to: cannot open " + missing + " for write: No such file or directory");
  // A directory as the target must be refused with the system's own reason, and not be replaced by
  // the feed.
  EXPECT_EQ(feed_generate_to(dir.path().c_str()), -1);
  EXPECT_EQ(std::string(feed_last_error()),
            "feed_generate_to: cannot open " + dir.path() + " for write: Is a directory");
}

TEST(FeedGenerateTo, GenerationFailureCreatesNoFile) {
  temp_dir dir;
  pf_alloc_fail_at = 1;
  const std::string path = dir / "feed.xml";
  EXPECT_EQ(feed_generate_to(path.c_str()), -1);
  // The inner error is kept behind the outer one. The document is built before the target is
  // touched, which is why no file exists afterwards.
  EXPECT_STREQ(feed_last_error(), "feed_generate_to: generate failed: feed_generate: buffer growth failed");
  EXPECT_FALSE(file_exists(path));
}

TEST(FeedGenerateTo, PermissionBitsAndSymlinks) {
  temp_dir dir;
  const std::string kept = dir / "kept.xml";
  write_file(kept, "old");
  // The mode is set with chmod because the umask would trim one given at creation. It differs from
  // the usual result for a new file, so that a replacement taking default permissions would be
  // noticed.
  chmod(kept.c_str(), 0640);
  ASSERT_EQ(feed_generate_to(kept.c_str()), 0);
  struct stat st = {};
  ASSERT_EQ(stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // 0666 without the bits of 027 leaves 0640: the group loses write and the others lose
  // everything. The umask belongs to the whole process, so the old value is put back after the
  // call.
  const mode_t old = umask(027);
  const std::string fresh = dir / "fresh.xml";
  ASSERT_EQ(feed_generate_to(fresh.c_str()), 0);
  umask(old);
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // 0666 less the umask

  const std::string target = dir / "target.xml", link = dir / "link.xml";
  write_file(target, "old");
  // The link's target is relative and has to be resolved against the folder of the link, not
  // against the working directory of the test.
  ASSERT_EQ(symlink("target.xml", link.c_str()), 0);
  ASSERT_EQ(feed_generate_to(link.c_str()), 0);
  // lstat looks at the link itself. Had the feed been renamed over the name that was passed in, a
  // regular file would now stand here and the target would still hold its old text.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(target).substr(0, 5), "<?xml");

  // A backslash in a link's name is a byte of the name, not a separator.
  write_file(target, "old");
  const std::string slashed = dir / "back\\slash.xml";
  ASSERT_EQ(symlink("target.xml", slashed.c_str()), 0);
  ASSERT_EQ(feed_generate_to(slashed.c_str()), 0);
  EXPECT_EQ(read_file(target).substr(0, 5), "<?xml");
  // If the backslash were taken for a separator, the folder part of the link would end after it,
  // and the relative target would be created under this name.
  EXPECT_FALSE(file_exists(dir / "back\\target.xml"));

  const std::string dangling = dir / "dangling.xml";
  // The link points to a file that does not exist yet. Writing through it must create that file
  // and leave the link as it is.
  ASSERT_EQ(symlink((dir / "made-by-link.xml").c_str(), dangling.c_str()), 0);
  ASSERT_EQ(feed_generate_to(dangling.c_str()), 0);
  EXPECT_EQ(read_file(dir / "made-by-link.xml").substr(0, 5), "<?xml");
  ASSERT_EQ(lstat(dangling.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A pipe named through the links to open descriptors (/dev/stdout,
// /dev/fd/N), whose last link names no path, is written through them.
TEST(FeedGenerateTo, APipeNamedByItsDescriptor) {
  ASSERT_EQ(feed_channel_set("lastBuildDate", DATE), 0);
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const std::string named = "/dev/fd/" + std::to_string(ends[1]);
  // Nobody reads while the call runs, so the document must fit into the pipe's buffer. The short
  // default one does; a large feed would not.
  const int rc = feed_generate_to(named.c_str());
  const std::string err = feed_last_error();
  // The test's own write end has to be closed before reading, otherwise the loop below would never
  // see the end of the pipe.
  close(ends[1]);
  std::string got;
  char block[4096];
  for (ssize_t n; (n = read(ends[0], block, sizeof block)) > 0;) got.append(block, static_cast<std::size_t>(n));
  close(ends[0]);
  EXPECT_EQ(rc, 0) << err;
  EXPECT_EQ(got, HEAD + default_channel() + TAIL);
}

// A file already deleted but still open, named through the link to its
// descriptor, whose last link names "... (deleted)": it is rewritten through
// the descriptor, and no file of that name is made beside it.
TEST(FeedGenerateTo, ADeletedFileNamedByItsDescriptor) {
  ASSERT_EQ(feed_channel_set("lastBuildDate", DATE), 0);
  temp_dir dir;
  const std::string gone = dir / "gone.xml";
  write_file(gone, "an older and longer text than the feed's first line");
  // Opened for reading as well, because once the name is removed this descriptor is the only way
  // left to see the content.
  const int fd = open(gone.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(unlink(gone.c_str()), 0);
  const std::string named = "/dev/fd/" + std::to_string(fd);
  const int rc = feed_generate_to(named.c_str());
  const std::string err = feed_last_error();
  std::string got(1 << 16, '\0');
  // Reads from offset 0 whatever the descriptor's position is, so the result does not depend on
  // where earlier reads or writes left it.
  const ssize_t n = pread(fd, got.data(), got.size(), 0);
  close(fd);
  EXPECT_EQ(rc, 0) << err;
  got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  EXPECT_EQ(got, HEAD + default_channel() + TAIL);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{});
}

TEST(FeedGenerateTo, PermissionsAsAnUnprivilegedUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  temp_dir dir;
  // The other user must be able to pass through this folder to reach the two below it.
  chmod(dir.path().c_str(), 0755);
  const std::string open_dir = dir / "open", readonly_file = dir / "open/feed.xml";
  mkdir(open_dir.c_str(), 0777);
  // The umask may have trimmed the mode given to mkdir, so it is set once more explicitly.
  chmod(open_dir.c_str(), 0777);
  write_file(readonly_file, "old feed");
  chmod(readonly_file.c_str(), 0444);
  const std::string closed_dir = dir / "closed", writable_file = dir / "closed/feed.xml";
  mkdir(closed_dir.c_str(), 0755);
  write_file(writable_file, "old feed");
  chmod(writable_file.c_str(), 0666);

  // Three cases run as the other user: a read-only file in an open folder, a writable file in a
  // closed folder, and a new file in a closed folder. Only the second may succeed.
  const std::string got = in_child([&] {
    // The group has to change first. Once the user id is given up, the process no longer has the
    // right to change its group.
    if (setgid(65534) != 0 || setuid(65534) != 0) return std::string("setuid failed");
    // Tells a parent folder that is closed to this user from a real failure. Without it, a private
    // temporary directory would look like a wrong result of the calls below.
    if (access(open_dir.c_str(), W_OK | X_OK) != 0) return std::string("skip");
    std::string out = result_of(feed_generate_to(readonly_file.c_str())) + "\n";
    out += result_of(feed_generate_to(writable_file.c_str())) + "\n";
    out += result_of(feed_generate_to((closed_dir + "/new.xml").c_str()));
    return out;
  });
  if (got == "skip") GTEST_SKIP() << "the temporary folder is closed to other users";
  EXPECT_EQ(got, "-1|feed_generate_to: cannot open " + readonly_file +
                     " for write: Permission denied\n"
                     "0|\n"
                     "-1|feed_generate_to: cannot open " +
                     closed_dir + "/new.xml for write: Permission denied");
  EXPECT_EQ(read_file(readonly_file), "old feed");            // refused, not renamed over
  EXPECT_EQ(read_file(writable_file).substr(0, 5), "<?xml");  // written in place
  EXPECT_EQ(list_dir(open_dir), std::vector<std::string>{"feed.xml"});
}

TEST(FeedGenerateTo, FifoIsWrittenInPlaceAndNeverWaitsForAReader) {
  ASSERT_EQ(feed_channel_set("lastBuildDate", DATE), 0);
  temp_dir dir;
  const std::string fifo = dir / "feed.pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // No reader: the call fails at once instead of blocking in the open.
  EXPECT_EQ(feed_generate_to(fifo.c_str()), -1);
  // This is the system's text for ENXIO, which a non-blocking open for writing returns when the
  // FIFO has no reader.
  EXPECT_EQ(std::string(feed_last_error()),
            "feed_generate_to: cannot open " + fifo + " for write: No such device or address");
  // With a reader the document goes through the FIFO (it fits the pipe's buffer).
  const int in = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  // Opened without blocking, so the open does not wait for a writer. The same thread has to go on
  // and make the call that writes.
  ASSERT_GE(in, 0);
  const int rc = feed_generate_to(fifo.c_str());
  std::string got;
  char buf[4096];
  // The writer's end is closed when the call returns, so read gives 0 once the FIFO is drained. It
  // does so at once if nothing was written, and the loop cannot hang.
  for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  close(in);
  ASSERT_EQ(rc, 0) << feed_last_error();
  struct stat st = {};
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(got, HEAD + default_channel() + TAIL);
}

TEST(FeedGenerateTo, ShortWriteLeavesTheOldFile) {
  temp_dir dir;
  const std::string path = dir / "feed.xml";
  write_file(path, "old feed");
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // A write beyond the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored, the write fails with an error that the code under test can report.
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit drops, to 100 bytes, which is less than the head of any feed. The hard
  // limit stays as it was, because an unprivileged process could not raise it again.
  const rlimit small{100, old.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int rc = feed_generate_to(path.c_str());
  // The limit applies to every file this process writes, so it is lifted before the checks print
  // anything.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(std::string(feed_last_error()), "feed_generate_to: short write to " + path);
  EXPECT_EQ(read_file(path), "old feed");
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"feed.xml"});
}

TEST(FeedGenerateTo, FullDiskLeavesTheOldFile) {
  temp_dir dir;
  const std::string mnt = dir / "mnt";
  mkdir(mnt.c_str(), 0700);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string path = mnt + "/feed.xml";
  write_file(path, "old feed");
  // Fill what is left, so that no new feed fits.
  {
    const int fd = open((mnt + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    const std::string block(4096, 'f');
    // Continues until a write fails for lack of space. A partly written block counts as progress,
    // so what is left over gets filled too.
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
  }
  const int rc = feed_generate_to(path.c_str());
  // Everything needed from the mount is collected before it is taken away. The checks follow after
  // that, so a failing one does not leave the tmpfs behind.
  const std::string err = feed_last_error();
  const std::string old = read_file(path);
  const std::vector<std::string> names = list_dir(mnt);
  umount(mnt.c_str());
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(err, "feed_generate_to: short write to " + path);
  EXPECT_EQ(old, "old feed");
  EXPECT_EQ(names.size(), 2u);  // the feed and the filler, no temporary file
}

namespace {

// A tmpfs of `kib` KiB at `mnt`, or false where mounting is refused.
bool mount_small_tmpfs(const std::string &mnt, int kib) {
  mkdir(mnt.c_str(), 0755);
  const std::string opts = "size=" + std::to_string(kib) + "k,mode=0755";
  return mount("tmpfs", mnt.c_str(), "tmpfs", 0, opts.c_str()) == 0;
}

// Writes until the file system refuses, so it must only be used inside a small mount: elsewhere it
// would fill the disk. If the file cannot be opened, the first write fails and the loop ends at
// once.
void fill_up(const std::string &path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
  const std::string block(4096, 'f');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
}

}  // namespace

// A directory that takes no temporary file, with a feed file its user may
// write: the file is rewritten in place, cut only once the new text is whole,
// and left byte for byte as it was when no room can be reserved.
TEST(FeedGenerateTo, InPlaceRewriteNeverCutsTheOldFeedFirst) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount and to switch users";
  ASSERT_EQ(feed_channel_set("lastBuildDate", DATE), 0);
  temp_dir dir;
  chmod(dir.path().c_str(), 0755);
  const std::string mnt = dir / "mnt";
  if (!mount_small_tmpfs(mnt, 64)) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string longer = mnt + "/long.xml", shorter = mnt + "/short.xml";
  // 20001 bytes take up five pages of 4096, while the short file takes up one. The new document
  // can therefore reuse the space of the first but needs more than the second has.
  const std::string old_long(20001, 'o'), old_short = "old feed";
  write_file(longer, old_long);
  write_file(shorter, old_short);
  chmod(longer.c_str(), 0666);
  chmod(shorter.c_str(), 0666);
  // The folder is closed only after the files are in it. The user may still write to the files
  // themselves but cannot create or rename anything beside them.
  chmod(mnt.c_str(), 0555);  // closed to everybody but root

  // A document of more than a page, so that it needs room the old file lacks.
  ASSERT_EQ(feed_channel_set("description", std::string(3000, 'd').c_str()), 0);
  // The description is written twice, as itself and as the summary, so its 3000 characters add
  // 6000 and take the document past one page of 4096. The two checks below make sure that it is
  // shorter than one old file and longer than the other.
  const std::string doc = feed_generate();
  ASSERT_LT(doc.size(), old_long.size());
  ASSERT_GT(doc.size(), old_short.size());
  const std::string got = in_child([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return std::string("setuid failed");
    std::string out = result_of(feed_generate_to(longer.c_str())) + "\n";
    // Going back to root must fail. If it worked, the call above would have run in a process that
    // had not fully given up its rights, and its success would prove nothing.
    if (setuid(0) == 0) return std::string("still root");
    return out;
  });
  EXPECT_EQ(got, "0|\n");
  EXPECT_EQ(read_file(longer), doc);  // written whole and cut to its length

  fill_up(mnt + "/filler");  // as root, past what the unprivileged user sees
  const std::string full = in_child([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return std::string("setuid failed");
    return result_of(feed_generate_to(shorter.c_str()));
  });
  // Read before the unmount, which takes the files with it.
  const std::string after = read_file(shorter);
  const std::vector<std::string> names = list_dir(mnt);
  umount(mnt.c_str());
  EXPECT_EQ(full, "-1|feed_generate_to: cannot open " + shorter + " for write: No space left on device");
  EXPECT_EQ(after, old_short);
  EXPECT_EQ(names.size(), 3u);  // the two feeds and the filler, nothing else
}

// A feed file bind-mounted over (as a container publishes one) cannot be
// renamed over: it is rewritten in place.
TEST(FeedGenerateTo, BindMountedFeedIsRewrittenInPlace) {
  ASSERT_EQ(feed_channel_set("lastBuildDate", DATE), 0);
  temp_dir dir;
  const std::string source = dir / "published.xml", target = dir / "feed.xml";
  write_file(source, std::string(5000, 'o'));
  write_file(target, "hidden by the mount");
  const std::string got = in_child([&] {
    // The child gets mounts of its own, and making them private keeps the bind mount from
    // spreading to the parent. It vanishes with the child, so nothing has to be unmounted.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return std::string("skip");
    return result_of(feed_generate_to(target.c_str()));
  });
  if (got == "skip") GTEST_SKIP() << "cannot bind-mount here";
  EXPECT_EQ(got, "0|");
  // The child wrote to the target's name, but the mount led that to the source. Here in the parent
  // the mount does not exist, so the target would show its own hidden text.
  EXPECT_EQ(read_file(source), HEAD + default_channel() + TAIL);
  std::vector<std::string> names = list_dir(dir.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"feed.xml", "published.xml"}));
}

// ---------------------------------------------------------------------------
// Statistics.

TEST(FeedStats, EmptyLibrary) {
  // The title is empty because none was set: the statistics do not take over the "My Music" that
  // the document falls back to.
  EXPECT_STREQ(feed_stats_json(),
               R"({"episodes":0,"total_bytes":0,"newest_pubDate":"","feed_type":"audio","title":""})");
}

TEST(FeedStats, Summary) {
  struct Ep {
    const char *file, *date;
    std::int64_t size;
  };
  // All five sizes count, 100 + 200 + 300 + 400 + 500 = 1500, even where the date is unusable or
  // lies before 1970. The newest date is given back as the text of its record, not rewritten into
  // one common form.
  const Ep eps[] = {
      {"/a/one.mp3", "Mon, 01 Jun 2026 10:00:00 GMT", 100},
      {"/a/two.M4V", "Tue, 02 Jun 2026 10:00:00 +0000", 200},
      {"/a/three.mov", "02 Jun 2026 10:00:00", 300},  // equal time: the earlier one wins
      {"/a/four.mp3", "not a date", 400},
      {"/a/five.mp3", "31 Dec 1969 23:00:00", 500},
  };
  for (const Ep &e : eps) {
    pf_episode &ep = add_record(e.file);
    copy_cut(ep.pubDate, e.date);
    ep.size = e.size;
  }
  ASSERT_EQ(feed_channel_set("title", "Say \"hi\" \\ now"), 0);
  EXPECT_STREQ(feed_stats_json(), R"({"episodes":5,"total_bytes":1500,)"
                                  R"("newest_pubDate":"Tue, 02 Jun 2026 10:00:00 +0000",)"
                                  R"("feed_type":"audio","title":"Say \"hi\" \\ now"})");
  // The .M4V and .mov files above leave the type at audio; this one extension turns the whole feed
  // to video.
  add_record("/a/clip.MP4");
  EXPECT_NE(std::string(feed_stats_json()).find(R"("feed_type":"video")"), std::string::npos);
}

TEST(FeedStats, EmptyTitleEntryIsUsedAndLongTitlesStayValid) {
  ASSERT_EQ(feed_channel_set("title", ""), 0);
  EXPECT_NE(std::string(feed_stats_json()).find(R"("title":"")"), std::string::npos);
  const std::string worst(4095, '\x02');
  ASSERT_EQ(feed_channel_set("title", worst.c_str()), 0);
  const std::string json = feed_stats_json();
  yyjson_doc *doc = yyjson_read(json.c_str(), json.size(), 0);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(yyjson_get_len(yyjson_obj_get(yyjson_doc_get_root(doc), "title")), 4095u);
  yyjson_doc_free(doc);
}

// Texts that are not UTF-8, and a date cut inside a character, still give
// JSON that a strict parser takes, with U+FFFD for the bad bytes.
TEST(FeedStats, StaysValidUtf8WhateverTheTexts) {
  ASSERT_EQ(feed_channel_set("title", "Caf\xe9 \xc3\xa9"), 0);
  ASSERT_EQ(feed_episode_add(R"({"file":"/none/a.mp3"})"), 0);
  // 29 characters of date and 32 spaces make 61 bytes, and the two characters of two bytes each
  // bring it to 65. The field keeps 63: the first character fills bytes 61 and 62, and the second
  // is dropped whole.
  std::string date = "Mon, 01 Jun 2026 10:00:00 GMT" + std::string(32, ' ') + "\xc3\xa9\xc3\xa9";
  ASSERT_EQ(feed_episode_set(0, "pubDate", date.c_str()), 0);
  EXPECT_EQ(std::string(feed_episode_field(0, "pubDate")),
            date.substr(0, 61) + "\xc3\xa9");  // 63 bytes, whole characters
  const std::string json = feed_stats_json();
  yyjson_doc *doc = yyjson_read(json.c_str(), json.size(), 0);
  ASSERT_NE(doc, nullptr) << json;
  EXPECT_STREQ(yyjson_get_str(yyjson_obj_get(yyjson_doc_get_root(doc), "title")), "Caf\xef\xbf\xbd \xc3\xa9");
  yyjson_doc_free(doc);
}

// The duration and number texts are written without printf; they must be
// printf's, character for character, for every value a record can hold.
TEST(FieldTexts, DurationAndNumbersAsPrintfWritesThem) {
  std::vector<std::int64_t> values = {
      0,         1,        9,      59, 60,  61,  599,   600,   3599,  3600,   3601,      35999,     36000,
      86399,     359999,   360000, -1, -59, -60, -3599, -3600, -3601, -86400, INT64_MAX, INT64_MIN, INT64_MAX - 1,
      INT32_MAX, INT32_MIN};
  // The step of 7 shares no factor with 3600, so every combination of minutes and seconds comes up
  // while only a seventh of the range is tried.
  for (std::int64_t v = 0; v < 100000; v += 7) values.push_back(v);
  for (const std::int64_t s : values) {
    char got[PF_DURATION_CAP], want[PF_DURATION_CAP];
    fmt_duration_local(s, got);
    const long long v = s;
    // The remainder keeps the sign of the value, and below one hour no hours are written. So -59
    // reads 0:-59 and -3600 reads 0:00, and the formatter has to match that as well.
    if (v >= 3600) std::snprintf(want, sizeof want, "%lld:%02lld:%02lld", v / 3600, (v % 3600) / 60, v % 60);
    else std::snprintf(want, sizeof want, "%lld:%02lld", (v % 3600) / 60, v % 60);
    ASSERT_STREQ(got, want) << s;
  }
  // The numeric fields of a record, through the public reader.
  ASSERT_EQ(feed_episode_add(R"({"file":"/nonexistent/a.mp3","episode":-2147483648,"season":2147483647,"block":-7})"),
            0);
  EXPECT_STREQ(feed_episode_field(0, "episode"), "-2147483648");
  EXPECT_STREQ(feed_episode_field(0, "season"), "2147483647");
  EXPECT_STREQ(feed_episode_field(0, "block"), "-7");
  EXPECT_STREQ(feed_episode_field(0, "size"), "0");
  EXPECT_STREQ(feed_episode_field(0, "duration"), "0:00");
}

// A shared generation serves every later generation and check until a call
// changes the feed's state; each generation (the default) looks again.
TEST(SharedGeneration, OneDocumentUntilTheStateChanges) {
  temp_dir dir;
  const std::string media = dir / "a.mp3";
  for (const char *mode : {"each", "shared"}) {
    SCOPED_TRACE(mode);
    // Both modes run in one test, so the records and settings of the first pass must go before the
    // second begins. The media file is written anew for the same reason: the pass before deleted
    // it.
    state_reset();
    ASSERT_EQ(feed_option_set("generation", mode), 0);
    write_file(media, read_file(data("cbr128_44k.mp3")));
    ASSERT_EQ(feed_episode_add(("{\"file\":\"" + media + "\",\"title\":\"A\"}").c_str()), 0);
    const char *first = feed_generate();
    // Copied because the returned pointer leads into the shared buffer, which a later generation
    // overwrites.
    const std::string before = first;
    ASSERT_NE(before.find("<enclosure"), std::string::npos);
    ASSERT_EQ(unlink(media.c_str()), 0);
    const bool shared = std::strcmp(mode, "shared") == 0;
    const std::string again = feed_generate();
    // The file was deleted behind the library's back, which is no change of its state. In shared
    // mode the old document with its enclosure comes back; in the other mode the file is looked up
    // again and the enclosure disappears.
    EXPECT_EQ(again.find("<enclosure") != std::string::npos, shared);
    EXPECT_EQ(feed_validate() == 0, shared);  // an item without its enclosure fails a rule
    // Setting a field ends the shared document. The next one is built anew in both modes, so it
    // shows the new title and also that the file is gone.
    ASSERT_EQ(feed_episode_set(0, "title", "B"), 0);
    const std::string after = feed_generate();
    EXPECT_NE(after.find("<title>B</title>"), std::string::npos);
    EXPECT_EQ(after.find("<enclosure"), std::string::npos);
  }
}

// A kept status stands for the file in every generation, from a scan or an
// add, until the host sets the record's file; each generation (the default)
// looks the file up, and the status is no field there.
TEST(KeptStatus, TheStatusReadOnceStandsForTheFile) {
  temp_dir dir;
  const std::string media = dir / "a.mp3";
  for (const char *mode : {"each", "kept"}) {
    for (const bool scanned : {false, true}) {
      SCOPED_TRACE(std::string(mode) + (scanned ? ", scanned" : ", added"));
      state_reset();
      ASSERT_EQ(feed_option_set("status", mode), 0);
      write_file(media, read_file(data("cbr128_44k.mp3")));
      // The expected status is read while the file still exists, since the test deletes it further
      // down.
      struct stat st {};
      ASSERT_EQ(stat(media.c_str(), &st), 0);
      if (scanned) ASSERT_EQ(feed_episode_scan(dir.path().c_str(), nullptr), 0);
      else ASSERT_EQ(feed_episode_add(("{\"file\":\"" + media + "\"}").c_str()), 0);
      const bool kept = std::strcmp(mode, "kept") == 0;
      char want[160];
      // Device, inode and size, then modification and change time, separated by colons. The
      // nanoseconds are padded to nine digits, so that 5 ns reads .000000005 and not .5.
      std::snprintf(want, sizeof want, "%ju:%ju:%jd:%jd.%09ld:%jd.%09ld", static_cast<std::uintmax_t>(st.st_dev),
                    static_cast<std::uintmax_t>(st.st_ino), static_cast<std::intmax_t>(st.st_size),
                    static_cast<std::intmax_t>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                    static_cast<std::intmax_t>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
      EXPECT_STREQ(feed_episode_field(0, "file_status"), kept ? want : "");
      ASSERT_EQ(unlink(media.c_str()), 0);
      EXPECT_EQ(std::string(feed_generate()).find("<enclosure") != std::string::npos, kept);
      // Another file: its status is not known, so it is looked up.
      ASSERT_EQ(feed_episode_set(0, "file", media.c_str()), 0);
      // The path is the same as before, yet setting it is enough to drop the kept status. The
      // generation that follows looks the file up, misses it and leaves the enclosure out.
      EXPECT_STREQ(feed_episode_field(0, "file_status"), "");
      EXPECT_EQ(std::string(feed_generate()).find("<enclosure"), std::string::npos);
    }
  }
  // Brings back the default before the unknown value is tried, so the kept mode does not reach
  // past this test.
  state_reset();
  EXPECT_EQ(feed_option_set("status", "stale"), -1);
}
