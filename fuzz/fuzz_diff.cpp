// feed_diff of arbitrary feed text against a small fixed episode table:
// a summary that parses, whose counts account for every episode, or the
// empty text with a message.
#include <podcastfeed.h>
#include <yyjson.h>

#include <cstring>
#include <string>

#include "common.h"
#include "internal.h"

namespace {
void fill_table() {
  feed_url_base("https://media.example.org/pod", "/srv/pod");
  const char *const eps[] = {
      R"({"file":"/srv/pod/a.mp3","title":"Rain & <Thunder>","pubDate":"Mon, 01 Jun 2026 10:00:00 GMT"})",
      R"({"file":"/srv/pod/b.mp3","title":"B","pubDate":"Tue, 02 Jun 2026 10:00:00 GMT"})",
      R"({"file":"/srv/pod/c d.mp3","title":"Caf\u00e9"})",
  };
  for (const char *e : eps) feed_episode_add(e);
  feed_episode_set(1, "guid", "guid-b");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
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
  check(n("removed") >= 0 && n("removed") <= static_cast<std::int64_t>(size / 13 + 1), "removed items are items", out);
  yyjson_doc_free(doc);
  return 0;
}
