// What the commands that scan a folder share beyond their options: the rule
// report, the summary line and safe publishing.
#pragma once

#include <cstddef>
#include <string>

#include "json.h"
#include "options.h"

// The validator's report from one run of the rules (the library's report
// runs them itself, so nothing else runs them again).
struct rule_report {
  std::string json;            // the library's text of it
  doc_ptr doc;                 // the same, parsed
  yyjson_val *rows = nullptr;  // its array of {"rule","ok","detail"}
  std::size_t total = 0, passed = 0;
  bool generated = false;  // false when the feed could not be generated

  // As feed_validate returns it: 0 when every rule passed, 1 when one
  // failed, -1 when the feed could not be generated.
  int outcome() const { return !generated ? -1 : passed == total ? 0 : 1; }
};
// Runs the rules on the loaded feed: one call of the library's report.
rule_report check_rules();

// The one-line summary of the loaded feed on standard error: episodes, total
// size, feed type, rules passed, hidden files left out.
void print_summary(const scan_options &o);

// Writes the feed to o.output, guarding the published one; an exit code.
int publish(const scan_options &o);

// Compares the loaded episodes with the published feed file `path` and
// prints what changed (as JSON with o.json); an exit code.
int diff_published(const scan_options &o, const std::string &path);
