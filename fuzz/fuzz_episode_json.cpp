// feed_episode_add on arbitrary text, then every field read back, the
// statistics, the feed and its report: JSON that parses and XML that is
// well-formed, whatever the text held.
#include <podcastfeed.h>

#include <string>

#include "common.h"
#include "internal.h"
#include "lifecycle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // The count check below expects exactly 0 or 1 episodes, which holds only from an empty table.
  state_reset();
  const std::string text(reinterpret_cast<const char *>(data), size);
  // Passed as a C string, so the text ends at its first zero byte.
  const int rc = feed_episode_add(text.c_str());
  check(rc == 0 || rc == -1, "add returns 0 or -1");
  check(feed_episode_count() == (rc == 0 ? 1 : 0), "an add makes one episode or none");
  check(rc == 0 || *feed_last_error() != '\0', "a failed add says why");
  static const char *const FIELDS[] = {"file",     "title",      "description", "image",   "author", "episode",
                                       "season",   "block",      "keywords",    "pubDate", "url",    "guid",
                                       "duration", "duration_s", "size",        "mime",    "codec",  "bitrate_kbps"};
  if (rc == 0)
    for (const char *f : FIELDS) check(feed_episode_field(0, f) != nullptr, "every field reads", f);
  // These checks run after a failed add too: an empty table must still give parsing statistics and
  // a well-formed feed with 0 items.
  check(json_object(feed_stats_json()), "statistics are a JSON object", feed_stats_json());
  const std::string doc = feed_generate();
  int items = -1;
  check(well_formed_xml(doc, items), "the feed is well-formed", doc);
  check(items == feed_episode_count(), "one item per episode", doc);
  // The result is ignored, since arbitrary episodes may well fail validation; only the form of the
  // report read next is tested.
  feed_validate();
  check(json_array(feed_validate_report_json()), "the report is a JSON array", feed_validate_report_json());
  return 0;
}
