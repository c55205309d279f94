// The commands that scan a folder first: scan, validate, diff, stats and init.
#include <fcntl.h>
#include <podcastfeed.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yyjson.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "checks.h"
#include "files.h"
#include "json.h"
#include "page.h"
#include "scan.h"
#include "terminal_text.h"
#include "threads.h"

namespace {

// Scans the folder with the options and applies what the folder says; 0, or
// the exit code of a failure. The folder is resolved once: the library scans
// the real folder, so that nothing it derives depends on how it was typed.
int run_scan(scan_options &o) {
  resolve_folder(o);
  show_file show;
  if (!read_show_file(o.folder, show)) return EXIT_TROUBLE;
  std::string config, err;
  if (!build_config(o, show, config, err)) return failure(err);
  if ((!o.output.empty() || !o.page.empty()) && !require_public_url(o)) return EXIT_TROUBLE;
  o.folder.public_folder = o.url.folder;
  // Only a feed written to its file publishes the embedded covers it names.
  o.folder.write_art = !o.output.empty();
  o.folder.ends_after = true;
  switch (scan_and_apply(o.folder, show, o.found, config.c_str(), o.quiet)) {
    case scan_outcome::library_failed: return library_failure();
    case scan_outcome::refused: return EXIT_TROUBLE;
    case scan_outcome::applied: break;
  }
  o.checks.reset();
  o.checks_under_way.reset();
  o.check_totals.reset();
  if (!apply_feed_identity(o)) return library_failure();
  std::string date = o.build_date;
  bool have_date = o.have_build_date;
  if (!have_date) {
    if (const char *env = std::getenv("SOURCE_DATE_EPOCH"); env && *env) date = env, have_date = true;
  }
  if (have_date) {
    const std::string text = build_date_text(date);
    if (text.empty()) return failure("not a build date (RFC 1123 text or @EPOCH): " + date);
    if (feed_channel_set("lastBuildDate", text.c_str()) != 0) return library_failure();
  }
  return EXIT_OK;
}

// What scan checks before any feed leaves it: no two items alike; then the
// warnings on the public URL. 0, or the exit code of a refusal. A placeholder
// of the library is refused just before a feed file is written, once safe
// publishing has judged it, so that --force is never asked for it first.
int check_feed(const scan_options &o) {
  if (!check_duplicates(o.folder, fetched_fields(o))) return EXIT_TROUBLE;
  url_warnings(o);
  if (o.output.empty()) placeholders_allowed(o);
  return EXIT_OK;
}

// Parses a scanning command's options and its `want` operands (the folder
// first); a usage error ends the process.
void parse_args(int argc, char **argv, const char *command, std::size_t want, const char *missing, scan_options &o,
                std::vector<std::string> &operands) {
  parse_scan_options(argc, argv, command, o, operands);
  if (operands.size() < want) usage_error(std::string(command) + ": missing " + missing);
  if (operands.size() > want) usage_error(std::string(command) + ": too many operands");
  o.dir = operands[0];
}

// Parses as parse_args does, then scans; 0, or the exit code of a failure.
int scan_from_args(int argc, char **argv, const char *command, std::size_t want, const char *missing, scan_options &o,
                   std::vector<std::string> &operands) {
  parse_args(argc, argv, command, want, missing, o, operands);
  return run_scan(o);
}

// The report as a table: mark, rule and detail.
void print_rules(const rule_report &report) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < report.total; ++i)
    width = std::max(width, json_str(yyjson_arr_get(report.rows, i), "rule").size());
  for (std::size_t i = 0; i < report.total; ++i) {
    yyjson_val *r = yyjson_arr_get(report.rows, i);
    const bool ok = yyjson_get_bool(yyjson_obj_get(r, "ok"));
    std::printf("%-4s  %-*s  %s\n", ok ? "ok" : "FAIL", static_cast<int>(width), json_str(r, "rule").c_str(),
                printable(json_str(r, "detail")).c_str());
  }
}

// Whether the --page file may be replaced: nothing is there, an empty file,
// a page this command wrote (its mark near the start), or --force; else the
// refusal's exit code. Asked before the scan, so that a refusal writes
// nothing at all.
int check_page_target(const scan_options &o) {
  if (o.page.empty() || o.force) return EXIT_OK;
  std::string start;
  const read_result r = read_start(o.page, start, 64 * 1024);
  if (r.status == read_result::open_failed && r.error == ENOENT) return EXIT_OK;
  if (r.status == read_result::ok && (start.empty() || start.find(PAGE_MARK) != std::string::npos)) return EXIT_OK;
  const std::string why =
      r.status == read_result::ok            ? "it is not a page podcastfeed wrote, so --page may name the wrong file"
      : r.status == read_result::not_regular ? "it is not a regular file"
                                             : std::string("it cannot be read: ") + std::strerror(r.error);
  return refuse_replace(o.page, why);
}

// The show's page of --page, linking the feed by its public URL; an exit code.
int write_page(const scan_options &o) {
  if (o.page.empty()) return EXIT_OK;
  const std::string feed_url = o.url.folder + "/" + (o.output.empty() ? "feed.xml" : base_name(o.output));
  const write_result w = write_atomic(o.page, show_page(feed_url, {o.found.apple_podcasts, o.found.antennapod}), true);
  if (w.status != write_result::ok) return failure("cannot write the page " + o.page + ": " + std::strerror(w.error));
  return EXIT_OK;
}

void print_advice(const scan_options &o) {
  const std::vector<std::string> advice = feed_advice(o);
  if (advice.empty()) {
    std::printf("\nadvice: none\n");
  } else {
    std::printf("\nadvice (passes the rules, but podcast apps or directories reject or mishandle it):\n");
    for (const std::string &a : advice) std::printf("  %s\n", printable(a).c_str());
  }
}

// validate --strict: the rules, then every finding of the checks; 1 when a
// rule failed or a finding counts (an error, and with =warnings a warning).
int print_strict(const scan_options &o, const rule_report &report) {
  const finding_list &findings = directory_checks(o);
  const check_counts counts = count_findings(findings);
  const bool fails = report.outcome() != 0 || counts.errors > 0 || (o.strict > 1 && counts.warnings > 0);
  if (o.json) {
    std::printf("{\"rules\":%s,\"findings\":%s}\n", report.json.c_str(), findings_json(findings).c_str());
  } else {
    print_rules(report);
    std::printf("\n");
    print_findings(stdout, findings, "");
    std::printf("%s\n", checks_text(counts).c_str());
  }
  return fails ? EXIT_DIFFERENT : EXIT_OK;
}

// The feed's text written to standard output on a thread of its own, or
// here when none starts, so that its reader takes it while the summary is
// made. The text is the library's shared document, which stays as it is
// while nothing changes the feed, until written().
class feed_writer {
 public:
  explicit feed_writer(const char *doc) : doc_(doc) {
    try {
      thread_ = away_thread([this]() noexcept { write(); });
    } catch (const std::system_error &) {
      write();
    }
  }
  ~feed_writer() {
    if (thread_.joinable()) thread_.join();
  }
  feed_writer(const feed_writer &) = delete;
  feed_writer &operator=(const feed_writer &) = delete;
  // Whether all of it was written.
  bool written() {
    if (thread_.joinable()) thread_.join();
    return ok_;
  }

 private:
  void write() noexcept {
    const std::size_t len = std::strlen(doc_);
    grow_pipe(len);
    ok_ = std::fwrite(doc_, 1, len, stdout) == len && std::fflush(stdout) == 0;
  }
  // A pipe on standard output grown, where the system lets it, to hold up
  // to 1 MiB of the `len` bytes: they then go in a write or two while the
  // reader takes them, not 64 KiB a time with a wait for the reader between.
  static void grow_pipe(std::size_t len) noexcept {
    struct stat st {};
    if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    const int have = fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
    const std::size_t want = std::min<std::size_t>(len, std::size_t{1} << 20);
    if (have > 0 && static_cast<std::size_t>(have) < want)
      (void)fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(want));
  }
  const char *doc_;
  bool ok_ = false;
  away_thread thread_;
};

}  // namespace

int cmd_scan(int argc, char **argv) {
  scan_options o;
  std::vector<std::string> operands;
  parse_args(argc, argv, "scan", 1, "DIR", o, operands);
  if (const int rc = check_page_target(o)) return rc;
  struct stat st {};
  o.folder.compares_published = !o.output.empty() && stat(o.output.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                                st.st_size > 0;
  if (const int rc = run_scan(o)) return rc;
  if (!o.output.empty()) {
    if (const int rc = check_feed(o)) return rc;
    const int rc = publish(o);
    return rc == EXIT_OK ? write_page(o) : rc;
  }
  // The summary's checks, counted alone, run while the feed is checked,
  // written, and its rules are checked, all of the one generated document;
  // the summary follows the feed.
  const char *doc = feed_generate();
  if (*doc) start_directory_counts(o);
  if (const int rc = check_feed(o)) return rc;
  if (!*doc) return library_failure();
  feed_writer out(doc);
  const summary_facts facts = read_summary_facts();
  if (!out.written()) return failure("cannot write the feed to standard output");
  print_summary(o, facts);
  return write_page(o);
}

int cmd_validate(int argc, char **argv) {
  scan_options o;
  std::vector<std::string> operands;
  if (const int rc = scan_from_args(argc, argv, "validate", 1, "DIR", o, operands)) return rc;
  url_warnings(o);
  // The checks of --strict or the advice run while the rules are checked.
  if (o.strict || !o.json) start_directory_checks(o);
  const rule_report report = check_rules();
  const int result = report.outcome();
  if (o.strict && result >= 0) return print_strict(o, report);
  if (o.json) std::printf("%s\n", report.json.c_str());
  if (result < 0) return report.total == 0 ? failure("out of memory") : library_failure();
  if (o.json) return result == 0 ? EXIT_OK : EXIT_DIFFERENT;
  print_rules(report);
  print_advice(o);
  return result == 0 ? EXIT_OK : EXIT_DIFFERENT;
}

int cmd_diff(int argc, char **argv) {
  scan_options o;
  std::vector<std::string> operands;
  parse_args(argc, argv, "diff", 2, "DIR or FEED.xml", o, operands);
  o.folder.compares_published = true;
  if (const int rc = run_scan(o)) return rc;
  return diff_published(o, operands[1]);
}

int cmd_stats(int argc, char **argv) {
  scan_options o;
  std::vector<std::string> operands;
  if (const int rc = scan_from_args(argc, argv, "stats", 1, "DIR", o, operands)) return rc;
  const char *json = feed_stats_json();
  if (o.json) {
    std::printf("%s\n", json);
    return EXIT_OK;
  }
  doc_ptr d = parse_json(json);
  yyjson_val *root = root_of(d);
  const long long total = json_int(root, "total_bytes");
  std::printf("title:     %s\n", printable(json_str(root, "title")).c_str());
  std::printf("episodes:  %lld\n", json_int(root, "episodes"));
  std::printf("total:     %s (%lld bytes)\n", human_size(total).c_str(), total);
  std::printf("newest:    %s\n", json_str(root, "newest_pubDate").c_str());
  std::printf("feed type: %s\n", json_str(root, "feed_type").c_str());
  return EXIT_OK;
}

// Writes a starter podcast.json: what the scan sets, to edit, titled after
// the folder's real name, with the public URL given or a placeholder to fill.
int cmd_init(int argc, char **argv) {
  scan_options o;
  std::vector<std::string> operands;
  parse_scan_options(argc, argv, "init", o, operands);
  if (operands.size() != 1) usage_error(operands.empty() ? "init: missing DIR" : "init: too many operands");
  o.dir = operands[0];
  resolve_folder(o);
  std::string config, err;
  if (!build_config(o, show_file{}, config, err)) return failure(err);
  if (feed_episode_scan(o.folder.real_dir.c_str(), config.c_str()) != 0) return library_failure();
  return write_show_file(o.folder, o.url.base.empty() ? "" : o.url.folder, o.force);
}
