// The validator's two scans (one pass) on arbitrary text, with a count of
// items that the text can hold, against plain models of the same rules: a
// character loop for the tag balance and whole-text searches for the item
// tests.
#include <cstring>
#include <string>

#include "common.h"
#include "feed_check.h"
#include "internal.h"

namespace {

using std::string;

bool balance_model(const string &s, bool cdata) {
  int rss = 0, channel = 0, item = 0;
  std::size_t pos = 0;
  while ((pos = s.find('<', pos)) != string::npos) {
    const char next = pos + 1 < s.size() ? s[pos + 1] : '\0';
    if (next == '?' || next == '!') {
      const bool section = cdata && s.compare(pos, 9, "<![CDATA[") == 0;
      const string close = next == '?' ? "?>" : section ? "]]>" : "-->";
      const std::size_t end = s.find(close, pos);
      if (end == string::npos) return false;
      pos = end + close.size();
      continue;
    }
    if (pos + 1 == s.size()) return false;
    std::size_t q = pos + 1;
    for (char quote = 0; q < s.size(); ++q) {
      const char c = s[q];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (q >= s.size()) return false;
    const bool closing = next == '/';
    const std::size_t start = pos + (closing ? 2 : 1);
    if (q <= start) return false;
    string t = s.substr(start, q - start).substr(0, 255);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    if (!t.empty()) {
      const std::size_t blank = t.find(' ');
      const bool self_closing = (blank != string::npos && blank + 1 < t.size() && t[blank + 1] == '/') ||
                                t.back() == '/';
      string name = t.substr(0, blank);
      if (!name.empty() && name.back() == '/') name.pop_back();
      const std::size_t colon = name.find(':');
      if (colon != string::npos) name = name.substr(colon + 1);
      int *counter = name == "rss" ? &rss : name == "channel" ? &channel : name == "item" ? &item : nullptr;
      if (counter) {
        if (closing) {
          if (--*counter < 0) return false;
        } else if (!self_closing) {
          ++*counter;
        }
      }
    }
    pos = q + 1;
  }
  return rss == 0 && channel == 0 && item == 0;
}

// The end of the item opened at `open`, its CDATA sections blanked in m
// when `cdata` is set; npos when it has no end.
std::size_t item_end(string &m, std::size_t open, bool cdata) {
  for (std::size_t at = open + 6;;) {
    const std::size_t close = m.find("</item>", at);
    const std::size_t section = cdata ? m.find("<![CDATA[", at) : string::npos;
    if (section == string::npos || (close != string::npos && close < section)) return close;
    const std::size_t end = m.find("]]>", section);
    const std::size_t stop = end == string::npos ? m.size() : end + 3;
    m.replace(section, stop - section, stop - section, '\0');  // a byte no searched text holds
    at = stop;
  }
}

item_flags items_model(const string &text, int episodes, bool cdata) {
  item_flags f;
  string s = text;
  for (std::size_t pos = 0;;) {
    const std::size_t open = s.find("<item>", pos);
    if (open == string::npos) break;
    ++f.items;
    const std::size_t close = item_end(s, open, cdata);
    if (close == string::npos) {
      f.enclosure = false;
      break;
    }
    // Tags are found outside CDATA sections (`it`); attribute and element
    // values are read from the text as it is (`raw`), as the scan reads them.
    const string it = s.substr(open, close - open), raw = text.substr(open, close - open);
    if (it.find("<enclosure ") == string::npos) {
      f.enclosure = false;
    } else {
      const std::size_t length = raw.find("length=\"");
      if (length == string::npos || text[open + length + 8] == '"') f.length = false;
      const std::size_t type = raw.find("type=\"");
      if (type == string::npos) {
        f.type = false;
      } else {
        const string v = raw.substr(type + 6);
        if (v.substr(0, v.find('"')).find('/') == string::npos) f.type = false;
      }
    }
    if (it.find("<guid isPermaLink=\"false\">") == string::npos) f.guid = false;
    if (it.find("<pubDate>") == string::npos) f.pubdate = false;
    const std::size_t dur = it.find("<itunes:duration>");
    if (dur == string::npos) {
      f.duration = false;
    } else {
      const string v = raw.substr(dur + 17);
      const std::size_t lt = v.find('<');
      if (lt == string::npos || lt <= 1 || v.substr(1, lt - 1).find(':') == string::npos) f.duration = false;
    }
    pos = close;
  }
  if (episodes != 0 && f.items != episodes) f.enclosure = false;
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  const string s(text, size);
  // Both scans run in one pass, as the validator runs them.
  const int episodes = static_cast<int>(size % 5);
  const bool cdata = size / 5 % 2 == 1;  // the podcast profile's documents
  const doc_scans scans = scan_document(text, size, episodes, cdata);
  check(scans.balanced == balance_model(s, cdata), "tag balance as the character loop finds it");
  const item_flags f = scans.items, m = items_model(s, episodes, cdata);
  check(f.items == m.items && f.enclosure == m.enclosure && f.length == m.length && f.type == m.type &&
            f.guid == m.guid && f.pubdate == m.pubdate && f.duration == m.duration,
        "item tests as whole-text searches find them");
  return 0;
}
