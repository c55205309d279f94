// feed_diff of arbitrary feed text against a small fixed episode table:
// a summary that parses, whose counts are those of a plain model (searches
// of each item's text, a left-to-right entity decoder, a nested comparison),
// or the empty text with a message.
#include <podcastfeed.h>
#include <yyjson.h>

#include <cstring>
#include <string>
#include <vector>

#include "common.h"
#include "internal.h"
#include "lifecycle.h"

namespace {
void fill_table() {
  // The three episodes differ on purpose: markup characters in a title, a GUID set by hand, and a
  // file name with a space, a non-ASCII title and no date.
  feed_url_base("https://media.example.org/pod", "/srv/pod");
  const char *const eps[] = {
      R"({"file":"/srv/pod/a.mp3","title":"Rain & <Thunder>","pubDate":"Mon, 01 Jun 2026 10:00:00 GMT"})",
      R"({"file":"/srv/pod/b.mp3","title":"B","pubDate":"Tue, 02 Jun 2026 10:00:00 GMT"})",
      R"({"file":"/srv/pod/c d.mp3","title":"Caf\u00e9"})",
  };
  for (const char *e : eps) feed_episode_add(e);
  feed_episode_set(1, "guid", "guid-b");
}

using std::string;

// One pass that never rescans its output: "&amp;lt;" becomes "&lt;", not "<". Whatever is not one
// of the five entities, such as "&#38;" or a lone "&", is copied byte by byte.
string decoded(const string &v) {
  static const char *const ents[][2] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}};
  string out;
  for (std::size_t i = 0; i < v.size();) {
    bool hit = false;
    for (const auto &e : ents)
      if (v.compare(i, std::strlen(e[0]), e[0]) == 0) {
        out += e[1];
        i += std::strlen(e[0]);
        hit = true;
        break;
      }
    if (!hit) out += v[i++];
  }
  return out;
}

struct model_item {
  string guid, title, pubdate, url;
};

// The element's text after `tag` in the item [item, end), up to the next
// '<' (the one at end counts).
string element(const string &s, std::size_t item, std::size_t end, const string &tag) {
  // The search is confined to the item, so a tag in a later item is not taken. The offset found is
  // relative: with item at 10 and "<title>" 6 bytes in, the value starts at 10 + 6 + 7 = 23. A
  // missing element and an empty one both give "".
  const std::size_t at = s.substr(item, end - item).find(tag);
  if (at == string::npos) return "";
  const std::size_t v = item + at + tag.size();
  const std::size_t lt = s.find('<', v);
  return lt == string::npos || lt > end ? "" : decoded(s.substr(v, lt - v));
}

std::vector<model_item> model_items(const string &s) {
  std::vector<model_item> out;
  for (std::size_t pos = 0;;) {
    const std::size_t item = s.find("<item>", pos);
    if (item == string::npos) break;
    // An item ends at the first "</item>", so a second "<item>" before it is part of the same
    // body. An item without an end stops the walk and is not counted.
    const std::size_t end = s.find("</item>", item);
    if (end == string::npos) break;
    model_item it{element(s, item, end, "<guid isPermaLink=\"false\">"), element(s, item, end, "<title>"),
                  element(s, item, end, "<pubDate>"), ""};
    const string body = s.substr(item, end - item);
    const std::size_t enc = body.find("<enclosure ");
    const std::size_t url = enc == string::npos ? string::npos : body.find("url=\"", enc);
    if (url != string::npos) {
      const std::size_t quote = body.find('"', url + 5);
      if (quote != string::npos) it.url = decoded(body.substr(url + 5, quote - url - 5));
    }
    out.push_back(it);
    pos = end;
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // The table is rebuilt for each input, so no result depends on the inputs before it.
  state_reset();
  fill_table();
  const std::string path = scratch() + "/published.xml";
  put_file(path, data, size);
  const std::string out = feed_diff(path.c_str());
  if (out.empty()) {
    check(std::strncmp(feed_last_error(), "feed_diff: ", 11) == 0, "a failed diff says why", feed_last_error());
    return 0;
  }
  check(json_object(out), "the summary is a JSON object", out);
  yyjson_doc *doc = yyjson_read(out.data(), out.size(), 0);
  yyjson_val *o = yyjson_doc_get_root(doc);
  const auto n = [&](const char *k) { return yyjson_get_sint(yyjson_obj_get(o, k)); };
  check(n("added") + n("changed") + n("unchanged") == 3, "every episode is counted once", out);
  // An item needs at least "<item></item>", 13 bytes, so 26 bytes hold at most two and the bound
  // there is 3.
  check(n("removed") >= 0 && n("removed") <= static_cast<std::int64_t>(size / 13 + 1), "removed items are items", out);
  // The model: the table's texts are well-formed, so they are compared as
  // they stand.
  const std::vector<model_item> items = model_items(string(reinterpret_cast<const char *>(data), size));
  std::vector<bool> kept(items.size(), false);
  std::int64_t added = 0, changed = 0, unchanged = 0, removed = 0;
  for (int i = 0; i < feed_episode_count(); ++i) {
    // An episode with an empty GUID matches no item and counts as added. Otherwise the first item
    // with its GUID decides, and later duplicates are not compared.
    const string guid = feed_episode_field(i, "guid");
    std::size_t j = 0;
    while (j < items.size() && (guid.empty() || items[j].guid != guid)) ++j;
    if (j == items.size()) {
      ++added;
      continue;
    }
    kept[j] = true;
    const bool same = items[j].title == feed_episode_field(i, "title") &&
                      items[j].pubdate == feed_episode_field(i, "pubDate") &&
                      items[j].url == feed_episode_field(i, "url");
    ++(same ? unchanged : changed);
  }
  for (std::size_t j = 0; j < items.size(); ++j) {
    std::size_t first = 0;
    while (first < j && items[first].guid != items[j].guid) ++first;
    // Duplicates share the fate of the first item with their GUID: if two items carry "guid-b",
    // only the first is marked kept, yet neither is removed. Two items with a GUID the table lacks
    // count as two removed, and an item without a GUID is removed every time.
    if (items[j].guid.empty() || !kept[first]) ++removed;
  }
  check(n("added") == added && n("changed") == changed && n("unchanged") == unchanged && n("removed") == removed,
        "the counts of the plain model", out);
  // The lambda n reads from doc, so the free waits until the last count is compared.
  yyjson_doc_free(doc);
  return 0;
}
