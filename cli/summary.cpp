// The one-line summary of a scan.
#include <podcastfeed.h>
#include <yyjson.h>

#include <cstdio>
#include <string>

#include "json.h"
#include "scan.h"

namespace {

constexpr int RULE_COUNT = 21;

// The rules that pass, out of 21.
int rules_passed() {
  feed_validate();
  doc_ptr doc = parse_json(feed_validate_report_json());
  int ok = 0;
  yyjson_val *arr = root_of(doc);
  for (std::size_t i = 0; arr && i < yyjson_arr_size(arr); ++i)
    ok += yyjson_get_bool(yyjson_obj_get(yyjson_arr_get(arr, i), "ok")) ? 1 : 0;
  return ok;
}

}  // namespace

void print_summary(const scan_options &o) {
  doc_ptr stats = parse_json(feed_stats_json());
  yyjson_val *root = root_of(stats);
  const long long episodes = json_int(root, "episodes");
  std::string hidden;
  if (o.found.hidden > 0)
    hidden = ", " + std::to_string(o.found.hidden) + " hidden file" + (o.found.hidden == 1 ? "" : "s") +
             " left out (--keep-hidden keeps them)";
  std::fprintf(stderr, "podcastfeed: %lld episode%s, %s, %s feed, %d/%d rules passed%s\n", episodes,
               episodes == 1 ? "" : "s", human_size(json_int(root, "total_bytes")).c_str(),
               json_str(root, "feed_type").c_str(), rules_passed(), RULE_COUNT, hidden.c_str());
}
