// Safe publishing: before -o replaces a published feed, the new episodes are
// compared with it, and a feed that would lose most of its items is kept.
#include <podcastfeed.h>
#include <yyjson.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "files.h"
#include "json.h"
#include "scan.h"

namespace {

// The text of the first element `tag` of a document, or "".
std::string element(const std::string &doc, const std::string &tag) {
  const std::string open = "<" + tag + ">", close = "</" + tag + ">";
  const std::size_t a = doc.find(open);
  if (a == std::string::npos) return "";
  const std::size_t b = doc.find(close, a);
  return b == std::string::npos ? "" : doc.substr(a + open.size(), b - a - open.size());
}

std::size_t count_items(const std::string &doc) {
  std::size_t n = 0;
  for (std::size_t at = doc.find("<item>"); at != std::string::npos; at = doc.find("<item>", at + 6)) ++n;
  return n;
}

}  // namespace

int publish(const scan_options &o) {
  std::string old;
  const bool exists = read_regular(o.output, old).status == read_result::ok;
  if (exists && !old.empty()) {
    const std::size_t published = count_items(old);
    if (!o.force && published > 0) {
      const char *summary = feed_diff(o.output.c_str());
      if (!*summary) return library_failure();
      doc_ptr d = parse_json(summary);
      const long long removed = json_int(root_of(d), "removed");
      const bool emptied = feed_episode_count() == 0;
      if (emptied || static_cast<std::size_t>(removed) * 2 > published) {
        if (emptied)
          std::fprintf(stderr,
                       "podcastfeed: refusing to replace %s: the new feed has no episodes and the published one has "
                       "%zu items (--force replaces it anyway)\n",
                       o.output.c_str(), published);
        else
          std::fprintf(stderr,
                       "podcastfeed: refusing to replace %s: the new feed would remove %lld of its %zu published "
                       "items (--force replaces it anyway)\n",
                       o.output.c_str(), removed, published);
        return EXIT_REFUSED;
      }
    }
    // Without a build date, a feed whose content is unchanged keeps its date.
    if (!o.have_build_date && !std::getenv("SOURCE_DATE_EPOCH")) {
      const std::string kept = element(old, "lastBuildDate");
      if (!kept.empty() && feed_channel_set("lastBuildDate", kept.c_str()) == 0 && old != feed_generate())
        feed_channel_set("lastBuildDate", "");  // the library's default: now
    }
    const char *doc = feed_generate();
    if (!*doc) return library_failure();
    if (old == doc) {
      print_summary(o);
      std::fprintf(stderr, "podcastfeed: %s is unchanged; left as it was\n", o.output.c_str());
      return EXIT_OK;
    }
  }
  if (!placeholders_allowed(o)) return EXIT_TROUBLE;
  if (feed_generate_to(o.output.c_str()) != 0) return library_failure();
  print_summary(o);
  std::fprintf(stderr, "podcastfeed: wrote %s\n", o.output.c_str());
  return EXIT_OK;
}
