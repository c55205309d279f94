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
// The same in two steps: what the library says of the feed (its stats and
// rules), and later the line made of it with the checks' counts.
struct summary_facts {
  long long episodes = 0, total_bytes = 0;
  std::string feed_type;
  std::size_t passed = 0, rules = 0;
};
summary_facts read_summary_facts();
void print_summary(const scan_options &o, const summary_facts &f);

// Before a feed is written to a file: true when there is a public URL for
// it; otherwise says which option and member give one, and false.
bool require_public_url(const scan_options &o);

// Warnings on the public URL: none given (the placeholder is used), a
// reserved example domain, a local root that no base URL goes with.
void url_warnings(const scan_options &o);

// Whether the feed may be written where o.output says: says what in the
// loaded feed carries the library's placeholder host (the base URL, the
// channel artwork, an episode's image or URL), each with its fix, as a refusal unless --force (then as a warning), or
// as a warning when the feed goes to standard output.
bool placeholders_allowed(const scan_options &o);

// Says that the file at `path` is kept, and why, with --force as the way
// past; the exit code of the refusal.
int refuse_replace(const std::string &path, const std::string &why);

// Writes the feed to o.output, guarding the published one; an exit code.
int publish(const scan_options &o);

// Compares the loaded episodes with the published feed file `path` and
// prints what changed (as JSON with o.json); an exit code.
int diff_published(const scan_options &o, const std::string &path);

// The show's GUID that the podcast namespace derives from a feed URL: the
// version 5 UUID, under the namespace's own UUID, of the URL without its
// http(s) scheme and trailing '/'. Lower-case text; "" if it cannot be made.
std::string podcast_guid_of(const std::string &feed_url);

// Sets the channel's feed_url, when podcast.json gives none, to the public
// URL of the -o file if it lies in the published folder, and its
// podcast_guid, when podcast.json gives none, to the one derived from the
// feed URL (none without a public URL). false on a library failure.
bool apply_feed_identity(const scan_options &o);
