// The rule report, run once, and the one-line summary of a scan.
#include <podcastfeed.h>
#include <yyjson.h>

#include <cstdio>
#include <string>

#include "checks.h"
#include "json.h"
#include "scan.h"
#include "warn.h"

rule_report check_rules() {
  rule_report r;
  r.json = feed_validate_report_json();
  // The rows point into this document, so they are usable only while `doc` lives.
  r.doc = parse_json(r.json.c_str());
  r.rows = root_of(r.doc);
  // yyjson takes null here and counts 0, so a report that does not parse ends with no rules and
  // `generated` false: outcome() is then -1, not 0 for 0 of 0 passed.
  r.total = yyjson_arr_size(r.rows);
  for (std::size_t i = 0; i < r.total; ++i)
    if (yyjson_get_bool(yyjson_obj_get(yyjson_arr_get(r.rows, i), "ok"))) ++r.passed;
  // The first rule is the generation itself; the others follow only when it passed.
  yyjson_val *first = yyjson_arr_get(r.rows, 0);
  r.generated = json_str(first, "rule") == "xml_generated" && yyjson_get_bool(yyjson_obj_get(first, "ok"));
  return r;
}

summary_facts read_summary_facts() {
  summary_facts f;
  doc_ptr stats = parse_json(feed_stats_json());
  yyjson_val *root = root_of(stats);
  f.episodes = json_int(root, "episodes");
  f.total_bytes = json_int(root, "total_bytes");
  f.feed_type = json_str(root, "feed_type");
  // Runs all the rules; only the two counts outlive the report.
  const rule_report rules = check_rules();
  f.passed = rules.passed;
  f.rules = rules.total;
  return f;
}

void print_summary(const scan_options &o, const summary_facts &f) {
  // Taken before the checks are counted, so a warning raised during that count would not be
  // included.
  const std::size_t warned = warning_count();
  const std::string warnings = warned == 0 ? "" : ", " + std::to_string(warned) + " warning" + (warned == 1 ? "" : "s");
  const check_counts checks = directory_check_counts(o);
  // Each optional part brings its own leading separator, as the format puts none between them: one
  // warning adds ", 1 warning", none adds nothing.
  const std::string listed = checks.errors + checks.warnings == 0 ? "" : "; validate --strict lists them";
  std::fprintf(stderr, "podcastfeed: %lld episode%s, %s, %s feed, %zu/%zu rules passed (%s%s)%s%s\n", f.episodes,
               f.episodes == 1 ? "" : "s", human_size(f.total_bytes).c_str(), f.feed_type.c_str(), f.passed, f.rules,
               checks_text(checks).c_str(), listed.c_str(), left_out_text(o.folder, o.found).c_str(), warnings.c_str());
}

// Reads the stats and runs the rules anew at each call; a caller that already has the facts avoids
// that with the other overload.
void print_summary(const scan_options &o) { print_summary(o, read_summary_facts()); }
