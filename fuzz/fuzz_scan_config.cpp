// feed_episode_scan of a small fixed folder with arbitrary configuration
// text: a result of 0 or -1 with a message, and then a feed that is
// well-formed with one item per episode.
#include <podcastfeed.h>
#include <sys/stat.h>
#include <yyjson.h>

#include <cstring>
#include <string>

#include "common.h"
#include "internal.h"
#include "lifecycle.h"

namespace {
const std::string &folder() {
  static const std::string dir = [] {
    const std::string d = scratch() + "/show";
    mkdir(d.c_str(), 0755);
    static const unsigned char frame[4] = {0xFF, 0xFB, 0x90, 0x44};
    std::string mp3;
    for (int i = 0; i < 40; ++i) mp3 += std::string(reinterpret_cast<const char *>(frame), 4) + std::string(413, '\0');
    put_file(d + "/Artist - Song (Official Audio).mp3", mp3.data(), mp3.size());
    put_file(d + "/b.mp4", "", 0);
    put_file(d + "/b.json", "{\"thumbnail\":\"t.jpg\",\"author\":\"A\"}", 35);
    return d;
  }();
  return dir;
}

// A configuration that names a probe cache would let the fuzzer write files
// anywhere; such inputs are passed over.
bool names_a_cache(const std::string &text) {
  yyjson_doc *doc = yyjson_read(text.data(), text.size(), 0);
  bool found = false;
  yyjson_val *key;
  yyjson_obj_iter it = yyjson_obj_iter_with(doc ? yyjson_doc_get_root(doc) : nullptr);
  while ((key = yyjson_obj_iter_next(&it))) found = found || yyjson_equals_str(key, "probe_cache");
  yyjson_doc_free(doc);
  return found;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  if (names_a_cache(text)) return 0;
  state_reset();
  const int rc = feed_episode_scan(folder().c_str(), text.c_str());
  check(rc == 0 || (rc == -1 && std::strncmp(feed_last_error(), "feed_episode_scan: ", 19) == 0),
        "a scan succeeds or says why", feed_last_error());
  if (rc != 0) return 0;
  check(feed_episode_count() == 2, "both media files are episodes");
  check(json_object(feed_channel_json()), "the channel is a JSON object", feed_channel_json());
  check(json_object(feed_stats_json()), "statistics are a JSON object", feed_stats_json());
  const std::string doc = feed_generate();
  int items = -1;
  check(well_formed_xml(doc, items) && items == 2, "the feed is well-formed, with both items", doc);
  return 0;
}
