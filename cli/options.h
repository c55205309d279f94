// The options of the commands that scan a folder, and what is made of them:
// the scan configuration, the probe cache's place and the build date.
#pragma once

#include <string>
#include <vector>

#include "cli.h"

// A scanning command's options, and what applying the folder then did.
struct scan_options {
  std::string dir, output, title, base_url, local_root, config, build_date;
  bool have_title = false, have_base = false, have_root = false, have_build_date = false;
  bool force = false, quiet = false, json = false;
  std::string cache;  // --cache FILE
  bool have_cache = false, no_cache = false;
  folder_settings folder;
  folder_result found;  // what applying the folder did
};

// Parses the options of the scanning command `command` (scan, validate,
// diff, stats or init) by the table of which command takes which option.
// Leaves the operands in `operands`. A usage error or --help ends the process.
void parse_scan_options(int argc, char **argv, const char *command, scan_options &o,
                        std::vector<std::string> &operands);

// The arguments of a command with no options but the help (probe, sidecar),
// from its name on: "--help" or "-h" before a "--" ask for the help; the
// first "--" ends the options and is dropped, and all that follows it is an
// operand, "--help" included.
struct plain_args {
  bool help = false;
  std::vector<std::string> operands;
};
plain_args read_plain_args(int argc, char **argv);

// The probe cache of a folder: one file per folder under the user's cache
// directory, named by a hash of the folder's absolute path. Empty when there
// is no such directory and none can be made.
std::string default_cache(const std::string &dir);

// The scan configuration object: the --config file's members, then the
// options, built with yyjson so that no value can change its shape.
bool build_config(scan_options &o, std::string &out, std::string &err);

// A build date as RFC 1123 text: "@EPOCH" (or bare digits, as
// SOURCE_DATE_EPOCH gives them) and dates as sidecars take them are
// formatted. Empty when the text is none of these.
std::string build_date_text(const std::string &in);
