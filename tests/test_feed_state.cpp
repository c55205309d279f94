// The frame, channel settings, URL and GUID derivation, dates and durations.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <cctype>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <strings.h>
#include <string>

#include "civil.h"
#include "internal.h"
#include "lifecycle.h"
#include "feed_options.h"
#include "records.h"
#include "urls.h"
#include "support.h"

namespace {

// Yields a std::string so that the checks compare text rather than pointers and can search it with
// find.
std::string channel_json() { return feed_channel_json(); }

}  // namespace

// ---------------------------------------------------------------------------
// Frame.

TEST(Frame, LastErrorStartsEmptyAndCutsLongMessages) {
  // The error text is readable before anything has failed. The test needs a state in which no
  // earlier error is left over.
  ASSERT_NE(feed_last_error(), nullptr);
  EXPECT_STREQ(feed_last_error(), "");
  const std::string long_msg(3000, 'x');
  set_err("%s", long_msg.c_str());
  // 2047 characters survive out of 3000, which with the terminator makes 2048 bytes. The tail is
  // dropped without any sign of failure.
  EXPECT_EQ(std::string(feed_last_error()), long_msg.substr(0, 2047));
}

TEST(Frame, SetErrMayQuoteTheErrorTextItself) {
  set_err("first: %d", 1);
  // The arguments point at the very text that is being replaced. The old message must stay
  // readable until formatting is done, or the second quote would show half-written output.
  set_err("again (%s) and (%s)", s_err, s_err);
  EXPECT_STREQ(feed_last_error(), "again (first: 1) and (first: 1)");
}

TEST(Frame, BaseName) {
  struct Case {
    const char *in, *want;
  };
  // Slash and backslash both separate, and whichever comes last decides: "a/b\c.mp3" and
  // "a\b/c.mp3" both give "c.mp3". A trailing separator leaves an empty name.
  const Case cases[] = {
      {"a/b\\c.mp3", "c.mp3"}, {"a\\b/c.mp3", "c.mp3"}, {"dir/", ""}, {"song.mp3", "song.mp3"}, {"", ""}, {"/x", "x"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_STREQ(base_name(c.in), c.want);
  }
  // Null yields an empty string, so the result can be used as text without a check.
  EXPECT_STREQ(base_name(nullptr), "");
  const char *p = "a/b.mp3";
  EXPECT_EQ(base_name(p), p + 2);  // points into the argument
}

TEST(Frame, StripExt) {
  struct Case {
    const char *in, *want;
  };
  // The cut is at the last dot wherever it stands, even in a directory name: "a.d/file" becomes
  // "a". Only a dot at the very start of the text is spared, so ".hidden" stays whole while
  // "dir/.hidden" shrinks to "dir/".
  const Case cases[] = {{"/x/ep.1.mp3", "/x/ep.1"}, {".hidden", ".hidden"}, {"dir/.hidden", "dir/"},
                        {"a.d/file", "a"},          {"noext", "noext"},     {"", ""}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    // The result is a fresh allocation owned by the caller, even when nothing was cut; text_ptr
    // releases it.
    text_ptr got{strip_ext(c.in)};
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got.get(), c.want);
  }
  set_err("kept");
  // Makes the next allocation fail. strip_ext then reports by its null result alone and leaves the
  // earlier error text in place.
  pf_alloc_fail_at = 1;
  EXPECT_EQ(strip_ext("a.mp3"), nullptr);
  EXPECT_STREQ(feed_last_error(), "kept");
}

TEST(Frame, SetGrowAllocatesByItsRule) {
  char *slot = nullptr;
  ASSERT_EQ(set_grow(&slot, "0123456789"), 0);
  // Ten characters need 11 bytes, and twice that is far below 4096, so the minimum size applies.
  EXPECT_EQ(pf_alloc_last_size, 4096u);
  EXPECT_STREQ(slot, "0123456789");
  const std::string big(5000, 'b');
  ASSERT_EQ(set_grow(&slot, big.c_str()), 0);
  // Above the minimum the size is twice the text with its terminator: 2 * (5000 + 1) = 10002.
  EXPECT_EQ(pf_alloc_last_size, 10002u);
  char *kept = slot;
  // Zeroed so that any allocation made by the next call would show up as a nonzero size.
  pf_alloc_last_size = 0;
  ASSERT_EQ(set_grow(&slot, "twenty characters!!!"), 0);
  EXPECT_EQ(slot, kept);  // a shorter text reuses the buffer
  EXPECT_EQ(pf_alloc_last_size, 0u);
  EXPECT_STREQ(slot, "twenty characters!!!");

  pf_alloc_fail_at = 1;
  // These 5000 characters fitted the buffer before, yet the call allocates again, since the slot
  // now holds only twenty. An earlier, larger size is therefore no promise that a longer text can
  // be stored without allocating.
  EXPECT_EQ(set_grow(&slot, big.c_str()), -1);
  EXPECT_EQ(slot, nullptr);  // the old buffer is gone, nothing held
}

// ---------------------------------------------------------------------------
// Channel settings.

TEST(Channel, SetListAndReplaceKeepsSlot) {
  EXPECT_EQ(channel_json(), "{}");
  ASSERT_EQ(feed_channel_set("language", "de"), 0);
  ASSERT_EQ(feed_channel_set("title", "T1"), 0);
  ASSERT_EQ(feed_channel_set("language", "fr"), 0);
  ASSERT_EQ(feed_channel_set("title", "T2"), 0);
  // Replacing a value leaves its key where it was first inserted, so language stays ahead of title
  // although title was set in between.
  EXPECT_EQ(channel_json(), R"({"language":"fr","title":"T2"})");
  EXPECT_EQ(s_channel_n, 2);
  // An empty value is a setting in its own right: it takes a slot and is listed, unlike a key that
  // was never set.
  ASSERT_EQ(feed_channel_set("author", ""), 0);
  EXPECT_EQ(channel_json(), R"({"language":"fr","title":"T2","author":""})");
  ASSERT_EQ(feed_channel_set("description", "say \"hi\"\\\n"), 0);
  // The raw string holds the escaped form: each quote gains a backslash, the backslash is doubled
  // and the newline becomes the two characters \n.
  EXPECT_NE(channel_json().find(R"("description":"say \"hi\"\\\n")"), std::string::npos);
  EXPECT_EQ(feed_channel_reset(), 0);
  EXPECT_EQ(channel_json(), "{}");
}

TEST(Channel, Failures) {
  struct Case {
    const char *key, *value, *msg;
  };
  // One character too many: 4095 is the longest value accepted, as the end of this test shows, and
  // a longer one is refused rather than cut.
  const std::string too_long(4096, 'v');
  // A null key, an empty key and a null value share one message. Key names are case-sensitive, so
  // "Title" is unknown although "title" exists.
  const Case cases[] = {
      {nullptr, "v", "feed_channel_set: NULL args"},
      {"", "v", "feed_channel_set: NULL args"},
      {"title", nullptr, "feed_channel_set: NULL args"},
      {"Title", "v", "feed_channel_set: unknown key 'Title'"},
      {"link", "v", "feed_channel_set: unknown key 'link'"},
      {"title", too_long.c_str(), "feed_channel_set: value too long for 'title'"},
  };
  // Gives the table a value to lose, so that the check after the loop can show that refused calls
  // change nothing.
  ASSERT_EQ(feed_channel_set("title", "old"), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.msg);
    EXPECT_EQ(feed_channel_set(c.key, c.value), -1);
    EXPECT_STREQ(feed_last_error(), c.msg);
  }
  EXPECT_EQ(channel_json(), R"({"title":"old"})");
  const std::string longest(4095, 'v');
  EXPECT_EQ(feed_channel_set("title", longest.c_str()), 0);
  // The last refused case left its message behind; a successful set clears it.
  EXPECT_STREQ(feed_last_error(), "");
}

TEST(Channel, FullTableRefusesANewKey) {
  // Only eight keys exist, so a full table can only be made by hand.
  for (int i = 0; i < PF_CHANNEL_SLOTS; ++i) std::snprintf(s_channel[i].key, PF_CHANNEL_KEY_CAP, "k%d", i);
  // "title" matches none of the k0, k1 and so on, so it cannot replace an entry and has to ask for
  // a new slot, which is where the count check applies.
  s_channel_n = PF_CHANNEL_SLOTS;
  EXPECT_EQ(feed_channel_set("title", "x"), -1);
  EXPECT_STREQ(feed_last_error(), "feed_channel_set: too many keys");
  EXPECT_EQ(s_channel_n, PF_CHANNEL_SLOTS);
}

TEST(Channel, ResetClearsError) {
  // Called only for the error text it leaves, so the return value is ignored.
  feed_channel_set("nope", "x");
  ASSERT_STRNE(feed_last_error(), "");
  EXPECT_EQ(feed_channel_reset(), 0);
  EXPECT_STREQ(feed_last_error(), "");
}

TEST(Channel, JsonIsNeverCutEvenAtTheWorstCase) {
  // Every byte a control character, escaped as \u00XX: six times the value.
  const std::string worst(4095, '\x01');
  for (const char *k : PF_CHANNEL_KEYS) ASSERT_EQ(feed_channel_set(k, worst.c_str()), 0);
  const std::string json = channel_json();
  // Eight values of 4095 bytes at six characters each make 196560; keys, quotes and punctuation
  // come on top, hence strictly greater.
  EXPECT_GT(json.size(), 8u * 4095 * 6);
  // Parsing the output back proves it complete: a cut anywhere would leave the object unclosed.
  // Each six-character escape decodes to one byte again, so the length returns to 4095.
  yyjson_doc *doc = yyjson_read(json.c_str(), json.size(), 0);
  ASSERT_NE(doc, nullptr);
  yyjson_val *root = yyjson_doc_get_root(doc);
  EXPECT_EQ(yyjson_obj_size(root), 8u);
  EXPECT_EQ(yyjson_get_len(yyjson_obj_get(root, "lastBuildDate")), 4095u);
  yyjson_doc_free(doc);
}

TEST(Channel, InvalidUtf8OrNoMemoryGivesEmptyObject) {
  ASSERT_EQ(feed_channel_set("title", "ok"), 0);
  ASSERT_EQ(feed_channel_set("author", "bad \xff\xfe"), 0);
  // One value that is not valid UTF-8 empties the whole listing, not just its own entry. The
  // settings stay stored, and replacing the bad value brings the listing back.
  EXPECT_EQ(channel_json(), "{}");
  ASSERT_EQ(feed_channel_set("author", "fine"), 0);
  pf_alloc_fail_at = 1;
  EXPECT_EQ(channel_json(), "{}");
  // The forced failure strikes once and affects only that call's output; the table itself was not
  // touched.
  EXPECT_EQ(channel_json(), R"({"title":"ok","author":"fine"})");
}

// ---------------------------------------------------------------------------
// URL settings and derivation.

TEST(Urls, BaseAndOverrideArguments) {
  EXPECT_EQ(feed_url_base(nullptr, "/r"), -1);
  EXPECT_STREQ(feed_last_error(), "feed_url_base: NULL base");
  // An empty base is refused with the same message as null, so the base cannot be cleared this
  // way.
  EXPECT_EQ(feed_url_base("", "/r"), -1);
  EXPECT_STREQ(feed_last_error(), "feed_url_base: NULL base");
  EXPECT_EQ(feed_url_base("B", "/r"), 0);
  EXPECT_STREQ(s_url_base, "B");
  EXPECT_STREQ(s_url_local_root, "/r");
  EXPECT_EQ(feed_url_base("B2", nullptr), 0);
  // A null root is stored as an empty string and replaces the former "/r" instead of keeping it.
  EXPECT_STREQ(s_url_local_root, "");

  EXPECT_EQ(feed_url_override(nullptr, "u"), -1);
  EXPECT_STREQ(feed_last_error(), "feed_url_override: NULL args");
  EXPECT_EQ(feed_url_override("m", nullptr), -1);
  // Empty strings pass where null does not. This entry takes slot 0, which is why the long match
  // below is looked up in slot 1.
  EXPECT_EQ(feed_url_override("", ""), 0);
  EXPECT_STREQ(feed_last_error(), "");
  const std::string long_match(2000, 'm');
  EXPECT_EQ(feed_url_override(long_match.c_str(), "u"), 0);
  // A match text over 1023 bytes is cut and still accepted, unlike an overlong channel value,
  // which is refused.
  EXPECT_EQ(std::strlen(s_overrides[1].match), 1023u);
  while (s_override_n < 4096) ASSERT_EQ(feed_url_override("x", "y"), 0);
  EXPECT_EQ(feed_url_override("x", "y"), -1);
  EXPECT_STREQ(feed_last_error(), "feed_url_override: too many");
}

TEST(Urls, BaseOutOfMemory) {
  // The base is stored before the root, so failing the first allocation leaves no base.
  pf_alloc_fail_at = 1;
  EXPECT_EQ(feed_url_base("B", "/r"), -1);
  EXPECT_STREQ(feed_last_error(), "out of memory");
  EXPECT_EQ(s_url_base, nullptr);
  // Now the base takes the first allocation and the root fails on the second, so the new base
  // stays without a root. The count works out only because the failed call above left the base
  // null and in need of a buffer.
  pf_alloc_fail_at = 2;
  EXPECT_EQ(feed_url_base("B", "/r"), -1);
  EXPECT_STREQ(feed_last_error(), "out of memory");
  EXPECT_STREQ(s_url_base, "B");
  EXPECT_EQ(s_url_local_root, nullptr);
}

TEST(Urls, Quote) {
  struct Case {
    const char *in, *want;
  };
  // Letters, digits and - _ . ~ pass unchanged; other bytes become a percent sign and two
  // upper-case hex digits. The slash is encoded too, so a relative path turns into a single URL
  // segment.
  const Case cases[] = {
      {"a-b_c.d~e", "a-b_c.d~e"}, {"\xc3\xa4", "%C3%A4"}, {"a b/c\\d", "a%20b%2Fc%5Cd"}, {"", ""}, {"%", "%25"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    text_ptr got{pf_quote(c.in)};
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got.get(), c.want);
  }
  // Null input still gives an allocated empty string; a null result is left to mean out of memory.
  text_ptr none{pf_quote(nullptr)};
  EXPECT_STREQ(none.get(), "");
  pf_alloc_fail_at = 1;
  EXPECT_EQ(pf_quote("x"), nullptr);
  EXPECT_STREQ(feed_last_error(), "out of memory");
}

// A host may run in an 8-bit locale, where isalnum takes some bytes above
// 0x7F for letters: a URL still carries every such byte percent-encoded.
TEST(Urls, QuoteIgnoresTheLocale) {
  temp_dir locales;
  const std::string make = "localedef -i en_US -f ISO-8859-1 " + (locales / "en_US.ISO-8859-1") + " 2>/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0) << "localedef (the locales package) makes the Latin-1 locale";
  // Must come before setlocale, which searches this directory for the locale just built.
  ASSERT_EQ(setenv("LOCPATH", locales.path().c_str(), 1), 0);
  ASSERT_NE(std::setlocale(LC_CTYPE, "en_US.ISO-8859-1"), nullptr);
  // Confirms that the locale is in force and does take 0xE9 for a letter; without that the check
  // on the quoted text would prove nothing.
  EXPECT_NE(std::isalnum(0xE9), 0);  // what the locale says of the byte
  text_ptr got{pf_quote("caf\xe9 \xc3\xa4.mp3")};
  // The locale is process-wide, so it is put back before the assertions, which could otherwise
  // return early and leave Latin-1 on for later tests.
  std::setlocale(LC_CTYPE, "C");
  unsetenv("LOCPATH");
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got.get(), "caf%E9%20%C3%A4.mp3");
}

TEST(Urls, DerivationUnderBaseAndRoot) {
  struct Case {
    const char *root, *file, *url, *guid;
  };
  // A file under the root gives its remainder, stripped of leading separators of either kind and
  // then quoted. The root must end at a separator: "/srv/mediafiles/a.mp3" only shares the letters
  // and falls back to its base name. So does a file below a root written with a trailing slash,
  // where "sub/" is lost.
  const Case cases[] = {
      {"/srv/media", "/srv/media/show/ep 1.mp3", "B/show%2Fep%201.mp3", "/srv/media/show/ep 1.mp3"},
      {"/srv/media", "/srv/media", "B/", "/srv/media"},
      {"/srv/media", "/srv/mediafiles/a.mp3", "B/a.mp3", "/srv/mediafiles/a.mp3"},
      {"/srv/media", "/other/x.mp3", "B/x.mp3", "/other/x.mp3"},
      {"/srv/media", "/srv/media//\\a.mp3", "B/a.mp3", "/srv/media//\\a.mp3"},
      {"/srv/media/", "/srv/media/sub/a.mp3", "B/a.mp3", "/srv/media/sub/a.mp3"},
      {"/srv/media", "", "B/", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(feed_url_base("B", c.root), 0);
    // Empties the episode table so that each case derives for a record of its own.
    s_ep_n = 0;
    pf_episode &ep = add_record(c.file);
    ep_derive_urls(&ep);
    EXPECT_STREQ(ep.url, c.url);
    EXPECT_STREQ(ep.guid, c.guid);
  }
}

TEST(Urls, DerivationWithoutRootOrBaseUsesThePath) {
  pf_episode &a = add_record("/x/a.mp3");
  ep_derive_urls(&a);
  EXPECT_STREQ(a.url, "/x/a.mp3");
  EXPECT_STREQ(a.guid, "/x/a.mp3");
  // A base alone is not enough: with no root the path serves as the URL, unquoted, just as with no
  // base.
  ASSERT_EQ(feed_url_base("B", nullptr), 0);
  pf_episode &b = add_record("/x/b.mp3");
  ep_derive_urls(&b);
  EXPECT_STREQ(b.url, "/x/b.mp3");
  ASSERT_EQ(feed_url_base("B/", "/x"), 0);
  pf_episode &c = add_record("/x/c.mp3");
  ep_derive_urls(&c);
  EXPECT_STREQ(c.url, "B//c.mp3");  // the base is used as stored
}

TEST(Urls, GuidPrefixAndKeptUrls) {
  ASSERT_EQ(feed_url_base("B", "/srv/media"), 0);
  ASSERT_EQ(set_grow(&s_guid_prefix, "P"), 0);
  pf_episode &a = add_record("/srv/media/a b.mp3");
  ep_derive_urls(&a);
  EXPECT_STREQ(a.url, "B/a%20b.mp3");
  // The GUID joins the prefix to the same relative path as the URL but leaves it unquoted, so the
  // space stays.
  EXPECT_STREQ(a.guid, "P/a b.mp3");

  // A derived URL is kept: a later base does not reach it.
  ASSERT_EQ(feed_url_base("C", "/srv/media"), 0);
  // An empty GUID is filled again on the next derivation. Since the URL is kept and not derived
  // anew, the GUID becomes the path and the prefix is not applied.
  copy_cut(a.guid, "");
  ep_derive_urls(&a);
  EXPECT_STREQ(a.url, "B/a%20b.mp3");
  EXPECT_STREQ(a.guid, "/srv/media/a b.mp3");

  // An explicit empty URL stays empty, and the GUID becomes the path.
  pf_episode &b = add_record("/srv/media/b.mp3");
  b.url_explicit = 1;
  ep_derive_urls(&b);
  EXPECT_STREQ(b.url, "");
  EXPECT_STREQ(b.guid, "/srv/media/b.mp3");

  // A GUID set before the first derivation is replaced; one set after stays.
  pf_episode &c = add_record("/srv/media/c.mp3");
  copy_cut(c.guid, "mine");
  ep_derive_urls(&c);
  EXPECT_STREQ(c.guid, "P/c.mp3");
  copy_cut(c.guid, "mine");
  ep_derive_urls(&c);
  EXPECT_STREQ(c.guid, "mine");
}

TEST(Urls, OverridesMatchPathOrBaseNameFirstWins) {
  ASSERT_EQ(feed_url_base("B", "/x"), 0);
  ASSERT_EQ(feed_url_override("a.mp3", "U1"), 0);
  ASSERT_EQ(feed_url_override("a.mp3", "U2"), 0);
  ASSERT_EQ(feed_url_override("/z/b.mp3", "U3"), 0);
  // These references are used after further records are added, so the test relies on records
  // staying where they are.
  pf_episode &a = add_record("/x/a.mp3");
  pf_episode &a2 = add_record("/y/a.mp3");
  pf_episode &b = add_record("/z/b.mp3");
  pf_episode &b2 = add_record("/x/b.mp3");
  for (pf_episode *ep : {&a, &a2, &b, &b2}) ep_derive_urls(ep);
  EXPECT_STREQ(a.url, "U1");
  EXPECT_STREQ(a2.url, "U1");
  EXPECT_STREQ(a.guid, "/x/a.mp3");
  EXPECT_STREQ(b.url, "U3");
  // The entry "/z/b.mp3" names a full path, which neither this path nor its base name equals, so
  // the normal derivation applies.
  EXPECT_STREQ(b2.url, "B/b.mp3");
  // An override applies even over an explicit URL, on every derivation.
  copy_cut(a.url, "explicit");
  a.url_explicit = 1;
  ep_derive_urls(&a);
  EXPECT_STREQ(a.url, "U1");
}

TEST(Urls, QuoteOutOfMemoryLeavesUrlEmptyForNextTime) {
  ASSERT_EQ(feed_url_base("B", "/x"), 0);
  pf_episode &a = add_record("/x/a.mp3");
  // Makes sure that the message checked below comes from the derivation, whose only sign of
  // failure here is the error text.
  clear_err();
  pf_alloc_fail_at = 1;
  ep_derive_urls(&a);
  EXPECT_STREQ(feed_last_error(), "out of memory");
  EXPECT_STREQ(a.url, "");
  EXPECT_STREQ(a.guid, "/x/a.mp3");
  // An empty URL without the explicit flag counts as not yet derived, so a second call with memory
  // available completes the record.
  ep_derive_urls(&a);
  EXPECT_STREQ(a.url, "B/a.mp3");
}

// ---------------------------------------------------------------------------
// Dates and durations.

TEST(Dates, Format) {
  struct Case {
    std::int64_t t;
    const char *want;
  };
  // The year is neither padded nor limited to four digits: 999 prints as three and 10000 as five.
  // Times before 1970 work as well.
  const Case cases[] = {{0, "Thu, 01 Jan 1970 00:00:00 GMT"},
                        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
                        {1700000000, "Tue, 14 Nov 2023 22:13:20 GMT"},
                        {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
                        {1798103107, "Thu, 24 Dec 2026 09:05:07 GMT"},
                        {-30610224000, "Wed, 01 Jan 1000 00:00:00 GMT"},
                        {-30610224001, "Tue, 31 Dec 999 23:59:59 GMT"},
                        {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
                        {253402300800, "Sat, 01 Jan 10000 00:00:00 GMT"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want);
    char out[PF_DATE_CAP];
    fmt_rfc1123(c.t, out);
    EXPECT_STREQ(out, c.want);
  }
  // Starts with text so that the check can tell an emptied buffer from an untouched one. INT64_MAX
  // seconds lies some 292 billion years ahead, a year no int can hold.
  char out[PF_DATE_CAP] = "x";
  fmt_rfc1123(INT64_MAX, out);
  EXPECT_STREQ(out, "");
}

TEST(Dates, Parse) {
  struct Case {
    const char *text;
    int rc;
    std::int64_t t;
  };
  // Text before the first digit and after the time is ignored, so "+0200" shifts nothing. Missing
  // time parts count as zero: "14 Nov 2023 22" is 1699920000 + 22 * 3600 = 1699999200. Results
  // before 1970 are refused, which also rejects "01 Jan 70", read as the year 70. Numbers too
  // large for an int fail.
  const Case cases[] = {
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0, 0},
      {"01 Jan 1970 00:00:00 GMT", 0, 0},
      {"Tue, 14 Nov 2023 22:13:20 +0200", 0, 1700000000},
      {"14 Nov 2023", 0, 1699920000},
      {"14 Nov 2023 22", 0, 1699999200},
      {"14 Nov 2023 22:13", 0, 1699999980},
      {"14 AUGUST 2023", 0, 1691971200},
      {"14 November 2023", -1, 0},  // the 7-character token leaves "r" where the year belongs
      {"14 nov, 2023", 0, 1699920000},
      {"Mon 14Nov 2023", 0, 1699920000},
      {"31 Apr 2023", 0, 1682899200},  // carried into 1 May
      {"14 No 2023", -1, 0},
      {"14 N 2023", -1, 0},
      {"14 Foo 2023", -1, 0},
      {"31 Dec 1969 23:59:59", -1, 0},
      {"01 Jan 70", -1, 0},
      {"14 Nov", -1, 0},
      {"no digits here", -1, 0},
      {"", -1, 0},
      {"2147483648 Jan 2020", -1, 0},
      {"1 Jan 99999999999", -1, 0},
      {"1 Jan 2020 99999999999:00", -1, 0},
      {"2147483647 Jan 1970", 0, 2147483646LL * 86400},
      {"14 Nov 2023 22 :13", 0, 1699999200},  // the colon must follow the number
      {"14 Nov 2023 22: 13", 0, 1699999980},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // A value no case expects, so that a success which forgot to store its result would fail, even
    // where the right answer is 0.
    std::int64_t t = -12345;
    EXPECT_EQ(parse_http_date(c.text, &t), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(t, c.t);
    }
  }
  std::int64_t t = 0;
  EXPECT_EQ(parse_http_date(nullptr, &t), -1);
}

// Every text whose numbers fit an int reads as the C library's scanner reads it.
TEST(Dates, ParseAgreesWithTheScanPattern) {
  const char *texts[] = {"Sun, 06 Nov 1994 08:49:37 GMT", "6 Nov 1994 8:49", "x 6 nov 1994 08:49:37:99",
                         "06-Nov-1994 08:49:37", "6 Nov\t1994\n08:49:37", "12 Jul 2026 25:61:61", "0 Mar 2000",
                         "-5 Jan 2000", "1 Janvier 2001 1:2:3", "5 Dec 2040 +1:+2:-3", "31 Dec 9999 23:59:59",
                         "7 Feb 1970 1:2x", "3 mAY 2001 10:00:00", "3 Ma\xfd 2001", "3 M@y 2001", "3 Ma 2001",
                         "3 SEPTEMBER 2001",
                         // The writer's own layout, and texts a byte away from it.
                         "Mon, 01 Jun 2026 10:00:00 GMT", "Mon, 01 Jun 2026 10:00:001 GMT", "Mon, 01 Jun 2026 10:00:00",
                         "Mon, 01 Jun 2026 10:00:0", "Mon,\t01 Jun 2026 10:00:00 GMT", "Mon, 01\tJun 2026 10:00:00 GMT",
                         "Mon, 01 J\tn 2026 10:00:00 GMT", "Mon, 1  Jun 2026 10:00:00 GMT",
                         "Mo1, 01 Jun 2026 10:00:00 GMT", "Mon, 01 Jun 0999 10:00:00 GMT",
                         "Mon, 31 Feb 2026 23:59:60GMT", "Mon, 00 Jun 2026 00:00:00 GMT",
                         "Mon, 01 Ju\xfd 2026 10:00:00 GMT", "Mon, 01 Jun 2026 10-00:00 GMT",
                         "Mon, 01 Jun 2026 10:00 00 GMT"};
  for (const char *text : texts) {
    SCOPED_TRACE(text);
    // Starting at the first digit drops any sign before it, so "-5 Jan 2000" is read as day 5.
    const char *p = text;
    while (*p && (*p < '0' || *p > '9')) ++p;
    int d = 0, y = 0, h = 0, mi = 0, se = 0;
    char mon[8] = "";
    // The width of 7 fills mon with its terminator, and n tells how many fields were read.
    // "06-Nov-1994" gives day 6, month "-Nov-19" and year 94, and then fails because no month
    // starts with "-No".
    const int n = std::sscanf(p, "%d %7s %d %d:%d:%d", &d, mon, &y, &h, &mi, &se);
    std::int64_t want = -1;
    int want_rc = -1;
    for (int m = 0; n >= 3 && m < 12; ++m) {
      // Only the first three letters count, in either case, so "Janvier" passes as January.
      if (std::strlen(mon) >= 3 && strncasecmp(mon, PF_MON[m], 3) == 0) {
        std::tm tm = {};
        tm.tm_mday = d;
        tm.tm_mon = m;
        tm.tm_year = y - 1900;
        tm.tm_hour = n > 3 ? h : 0;
        tm.tm_min = n > 4 ? mi : 0;
        tm.tm_sec = n > 5 ? se : 0;
        // timegm carries fields that are out of range: 25:61:61 on 12 July becomes 02:02:01 on the
        // 13th, and day 0 of March 2000 is 29 February.
        want = timegm(&tm);
        // A negative time is refused, which covers both dates before 1970 and the -1 that timegm
        // returns on failure.
        want_rc = want >= 0 ? 0 : -1;
        break;
      }
    }
    std::int64_t got = -1;
    EXPECT_EQ(parse_http_date(text, &got), want_rc);
    if (want_rc == 0) {
      EXPECT_EQ(got, want);
    }
  }
}

// Every day of the month of leap and common years, centuries included, at
// the edges of the day, read as timegm reads them.
TEST(Dates, ParseAgreesWithTimegmOnEveryDay) {
  // 2000 and 2400 are leap years while 2100 is not, so both sides of the century rule are covered.
  for (int year : {1970, 1971, 1972, 1999, 2000, 2023, 2024, 2100, 2400, 9999}) {
    for (int m = 0; m < 12; ++m) {
      // Runs to 31 in short months too, where the surplus carries over: 30 Feb 2023 is 2 March.
      for (int d = 1; d <= 31; ++d) {
        // The last entry has 60 seconds and must come out as midnight of the following day.
        const int times[][3] = {{0, 0, 0}, {12, 34, 56}, {23, 59, 60}};
        for (const auto &t : times) {
          char text[64];
          std::snprintf(text, sizeof text, "Mon, %02d %s %d %02d:%02d:%02d GMT", d, PF_MON[m], year, t[0], t[1], t[2]);
          std::tm tm = {};
          tm.tm_mday = d, tm.tm_mon = m, tm.tm_year = year - 1900;
          tm.tm_hour = t[0], tm.tm_min = t[1], tm.tm_sec = t[2];
          std::int64_t got = -1;
          // ASSERT ends the test at the first mismatch; one wrong rule could otherwise fail
          // thousands of combinations.
          ASSERT_EQ(parse_http_date(text, &got), 0) << text;
          ASSERT_EQ(got, static_cast<std::int64_t>(timegm(&tm))) << text;
        }
      }
    }
  }
}

TEST(Dates, Duration) {
  struct Case {
    std::int64_t s;
    const char *want;
  };
  // Hours appear only when positive, and the part after them is then padded to two digits: 3725 is
  // 3600 + 2 * 60 + 5, hence "1:02:05". Division truncates toward zero, so minutes and seconds
  // each carry the sign: -65 gives -1 and -5. At -3600 both are zero and the negative hour is not
  // shown.
  const Case cases[] = {{0, "0:00"},
                        {59, "0:59"},
                        {60, "1:00"},
                        {3599, "59:59"},
                        {3600, "1:00:00"},
                        {90000, "25:00:00"},
                        {3725, "1:02:05"},
                        {-65, "-1:-5"},
                        {-3600, "0:00"},
                        {-59, "0:-59"},
                        {INT64_MAX, "2562047788015215:30:07"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want);
    char out[PF_DURATION_CAP];
    fmt_duration_local(c.s, out);
    EXPECT_STREQ(out, c.want);
  }
}

// The option function: known names and values switch, the rest fail with a
// message naming what was wrong, and a reset returns to the default.
TEST(Options, NamesAndValues) {
  struct Case {
    const char *name, *value;
    int rc;
    const char *err;
  };
  const Case cases[] = {
      {"profile", "podcast", 0, ""},
      {"profile", "plain", 0, ""},
      {"profile", "rich", -1, "feed_option_set: unknown value 'rich' for 'profile'"},
      {"Profile", "plain", -1, "feed_option_set: unknown option 'Profile'"},
      {nullptr, "plain", -1, "feed_option_set: NULL args"},
      {"profile", nullptr, -1, "feed_option_set: NULL args"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    // Leaves a stale message before each case, so that a success has to clear it and a failure has
    // to replace it.
    set_err("older");
    EXPECT_EQ(feed_option_set(c.name, c.value), c.rc);
    EXPECT_STREQ(feed_last_error(), c.err);
  }
  // The last successful case in the loop chose "plain", so the other profile is set again;
  // otherwise the reset would have nothing to undo.
  ASSERT_EQ(feed_option_set("profile", "podcast"), 0);
  EXPECT_TRUE(podcast_profile());
  state_reset();
  EXPECT_FALSE(podcast_profile());
}
