// Episodes with arbitrary texts: generated, written, and compared with the
// file just written, which must count every episode unchanged. The document
// must be well-formed with one item per episode.
#include <podcastfeed.h>
#include <yyjson.h>

#include <cstring>
#include <string>
#include <vector>

#include "common.h"
#include "internal.h"
#include "lifecycle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  state_reset();
  feed_url_base("https://media.example.org/pod", "/srv/pod");
  // The input is cut at 0xFF bytes into texts: title, URL, GUID, date,
  // image and author of each episode in turn, at most 8 episodes.
  std::vector<std::string> texts(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFF) texts.emplace_back();
    else if (data[i] != 0 && texts.back().size() < 200) texts.back() += static_cast<char>(data[i]);
  }
  static const char *const KEYS[] = {"title", "url", "guid", "pubDate", "image", "author"};
  const int n = static_cast<int>(std::min<std::size_t>(8, (texts.size() + 5) / 6));
  for (int e = 0; e < n; ++e) {
    const std::string add = std::string("{\"file\":\"/nonexistent/pod/ep").append(std::to_string(e)).append(".mp3\"}");
    check(feed_episode_add(add.c_str()) == 0, "add", feed_last_error());
    for (int k = 0; k < 6; ++k) {
      const std::size_t t = static_cast<std::size_t>(e * 6 + k);
      std::string v = t < texts.size() ? texts[t] : "";
      if (k == 2) v.append("#").append(std::to_string(e));  // GUIDs stay distinct
      check(feed_episode_set(e, KEYS[k], v.c_str()) == 0, "set", feed_last_error());
    }
  }
  check(feed_channel_set("title", texts[0].c_str()) == 0, "channel title");
  const std::string doc = feed_generate();
  int items = -1;
  check(well_formed_xml(doc, items), "the feed is well-formed", doc);
  check(items == n, "one item per episode", doc);
  const std::string path = scratch() + "/roundtrip.xml";
  check(feed_generate_to(path.c_str()) == 0, "written", feed_last_error());
  const std::string out = feed_diff(path.c_str());
  yyjson_doc *d = yyjson_read(out.data(), out.size(), 0);
  yyjson_val *o = yyjson_doc_get_root(d);
  check(o && yyjson_get_sint(yyjson_obj_get(o, "unchanged")) == n && yyjson_get_sint(yyjson_obj_get(o, "added")) == 0 &&
            yyjson_get_sint(yyjson_obj_get(o, "changed")) == 0 && yyjson_get_sint(yyjson_obj_get(o, "removed")) == 0,
        "every episode unchanged", out + "\n" + doc);
  yyjson_doc_free(d);
  return 0;
}
