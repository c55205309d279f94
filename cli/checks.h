// The directory checks: what passes the library's 21 rules but podcast
// directories reject (an error) or podcast apps mishandle (a warning), each
// finding with an id and the member or file it concerns. They read the loaded
// feed state through the public functions and never change it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"

enum class severity { error, warning };

// The fields of one episode that the checks read, each fetched from the
// library once; the texts are the library's, which stay while nothing
// changes the feed.
struct episode_fields {
  const char *file, *pub_date, *size, *codec, *duration_s, *url, *image, *title, *author, *description, *guid;
  explicit episode_fields(int i);
};

struct finding {
  std::string id;  // "language-tag", "episode-unmeasured", ...
  severity level;
  std::string subject;  // "channel", "episode 2 (walk.mp3)", the folder
  std::string detail;   // what is wrong and what to do, made for the finding
  // The same where it is a constant text of the checks, which thousands of
  // findings may share; then `detail` is empty.
  const char *constant_detail = nullptr;
  // The detail, either way; a NUL follows it.
  std::string_view what() const { return constant_detail ? std::string_view(constant_detail) : detail; }
};

// Every check over the loaded feed, the show's findings first, then each
// episode's in table order, then those over the whole feed. Made once per
// applying of the folder (o.checks), for every caller after it.
const finding_list &directory_checks(const scan_options &o);

// Starts those checks for directory_checks to finish: what they ask of the
// library is asked now, and the episodes' checks run on threads while the
// caller goes on, which must change nothing of the feed before then. The
// feed is generated first (the command's generations are shared), so that
// no generation after it writes what the checks read.
void start_directory_checks(const scan_options &o);

// Every episode's fields as the checks under way fetched them, for other
// passes over the same feed to read; null when none are under way. The feed
// must not have changed since they began.
const std::vector<episode_fields> *fetched_fields(const scan_options &o);
// Episode i's text `member` from `fetched` where given, else the library's
// text of the field `name`.
const char *episode_value(const std::vector<episode_fields> *fetched, int i, const char *name,
                          const char *episode_fields::*member);

struct check_counts {
  std::size_t errors = 0, warnings = 0;
};
check_counts count_findings(const finding_list &findings);

// The numbers of directory_checks' errors and warnings: of its findings
// once made, else of the checks under way, else of checks made now.
check_counts directory_check_counts(const scan_options &o);

// Starts the same checks for directory_check_counts alone, which then
// counts each finding and keeps none; directory_checks makes them again.
void start_directory_counts(const scan_options &o);

// "checks: 1 error, 2 warnings".
std::string checks_text(const check_counts &c);

// The findings as a JSON array of {"id","severity","subject","detail"}.
std::string findings_json(const finding_list &findings);

// The findings as lines of "SEVERITY  ID  DETAIL  (SUBJECT)", each after
// `indent`, the ids in one column.
void print_findings(std::FILE *to, const finding_list &findings, const char *indent);

// Before scan -o writes a feed: false, after listing them, when the checks
// find an error and --force was not given; with --force the errors are
// warned of and the feed goes out.
bool checks_allow_publish(const scan_options &o);

// What validate prints as advice without --strict: the findings of the
// checks it has always made, one "SUBJECT: DETAIL" line each.
std::vector<std::string> feed_advice(const scan_options &o);
