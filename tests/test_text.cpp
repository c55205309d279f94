// Text helpers: UTF-8 repair and cuts, and the JSON escaper's repair.
#include <gtest/gtest.h>

#include <string>

#include "internal.h"
#include "xml_escape.h"

namespace {

const std::string R = "\xef\xbf\xbd";  // U+FFFD

std::string repaired(const std::string &in) {
  std::string out(in.size() * PF_REPAIR_MAX + 16, '\0');
  out.resize(xml_repair_to(out.data(), in.data(), in.size()));
  return out;
}

}  // namespace

// One U+FFFD for each maximal ill-formed subpart, as the Unicode standard
// recommends; well-formed text that XML allows stays byte for byte.
TEST(Text, XmlRepair) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain \t\n\r text", "plain \t\n\r text"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5"},
      {"\x7f\xc2\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd\xf4\x8f\xbf\xbf",
       "\x7f\xc2\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd\xf4\x8f\xbf\xbf"},
      {"Caf\xe9.mp3", "Caf" + R + ".mp3"},  // Latin-1
      {"a\x01"
       "b\x1f"
       "c\x0b",
       "a" + R + "b" + R + "c" + R},        // controls XML forbids
      {"\xef\xbf\xbe\xef\xbf\xbf", R + R},  // U+FFFE, U+FFFF
      {"\xc0\xaf", R + R},                  // overlong: C0 is never a lead
      {"\xe0\x80\xaf", R + R + R},          // overlong three-byte form
      {"\xed\xa0\x80", R + R + R},          // a surrogate
      {"\xf4\x90\x80\x80", R + R + R + R},  // beyond U+10FFFF
      {"\xe2\x82", R},                      // cut short: one subpart
      {"\xf0\x9f\x8e"
       "x",
       R + "x"},
      {"\x80\xbf", R + R},  // lone continuation bytes
      {"\xe2\x82\xc3\xa9", R + "\xc3\xa9"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(repaired(c.in), c.want);
    EXPECT_EQ(xml_text_ok(c.in.data(), c.in.size()), c.in == c.want);
  }
}

TEST(Text, CutsNeverSplitACharacter) {
  struct Case {
    std::string in;
    std::size_t max, want;
  };
  const Case cases[] = {
      {"abcdef", 4, 4},
      {"ab\xc3\xa9", 3, 2},  // the two-byte character would be split
      {"ab\xc3\xa9", 4, 4},  // it fits whole
      {"a\xe2\x82\xac"
       "b",
       3, 1},                       // three-byte character, cut after its second byte
      {"a\xf0\x9f\x8e\xb5", 4, 1},  // four-byte character, cut after its third byte
      {"a\xf0\x9f\x8e\xb5", 5, 5},
      {"ab\xff\xfe", 3, 3},  // not UTF-8: cut by byte
      {"ab\xe2\x82"
       "c",
       3, 3},  // a broken sequence is cut by byte
      {"abc", 10, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in) + " at " + std::to_string(c.max));
    EXPECT_EQ(utf8_cut_len(c.in.c_str(), c.max), c.want);
  }
  // 600 two-byte characters in a 1024-byte field keep 511 of them whole.
  std::string e;
  for (int i = 0; i < 600; ++i) e += "\xc3\xa9";
  char field[1024];
  copy_cut(field, e.c_str());
  EXPECT_EQ(std::strlen(field), 1022u);
  char small[8] = "";
  EXPECT_EQ(append_cut(small, sizeof small, 0, "abcdef\xc3\xa9"), 6u);
  EXPECT_STREQ(small, "abcdef");
}

TEST(Text, JsonEscapeRepairsAndNeverSplits) {
  char out[64];
  json_escape_to(out, sizeof out, "q\"\\\n\x01\xe9\xc3\xa9");
  EXPECT_EQ(std::string(out), "q\\\"\\\\\\n\\u0001" + R + "\xc3\xa9");
  // A character or escape that does not fit is left out whole.
  char tight[4];
  EXPECT_EQ(json_escape_to(tight, sizeof tight, "a\xe2\x82\xac"), 1u);
  EXPECT_EQ(json_escape_to(tight, sizeof tight, "ab\x01"), 2u);
}

// The search finds what std::string::find finds, at every length and
// alignment, with matches on both sides of each 16-byte step and at the end.
TEST(Text, FindTextFindsTheFirstMatch) {
  std::uint32_t seed = 12345;
  const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  const char alphabet[] = "<a\"b";
  for (int round = 0; round < 20000; ++round) {
    std::string text(next() % 70, ' ');
    for (char &c : text) c = alphabet[next() % 4];
    std::string what(1 + next() % 5, ' ');
    for (char &c : what) c = alphabet[next() % 4];
    const std::size_t want = text.find(what);
    const char *got = find_text(text.data(), text.size(), what.c_str());
    ASSERT_EQ(got ? static_cast<std::size_t>(got - text.data()) : std::string::npos, want)
        << "text '" << text << "' what '" << what << "'";
  }
  const std::string doc = std::string(40, 'x') + "</item>";
  EXPECT_EQ(find_text(doc.data(), doc.size(), "</item>"), doc.data() + 40);  // ends the text
  EXPECT_EQ(find_text(doc.data(), doc.size() - 1, "</item>"), nullptr);      // cut by one byte
  EXPECT_EQ(find_text(doc.data(), 3, "xxxx"), nullptr);                      // longer than the text
}
