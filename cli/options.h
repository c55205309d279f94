// The options of the commands that scan a folder, and what is made of them:
// the scan configuration, the probe cache's place and the build date.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "public_url.h"

struct finding;
struct pending_checks;
struct check_counts;
// The checks' findings, in order; a deque, so that thousands of them grow
// without a copy of them all.
using finding_list = std::deque<finding>;

// A scanning command's options, and what applying the folder then did.
struct scan_options {
  std::string dir, output, title, base_url, local_root, config, build_date;
  bool have_title = false, have_base = false, have_root = false, have_build_date = false;
  bool force = false, quiet = false, json = false;
  int strict = 0;     // validate --strict: 1 fails on an error of the checks, 2 (=warnings) on a warning too
  std::string cache;  // --cache FILE
  std::string page;   // --page FILE: the show's page written beside the feed
  std::string listen = "127.0.0.1:0";             // serve --listen ADDR:PORT
  bool private_paths = false, new_token = false;  // serve --private, --new-token
  bool have_min_age = false;                      // --min-age was given
  int jobs = 8;  // -j: threads that read the media and tags a first scan measures (bench/README.md says why 8)
  bool have_cache = false, no_cache = false;
  folder_settings folder;
  public_url url;       // where the show is published, once the configuration is built
  folder_result found;  // what applying the folder did
  // The checks of the folder as applied, made once for the summary, the
  // advice and the decision to publish; emptied when the folder is applied.
  mutable std::shared_ptr<const finding_list> checks;
  // Those checks once started and until they are made (checks.h).
  mutable std::shared_ptr<pending_checks> checks_under_way;
  // Their numbers alone, where only those were wanted (checks.h).
  mutable std::shared_ptr<const check_counts> check_totals;
};

// Parses the options of the scanning command `command` (scan, validate,
// diff, stats, init or serve) by the table of which command takes which option.
// Leaves the operands in `operands`. A usage error or --help ends the process.
void parse_scan_options(int argc, char **argv, const char *command, scan_options &o,
                        std::vector<std::string> &operands);

// The arguments of a command with no options but the help and at most one
// flag of its own (probe's --tags, sidecar's --replace), from its name on:
// "--help" or "-h" before a "--" ask for the help, and `flag` there sets
// `flagged`; the first "--" ends the options and is dropped, and all that
// follows it is an operand, "--help" included.
struct plain_args {
  bool help = false, flagged = false;
  std::vector<std::string> operands;
};
plain_args read_plain_args(int argc, char **argv, const char *flag = nullptr);

// The probe cache of a folder: one file per folder under the user's cache
// directory, named by a hash of the folder's absolute path. Empty when there
// is no such directory and none can be made.
std::string default_cache(const std::string &dir);

// The scan configuration object: the --config file's members, then the
// options, built with yyjson so that no value can change its shape. The
// base URL (from --base-url, the file's base_url or podcast.json's, in that
// order) and the local root are resolved into o.url, and the library is
// given the folder's public URL with the resolved folder as its root, so
// that no local path reaches a URL; hidden names are left out unless
// --keep-hidden. false, with the message in `err`, when a setting is wrong.
bool build_config(scan_options &o, const show_file &show, std::string &out, std::string &err);

// The base URL and local root that a --config file names, if it does.
struct config_urls {
  bool has_base = false, has_root = false;
  std::string base, root;
};

// Resolves o.url from --base-url, the --config file's base_url and
// podcast.json's base_url (the first given wins) and from the local root
// (--local-root, the file's local_root, else the folder) that a base URL of
// the command line or the file publishes; podcast.json's is the folder's own.
// false, with the message in `err`, when the URL or the root is wrong.
bool resolve_public_url(scan_options &o, const show_file &show, const config_urls &cfg, std::string &err);

// The folder resolved once: its real path, or the text as typed when it
// cannot be resolved (the scan then says why it cannot be opened).
void resolve_folder(scan_options &o);

// A build date as RFC 1123 text: "@EPOCH" (or bare digits, as
// SOURCE_DATE_EPOCH gives them) and dates as sidecars take them are
// formatted. Empty when the text is none of these.
std::string build_date_text(const std::string &in);
