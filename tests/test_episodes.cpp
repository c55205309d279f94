// Episode operations: add, set, field, count, remove and move, with the
// media facts probed from real-encoder files.
#include <gtest/gtest.h>

#include <string>

#include "internal.h"
#include "support.h"

namespace {

// Turns the null pointer of a failed read into the text "<null>". Building a std::string from a
// null pointer is undefined, and the marker also keeps a failure apart from a field that is merely
// empty.
std::string field(int i, const char *name) {
  const char *v = feed_episode_field(i, name);
  return v ? v : "<null>";
}

int add(const std::string &json) { return feed_episode_add(json.c_str()); }

// The title is pasted into the JSON unescaped, so it must contain no quote or backslash. ASSERT_EQ
// returns from the function it stands in, which is why the helper returns void; a failed add ends
// the helper, not the calling test.
void add_titled(const char *title) {
  ASSERT_EQ(add(std::string(R"({"file":"/none/)") + title + R"(.mp3","title":")" + title + "\"}"), 0);
}

std::string titles() {
  std::string s;
  for (int i = 0; i < feed_episode_count(); ++i) s += field(i, "title");
  return s;
}

}  // namespace

TEST(EpisodeAdd, MissingFileGivesEmptyFacts) {
  // A leftover message is planted first. Without it, an empty error afterwards would not show that
  // a successful add clears the text.
  set_err("older");
  ASSERT_EQ(add(R"({"file":"a.mp3"})"), 0);
  EXPECT_STREQ(feed_last_error(), "");
  EXPECT_EQ(feed_episode_count(), 1);
  EXPECT_EQ(field(0, "file"), "a.mp3");
  // Absent texts read as empty strings, not as null, which field would show as "<null>". The list
  // leaves out url and guid because both are derived from the file path on reading and would not
  // be empty here.
  for (const char *name : {"title", "description", "image", "author", "keywords", "pubDate", "mime", "codec"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(field(0, name), "");
  }
  for (const char *name : {"size", "duration_s", "bitrate_kbps", "episode", "season", "block"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(field(0, name), "0");
  }
  EXPECT_EQ(field(0, "duration"), "0:00");
}

TEST(EpisodeAdd, ProbedFactsFromRealMedia) {
  struct Case {
    const char *file, *size, *duration_s, *duration, *mime, *codec, *kbps;
  };
  // Row order is also the order of adding, so i follows the table index. The WAV row can be worked
  // out: a 44-byte header leaves 176400 bytes of samples, one second of 16-bit stereo at 44100 Hz,
  // and 176400 * 8 is 1411200 bits, shown as 1411 kbps.
  const Case cases[] = {
      {"cbr128_44k.mp3", "48483", "3", "0:03", "audio/mpeg", "mp3", "128"},
      {"vbr_xing.mp3", "48688", "3", "0:03", "audio/mpeg", "mp3", "160"},
      {"aac_moov_end.m4a", "25526", "3", "0:03", "audio/x-m4a", "mp4a", "68"},
      {"h264_aac.mp4", "25065", "2", "0:02", "video/mp4", "mp4a", "100"},
      {"pcm16_stereo_44k.wav", "176444", "1", "0:01", "audio/wav", "pcm", "1411"},
  };
  int i = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(add(R"({"file":")" + data(c.file) + R"("})"), 0);
    EXPECT_EQ(field(i, "size"), c.size);
    EXPECT_EQ(field(i, "duration_s"), c.duration_s);
    EXPECT_EQ(field(i, "duration"), c.duration);
    EXPECT_EQ(field(i, "mime"), c.mime);
    EXPECT_EQ(field(i, "codec"), c.codec);
    EXPECT_EQ(field(i, "bitrate_kbps"), c.kbps);
    ++i;
  }
}

TEST(EpisodeAdd, ProbeFailureKeepsOnlyTheSize) {
  temp_dir dir;
  const std::string bad = dir / "bad.mp3";
  write_file(bad, "not audio at all");
  ASSERT_EQ(add(R"({"file":")" + bad + R"("})"), 0);
  EXPECT_STREQ(feed_last_error(), "");  // the probe's message is discarded
  EXPECT_EQ(field(0, "size"), "16");
  EXPECT_EQ(field(0, "mime"), "");
  EXPECT_EQ(field(0, "codec"), "");
  EXPECT_EQ(field(0, "duration_s"), "0");
  // The probe's own result buffer was rewritten by the add.
  EXPECT_EQ(std::string(media_probe(bad.c_str())), R"({"error":"no valid MP3 frames","size":16})");
}

TEST(EpisodeAdd, MembersAndTypes) {
  // Of two equal keys the first one counts, and 3.9 is cut to 3. A boolean is not a number, so
  // block stays 0. Members that name probed or derived facts are passed over just like unknown
  // ones.
  ASSERT_EQ(add(R"({"file":"f.mp3","title":"first","title":"second","episode":3.9,"season":-2,)"
                R"("block":true,"description":"d","image":"i","author":"a","keywords":"k",)"
                R"("pubDate":"Mon, 01 Jun 2026 10:00:00 GMT","url":"ignored","duration_s":99,"size":5,)"
                R"("mime":"x/y","unknown":[1,2]})"),
            0);
  EXPECT_EQ(field(0, "title"), "first");
  EXPECT_EQ(field(0, "episode"), "3");
  EXPECT_EQ(field(0, "season"), "-2");
  EXPECT_EQ(field(0, "block"), "0");
  EXPECT_EQ(field(0, "description"), "d");
  EXPECT_EQ(field(0, "image"), "i");
  EXPECT_EQ(field(0, "author"), "a");
  EXPECT_EQ(field(0, "keywords"), "k");
  EXPECT_EQ(field(0, "pubDate"), "Mon, 01 Jun 2026 10:00:00 GMT");
  EXPECT_EQ(field(0, "duration_s"), "0");
  EXPECT_EQ(field(0, "size"), "0");
  EXPECT_EQ(field(0, "mime"), "");
  EXPECT_EQ(field(0, "url"), "f.mp3");  // derived, not taken from the object

  // A member of the wrong type keeps its default instead of failing the add, so the string "4" is
  // not parsed as a number here, whereas feed_episode_set does parse text.
  ASSERT_EQ(add(R"({"file":"g.mp3","episode":"4","title":7,"season":1e12,"block":-1e300})"), 0);
  EXPECT_EQ(field(1, "episode"), "0");
  EXPECT_EQ(field(1, "title"), "");
  // Clamping belongs to the add. feed_episode_set keeps the low 32 bits instead, so the same large
  // number can end up differently on the two paths.
  EXPECT_EQ(field(1, "season"), "2147483647");  // out of range: the nearest limit
  EXPECT_EQ(field(1, "block"), "-2147483648");
}

TEST(EpisodeAdd, LongValuesAreCut) {
  const std::string title(3000, 't');
  ASSERT_EQ(add(R"({"file":"f.mp3","title":")" + title + R"("})"), 0);
  EXPECT_EQ(field(0, "title"), title.substr(0, 1023));
}

TEST(EpisodeAdd, Failures) {
  struct Case {
    const char *json, *msg;
  };
  // The parser is strict: a trailing comma, text after the object, a leading byte order mark and a
  // byte that is not UTF-8 each refuse the whole input. Key names are case-sensitive, and an empty
  // first "file" is not replaced by a later one.
  const Case cases[] = {
      {nullptr, "feed_episode_add: NULL json"},
      {"", "feed_episode_add: NULL json"},
      {"[]", "feed_episode_add: invalid JSON object"},
      {"{\"file\":\"a\",}", "feed_episode_add: invalid JSON object"},
      {"{\"file\":\"a\"} x", "feed_episode_add: invalid JSON object"},
      {"\xEF\xBB\xBF{\"file\":\"a\"}", "feed_episode_add: invalid JSON object"},
      {"{\"file\":\"\xff\"}", "feed_episode_add: invalid JSON object"},
      {"{}", "feed_episode_add: missing 'file'"},
      {"{\"file\":42}", "feed_episode_add: missing 'file'"},
      {"{\"file\":\"\"}", "feed_episode_add: missing 'file'"},
      {"{\"File\":\"a\"}", "feed_episode_add: missing 'file'"},
      {"{\"file\":\"\",\"file\":\"b\"}", "feed_episode_add: missing 'file'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.json ? c.json : "(null)");
    EXPECT_EQ(feed_episode_add(c.json), -1);
    EXPECT_STREQ(feed_last_error(), c.msg);
  }
  EXPECT_EQ(feed_episode_count(), 0);
}

TEST(EpisodeAdd, TableHoldsExactly4096) {
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(add(R"({"file":"/none/x.mp3"})"), 0);
  // Equal paths are not merged, so each add took a slot of its own. The one after the 4096th is
  // refused and leaves the count as it was.
  EXPECT_EQ(add(R"({"file":"/none/y.mp3"})"), -1);
  EXPECT_STREQ(feed_last_error(), "feed_episode_add: too many episodes");
  EXPECT_EQ(feed_episode_count(), 4096);
}

TEST(EpisodeSet, KeysAndParsing) {
  ASSERT_EQ(add(R"({"file":"/none/a.mp3"})"), 0);
  struct Case {
    const char *key, *value, *read, *want;
  };
  // The rows run on one record, each overwriting what was there. Numbers are read from the front:
  // blanks and a sign are accepted, reading stops at the first other character, and no digits
  // gives 0. The value is held to 64 bits and then its low 32 bits are kept, so 4294967297, which
  // is 2^32 + 1, becomes 1.
  const Case cases[] = {
      {"episode", "12abc", "episode", "12"},
      {"episode", "abc", "episode", "0"},
      {"episode", " -7", "episode", "-7"},
      {"season", "+5", "season", "5"},
      {"block", "4294967297", "block", "1"},  // low 32 bits
      {"block", "2147483648", "block", "-2147483648"},
      {"episode", "99999999999999999999", "episode", "-1"},  // INT64_MAX, low 32 bits
      {"season", "-99999999999999999999", "season", "0"},    // INT64_MIN, low 32 bits
      {"title", "New", "title", "New"},
      {"description", "D", "description", "D"},
      {"image", "I", "image", "I"},
      {"author", "A", "author", "A"},
      {"keywords", "K", "keywords", "K"},
      {"pubDate", "P", "pubDate", "P"},
      {"guid", "G", "guid", "G"},
      {"file", "/other/b.mp3", "file", "/other/b.mp3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    set_err("older");
    ASSERT_EQ(feed_episode_set(0, c.key, c.value), 0);
    EXPECT_STREQ(feed_last_error(), "");
    EXPECT_EQ(field(0, c.read), c.want);
  }
}

TEST(EpisodeSet, Failures) {
  ASSERT_EQ(add(R"({"file":"/none/a.mp3","title":"kept"})"), 0);
  struct Case {
    int index;
    const char *key, *value, *msg;
  };
  // With one record, index 1 is the first beyond the end. The keys from duration_s to duration
  // name facts that are probed or computed, which a caller can read but not set. "Title" shows
  // that keys are case-sensitive here too.
  const Case cases[] = {
      {-1, "title", "x", "feed_episode_set: bad args"},
      {1, "title", "x", "feed_episode_set: bad args"},
      {0, nullptr, "x", "feed_episode_set: bad args"},
      {0, "title", nullptr, "feed_episode_set: bad args"},
      {0, "duration_s", "5", "feed_episode_set: unknown key 'duration_s'"},
      {0, "size", "5", "feed_episode_set: unknown key 'size'"},
      {0, "mime", "x", "feed_episode_set: unknown key 'mime'"},
      {0, "codec", "x", "feed_episode_set: unknown key 'codec'"},
      {0, "bitrate_kbps", "1", "feed_episode_set: unknown key 'bitrate_kbps'"},
      {0, "duration", "1", "feed_episode_set: unknown key 'duration'"},
      {0, "Title", "x", "feed_episode_set: unknown key 'Title'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.msg);
    EXPECT_EQ(feed_episode_set(c.index, c.key, c.value), -1);
    EXPECT_STREQ(feed_last_error(), c.msg);
  }
  EXPECT_EQ(field(0, "title"), "kept");
  // A count is a pure reader: the failure message stays readable.
  EXPECT_EQ(feed_episode_count(), 1);
  EXPECT_STREQ(feed_last_error(), "feed_episode_set: unknown key 'Title'");
}

TEST(EpisodeSet, FileIsNotProbedAgain) {
  ASSERT_EQ(add(R"({"file":")" + data("u8_mono.wav") + R"("})"), 0);
  // Changing the path replaces that text alone. The facts stay those of the WAV, 16044 bytes,
  // although the path now names an MP3 of 48483 bytes.
  ASSERT_EQ(feed_episode_set(0, "file", data("cbr128_44k.mp3").c_str()), 0);
  EXPECT_EQ(field(0, "codec"), "pcm");
  EXPECT_EQ(field(0, "size"), "16044");
}

TEST(EpisodeField, UrlAndGuidDerivation) {
  // The second argument is the folder cut from the front of a path, and the first takes its place.
  // The rest is percent-encoded, slashes included, so "show/ep 1.mp3" becomes "show%2Fep%201.mp3".
  ASSERT_EQ(feed_url_base("B", "/srv/media"), 0);
  ASSERT_EQ(add(R"({"file":"/srv/media/show/ep 1.mp3"})"), 0);
  ASSERT_EQ(add(R"({"file":"/srv/media/b.mp3"})"), 0);
  ASSERT_EQ(add(R"({"file":"/y/a.mp3"})"), 0);
  // The override is keyed by the file's name without its folder. It is set after the add and still
  // applies, because the URL is worked out on reading.
  ASSERT_EQ(feed_url_override("a.mp3", "https://o.test/a"), 0);

  // An unknown name still derives; its result stays in the record.
  EXPECT_EQ(field(0, "no-such-field"), "");
  EXPECT_STREQ(s_eps[0].url, "B/show%2Fep%201.mp3");
  EXPECT_EQ(field(0, "guid"), "/srv/media/show/ep 1.mp3");

  // A URL set by the caller counts as given even when it is empty, so it is not derived anew. The
  // GUID does not follow it and falls back to the path.
  ASSERT_EQ(feed_episode_set(1, "url", ""), 0);
  EXPECT_EQ(field(1, "url"), "");
  EXPECT_EQ(field(1, "guid"), "/srv/media/b.mp3");

  EXPECT_EQ(field(2, "url"), "https://o.test/a");
  // A GUID set after the first derivation stays.
  ASSERT_EQ(feed_episode_set(0, "guid", "mine"), 0);
  EXPECT_EQ(field(0, "guid"), "mine");
}

TEST(EpisodeField, FailuresAndUnknownNames) {
  ASSERT_EQ(add(R"({"file":"/none/a.mp3"})"), 0);
  EXPECT_EQ(feed_episode_field(1, "title"), nullptr);
  EXPECT_STREQ(feed_last_error(), "feed_episode_field: index 1 out of range");
  EXPECT_EQ(feed_episode_field(-3, "title"), nullptr);
  EXPECT_STREQ(feed_last_error(), "feed_episode_field: index -3 out of range");
  EXPECT_EQ(feed_episode_field(0, nullptr), nullptr);
  EXPECT_STREQ(feed_last_error(), "feed_episode_field: NULL field");
  // An unknown name is not a failure: it gives an empty string and leaves the last error as it
  // was, so a misspelt field and an empty one look the same to a caller.
  const char *unknown = feed_episode_field(0, "Title");
  ASSERT_NE(unknown, nullptr);
  EXPECT_STREQ(unknown, "");
  EXPECT_STREQ(feed_last_error(), "feed_episode_field: NULL field");  // left alone
}

TEST(EpisodeField, DurationViews) {
  ASSERT_EQ(add(R"({"file":"/none/a.mp3"})"), 0);
  struct Case {
    std::int64_t s;
    const char *clock, *decimal;
  };
  // Hours appear only when there are some: 3725 is 3600 + 2 * 60 + 5, but 65 stays "1:05". The
  // largest 64-bit value leaves 1807 seconds after its whole hours, hence 30:07, and its
  // sixteen-digit hours test the room for the text.
  const Case cases[] = {{3725, "1:02:05", "3725"},
                        {65, "1:05", "65"},
                        {0, "0:00", "0"},
                        {INT64_MAX, "2562047788015215:30:07", "9223372036854775807"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.decimal);
    s_eps[0].duration_s = c.s;
    s_eps[0].views_current = false;  // as every writer of a record's numbers does
    EXPECT_EQ(field(0, "duration"), c.clock);
    EXPECT_EQ(field(0, "duration_s"), c.decimal);
  }
}

// A number's text handed out shows its slot's number after any later read
// of the slot, whatever changed the slot in between.
TEST(EpisodeField, NumberTextsFollowTheirSlot) {
  ASSERT_EQ(add(R"({"file":"/none/a.mp3","episode":1})"), 0);
  ASSERT_EQ(add(R"({"file":"/none/b.mp3","episode":2})"), 0);
  // This pointer is fetched once and kept. Each step below changes slot 0 and then reads some
  // other field of it, because a read of the slot is what must bring the number's text up to date.
  const char *first = feed_episode_field(0, "episode");
  EXPECT_STREQ(first, "1");
  ASSERT_EQ(feed_episode_set(0, "episode", "7"), 0);
  feed_episode_field(0, "title");
  EXPECT_STREQ(first, "7");
  ASSERT_EQ(feed_episode_remove(0), 0);
  feed_episode_field(0, "file");
  EXPECT_STREQ(first, "2");
  ASSERT_EQ(add(R"({"file":"/none/c.mp3","episode":3})"), 0);
  ASSERT_EQ(feed_episode_move(1, 0), 0);
  feed_episode_field(0, "title");
  EXPECT_STREQ(first, "3");
}

TEST(EpisodeOrder, MoveShifts) {
  for (const char *t : {"A", "B", "C", "D"}) add_titled(t);
  // The second index is the place in the finished order: A is taken out of ABCD and put in at 2,
  // giving BCAD. The episodes between shift by one, and swapping the arguments undoes the move.
  ASSERT_EQ(feed_episode_move(0, 2), 0);
  EXPECT_EQ(titles(), "BCAD");
  ASSERT_EQ(feed_episode_move(2, 0), 0);
  EXPECT_EQ(titles(), "ABCD");
  ASSERT_EQ(feed_episode_move(3, 1), 0);
  EXPECT_EQ(titles(), "ADBC");
  set_err("older");
  ASSERT_EQ(feed_episode_move(2, 2), 0);
  EXPECT_STREQ(feed_last_error(), "");
  EXPECT_EQ(titles(), "ADBC");
  struct Case {
    int i, j;
    const char *msg;
  };
  // The last index of four episodes is 3. The row with i and j both 4 has to fail as well, so
  // equal indices are no shortcut past the range check.
  const Case cases[] = {{-1, 0, "feed_episode_move: bad index i=-1 j=0"},
                        {0, 4, "feed_episode_move: bad index i=0 j=4"},
                        {4, 4, "feed_episode_move: bad index i=4 j=4"},
                        {1, -2, "feed_episode_move: bad index i=1 j=-2"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.msg);
    EXPECT_EQ(feed_episode_move(c.i, c.j), -1);
    EXPECT_STREQ(feed_last_error(), c.msg);
  }
  EXPECT_EQ(titles(), "ADBC");
}

TEST(EpisodeOrder, RemoveClosesTheGap) {
  for (const char *t : {"A", "B", "C"}) add_titled(t);
  const char *slot0_title = feed_episode_field(0, "title");
  ASSERT_EQ(feed_episode_remove(1), 0);
  EXPECT_EQ(titles(), "AC");
  const char *slot1_title = feed_episode_field(1, "title");
  ASSERT_EQ(feed_episode_remove(1), 0);  // the last index only lowers the count
  EXPECT_EQ(titles(), "A");
  EXPECT_STREQ(slot1_title, "C");  // stale bytes beyond the count
  // B is written over the stale C in slot 1. Removing index 0 then brings it down to slot 0, where
  // the old pointer is looking.
  add_titled("B");
  ASSERT_EQ(feed_episode_remove(0), 0);
  // The pointer refers to the slot, which now holds the former second episode.
  EXPECT_STREQ(slot0_title, "B");
  EXPECT_EQ(feed_episode_remove(1), -1);
  EXPECT_STREQ(feed_last_error(), "feed_episode_remove: bad index 1");
  EXPECT_EQ(feed_episode_remove(-1), -1);
  EXPECT_STREQ(feed_last_error(), "feed_episode_remove: bad index -1");
  EXPECT_EQ(feed_episode_count(), 1);
}

TEST(EpisodeOrder, FieldPointerFollowsTheSlotAfterMove) {
  for (const char *t : {"A", "B", "C"}) add_titled(t);
  const char *slot2 = feed_episode_field(2, "title");
  ASSERT_EQ(feed_episode_move(0, 2), 0);
  EXPECT_STREQ(slot2, "A");
}

TEST(EpisodeTexts, FieldPointerShowsLaterChangesOfItsSlot) {
  add_titled("A");
  const char *title = feed_episode_field(0, "title");
  const char *url = feed_episode_field(0, "url");
  ASSERT_EQ(feed_episode_set(0, "title", "a much longer title than the one before it"), 0);
  EXPECT_STREQ(title, "a much longer title than the one before it");
  ASSERT_EQ(feed_episode_set(0, "title", ""), 0);
  EXPECT_STREQ(title, "");
  ASSERT_EQ(feed_episode_set(0, "url", "https://example.org/a.mp3"), 0);
  EXPECT_STREQ(url, "https://example.org/a.mp3");
  // A new episode in the slot: the old pointer shows it, and empty texts
  // where the new one has none.
  ASSERT_EQ(feed_episode_set(0, "title", "old"), 0);
  ASSERT_EQ(feed_episode_remove(0), 0);
  ASSERT_EQ(add(R"({"file":"/none/b.mp3"})"), 0);
  EXPECT_STREQ(title, "");
  EXPECT_STREQ(url, "");  // not derived until the field is read
  // The URL set by hand went with the removed episode. The new record derives its own and puts it
  // where the old pointer looks.
  EXPECT_EQ(field(0, "url"), "/none/b.mp3");
  EXPECT_STREQ(url, "/none/b.mp3");
}

// Compact copies follow their slot while the text fits them, as wide ones
// do; a longer text moves, and the older pointer keeps the text it showed.
TEST(EpisodeTexts, CompactViewsFollowTheSlotWhileTheTextFits) {
  ASSERT_EQ(feed_option_set("views", "compact"), 0);
  for (const char *t : {"first title", "B", "C"}) add_titled(t);
  const char *title = feed_episode_field(0, "title");
  const char *file = feed_episode_field(0, "file");
  EXPECT_EQ(feed_episode_field(0, "title"), title);  // one copy per slot and text
  ASSERT_EQ(feed_episode_set(0, "title", "second"), 0);
  EXPECT_STREQ(title, "second");
  ASSERT_EQ(feed_episode_move(2, 0), 0);
  EXPECT_STREQ(title, "C");
  EXPECT_STREQ(file, "/none/C.mp3");
  ASSERT_EQ(feed_episode_remove(0), 0);
  EXPECT_STREQ(title, "second");
  const std::string longer(300, 'x');
  // 300 bytes do not fit the copy made for a short title, so new reads get another address and the
  // old pointer keeps "second".
  ASSERT_EQ(feed_episode_set(0, "title", longer.c_str()), 0);
  EXPECT_STREQ(title, "second");
  EXPECT_EQ(field(0, "title"), longer);
  EXPECT_STREQ(feed_episode_field(0, "description"), "");
  // A slot emptied and filled again shows the new episode, in the copies
  // handed out before as in those handed out after.
  const char *second = feed_episode_field(1, "title");
  while (feed_episode_count() > 0) ASSERT_EQ(feed_episode_remove(0), 0);
  for (const char *t : {"D", "E"}) add_titled(t);
  EXPECT_STREQ(second, "E");
  EXPECT_STREQ(feed_episode_field(1, "title"), "E");
  EXPECT_STREQ(feed_episode_field(0, "title"), "D");
}

// Reading every field of a full table: compact copies take the size of the
// texts, where wide ones take a page or more per slot.
TEST(EpisodeTexts, CompactViewsOfAFullTableStayWithinItsTexts) {
  ASSERT_EQ(feed_option_set("views", "compact"), 0);
  for (int i = 0; i < PF_MAX_EPISODES; ++i) ASSERT_EQ(add(R"({"file":"/none/episode.mp3","title":"an episode"})"), 0);
  const char *first = feed_episode_field(0, "file");
  for (int i = 0; i < PF_MAX_EPISODES; ++i)
    for (const char *name : {"file", "title", "description", "url", "guid", "image", "author", "keywords"})
      ASSERT_NE(feed_episode_field(i, name), nullptr);
  const char *last = feed_episode_field(PF_MAX_EPISODES - 1, "guid");
  // file, title, url and guid, each in a block of at most 32 bytes
  EXPECT_LE(static_cast<std::size_t>(last - first), std::size_t{4 * 32} * PF_MAX_EPISODES);
  EXPECT_STREQ(first, "/none/episode.mp3");
  EXPECT_STREQ(last, "/none/episode.mp3");  // the file's path stands in for the GUID
}

// Mapping the slots ahead of a scan changes none of them, however many.
TEST(EpisodeTexts, PrefaultingTheTableKeepsItsRecords) {
  add_titled("First");
  add_titled("Second");
  // The counts run from none to one past the capacity, so a request larger than the table has to
  // be accepted as well.
  for (const int n : {0, 1, 2, PF_MAX_EPISODES, PF_MAX_EPISODES + 1}) {
    SCOPED_TRACE(n);
    ep_table_prefault(n);
    ASSERT_EQ(feed_episode_count(), 2);
    EXPECT_STREQ(feed_episode_field(0, "title"), "First");
    EXPECT_STREQ(feed_episode_field(1, "title"), "Second");
    EXPECT_STREQ(s_eps[2].pubDate, "");  // a slot beyond the count stays as it was
  }
}

TEST(EpisodeTexts, StoringFromTheRecordsOwnTexts) {
  add_titled("Title");
  pf_episode &ep = s_eps[0];
  struct Case {
    std::string before;
    std::size_t from;
    const char *want;
  };
  // Source and target share storage in each row, so the bytes have to be taken before the old
  // block is overwritten or given back. "cdef" overlaps the place it came from, and the 44-byte
  // text shrinks to 4 bytes.
  const Case cases[] = {
      {"abcdef", 2, "cdef"},                        // the same block, moved down
      {std::string(40, 'x') + "tail", 40, "tail"},  // into a smaller block
      {"short", 0, "short"},                        // onto itself
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.before);
    copy_cut(ep.title, c.before.c_str());
    copy_cut(ep.title, ep.title.c_str() + c.from);
    EXPECT_STREQ(ep.title, c.want);
    EXPECT_EQ(ep.title.size(), std::strlen(c.want));
  }
  copy_cut(ep.guid, ep.title);  // one field from another
  EXPECT_STREQ(ep.guid, "short");
}

// Every text of a full table grown through every block size in turn, the
// most blocks the store can ever be asked for: no text is lost, and cuts stay
// at each field's capacity.
TEST(EpisodeTexts, StoreHoldsAFullTableGrownThroughEverySize) {
  for (int i = 0; i < PF_MAX_EPISODES; ++i) ASSERT_EQ(add(R"({"file":"f"})"), 0);
  const char *keys[] = {"file", "title", "description", "image", "author", "keywords", "url", "guid"};
  std::string text;
  // The lengths run 15, 31, 63 and so on up to 8191, so with the terminator each text asks for a
  // power of two from 16 to 8192 bytes, unless its field cuts it first. The whole table grows by
  // one step before the next begins.
  for (std::size_t len = 15; len < 8192; len = len * 2 + 1) {
    for (int i = 0; i < PF_MAX_EPISODES; ++i) {
      text.assign(len, static_cast<char>('a' + i % 26));
      for (const char *key : keys) ASSERT_EQ(feed_episode_set(i, key, text.c_str()), 0);
    }
  }
  // Samples the table. 97 is not a multiple of 26, so successive samples differ in letter: slot 0
  // holds 'a' and slot 97 holds 't'. Bytes from another text would therefore show.
  for (int i = 0; i < PF_MAX_EPISODES; i += 97) {
    SCOPED_TRACE(i);
    const std::string fill(1, static_cast<char>('a' + i % 26));
    for (const auto &[key, cap] : {std::pair{"file", PF_FILE_CAP},
                                   {"description", PF_DESCRIPTION_CAP},
                                   {"url", PF_URL_CAP},
                                   {"guid", PF_GUID_CAP}}) {
      const std::string v = field(i, key);
      EXPECT_EQ(v.size(), cap - 1) << key;
      EXPECT_EQ(v.find_first_not_of(fill), std::string::npos) << key;
    }
  }
  // Shrunk again, then a remove and an add reuse what was given back.
  for (int i = 0; i < PF_MAX_EPISODES; ++i) ASSERT_EQ(feed_episode_set(i, "description", "d"), 0);
  // Everything moves down one, so the add lands at the last index and the former last episode is
  // found one before it.
  ASSERT_EQ(feed_episode_remove(0), 0);
  ASSERT_EQ(add(R"({"file":"g","title":"new"})"), 0);
  EXPECT_EQ(field(PF_MAX_EPISODES - 1, "title"), "new");
  EXPECT_EQ(field(PF_MAX_EPISODES - 2, "description"), "d");
}
