// podcastfeed: turns a folder of audio or video into a podcast feed, checks
// it, compares it with the published one, and reads and writes sidecars.
// It drives the library through its public header, as any host does.
#include <dirent.h>
#include <getopt.h>
#include <podcastfeed.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yyjson.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "files.h"
#include "json.h"
#include "hash.h"
#include "media_ext.h"

#ifndef PF_VERSION
// Used when the build defines no version; --version then prints this word.
#define PF_VERSION "unknown"
#endif

namespace {

// The total that print_summary shows after the number of passed rules. It is not read from the
// report, so it changes together with the library's rules and with the 21 written in HELP.
constexpr int RULE_COUNT = 21;

// Printed alone after a usage error, and between HELP_HEAD and HELP for --help. It goes out
// through "%s" or fputs, so a percent sign in it would be harmless.
const char USAGE[] =
    "usage: podcastfeed scan DIR [-o FEED.xml] [SCAN OPTIONS] [--force]\n"
    "       podcastfeed validate DIR [SCAN OPTIONS] [--json]\n"
    "       podcastfeed diff DIR FEED.xml [SCAN OPTIONS] [--json]\n"
    "       podcastfeed stats DIR [SCAN OPTIONS] [--json]\n"
    "       podcastfeed probe FILE...\n"
    "       podcastfeed sidecar get MEDIA | sidecar set MEDIA JSON\n"
    "       podcastfeed init DIR [--title T] [--force]\n"
    "       podcastfeed --help | --version\n";

const char HELP_HEAD[] =
    "podcastfeed - build, check and publish a podcast feed from a folder of media files\n"
    "\n";

// States the exit codes, defaults and limits that the code below carries out, so a change to any
// of those belongs here too.
const char HELP[] =
    "\n"
    "Commands:\n"
    "  scan DIR        Scan the folder (.mp3, .m4a and .mp4 files, in name order) and\n"
    "                  write the RSS feed to FEED.xml (-o), atomically, or to standard\n"
    "                  output. A one-line summary goes to standard error: episodes,\n"
    "                  total size, feed type, rules passed out of 21.\n"
    "  validate DIR    Scan and check the feed against the 21 rules: a table of\n"
    "                  mark, rule and detail, then advice on what passes the rules\n"
    "                  but podcast apps or directories reject or mishandle. Exit 0\n"
    "                  when every rule passes, 1 otherwise; the advice never changes it.\n"
    "  diff DIR FEED   Scan and compare the episodes with the published FEED: the\n"
    "                  counts of added, removed, changed and unchanged episodes and\n"
    "                  the newest date. Exit 0 when nothing was added, removed or\n"
    "                  changed, 1 when something was, 2 on error.\n"
    "  stats DIR       Scan and print the statistics.\n"
    "  probe FILE...   Print one probe result per file, as a line of JSON (duration,\n"
    "                  size, MIME type, bit rate, codec). Exit 1 if a file failed.\n"
    "  sidecar get MEDIA        Print the JSON sidecar of a media file.\n"
    "  sidecar set MEDIA JSON   Write a JSON object as the sidecar of a media file\n"
    "                  (MEDIA without its extension, plus .json), after checking the\n"
    "                  episode members below.\n"
    "  init DIR        Write DIR/podcast.json with what the scan would set, to edit\n"
    "                  (--force replaces an existing one; exit 3 without it).\n"
    "\n"
    "What the folder says:\n"
    "  DIR/podcast.json   the show: \"title\", \"description\", \"language\",\n"
    "                  \"author\", \"category\", \"explicit\" (true or false) and\n"
    "                  \"artwork\" (an image URL), each replacing what the scan sets;\n"
    "                  --title and --config's playlist_name replace its title.\n"
    "  MEDIA.json      one episode, beside its media file: \"thumbnail\" (image URL),\n"
    "                  \"author\", \"title\", \"pubDate\" (RFC 1123, or ISO 8601 such\n"
    "                  as 2026-06-01 or 2026-06-01T10:00:00+02:00; written as RFC\n"
    "                  1123), \"guid\" (keeps the episode's identity across renames\n"
    "                  and moves) and \"url\" (the enclosure URL).\n"
    "  An unknown member gets a warning; a member of the wrong type or a bad date\n"
    "  is an error naming the file and member (exit 2, nothing written).\n"
    "\n"
    "Scan options:\n"
    "  --title T            channel title (default: derived from the folder name)\n"
    "  --base-url URL       public URL under which the folder is served\n"
    "  --local-root DIR     local folder that --base-url publishes (default: DIR)\n"
    "  --config FILE.json   scan configuration object (playlist_name, base_url,\n"
    "                       local_root); the options above override its members\n"
    "  --build-date DATE    the channel's lastBuildDate: RFC 1123 text or @EPOCH;\n"
    "                       SOURCE_DATE_EPOCH is used when it is set\n"
    "  --cache FILE         keep probe results in FILE, so that a rescan reads\n"
    "                       only new or changed media (default: one file per\n"
    "                       folder under $XDG_CACHE_HOME/podcastfeed or\n"
    "                       ~/.cache/podcastfeed; never inside the folder)\n"
    "  --no-cache           probe every file afresh, and keep nothing\n"
    "  --keep-hidden        keep media whose names start with '.' (macOS \"._\"\n"
    "                       files among them); they are left out by default\n"
    "  --order ORDER        name (the default), newest or oldest: the item order,\n"
    "                       by the publication date in effect\n"
    "  -q, --quiet          no progress display\n"
    "\n"
    "scan options:\n"
    "  -o, --output FEED.xml  write the feed to this file\n"
    "  --force                replace the feed even when safe publishing refuses\n"
    "\n"
    "Safe publishing: before -o replaces an existing feed, the new episodes are\n"
    "compared with it. The feed is kept (exit 3) when the new one has no episodes\n"
    "while the old one had some, or when it would remove more than half of the\n"
    "published items; --force replaces it anyway. A new document that is byte for\n"
    "byte the file already there leaves the file untouched, modification time\n"
    "included. Without a build date, an unchanged feed keeps its lastBuildDate.\n"
    "\n"
    "The feed's item layout is fixed: title, enclosure, GUID, publication date,\n"
    "duration, explicit flag, image and author. It has no item description, season\n"
    "or episode number, so no sidecar member sets them.\n"
    "\n"
    "Exit status: 0 success, 1 a difference or failed rule or probe, 2 usage or\n"
    "library errors (the library's message follows \"podcastfeed: \"), 3 a file\n"
    "kept: safe publishing refused, or init found podcast.json.\n";

// Goes to standard output, since help that was asked for is a result; usage_error writes to
// standard error.
void print_help() {
  std::fputs(HELP_HEAD, stdout);
  std::fputs(USAGE, stdout);
  std::fputs(HELP, stdout);
}

// Being noreturn, it may stand as the last statement of a function that returns a value, as in
// cmd_sidecar and dispatch. std::exit does not unwind the stack, so it is called only before a
// scan and its progress thread have started.
[[noreturn]] void usage_error(const std::string &msg) {
  std::fprintf(stderr, "podcastfeed: %s\n%s", msg.c_str(), USAGE);
  std::exit(EXIT_TROUBLE);
}

// Reads the library's latest message, so it is called right after the call that failed, before
// another library call can replace the text.
int library_failure() {
  std::fprintf(stderr, "podcastfeed: %s\n", feed_last_error());
  return EXIT_TROUBLE;
}

// For errors found by the command itself; the prefix and exit code are the same as for the
// library's.
int failure(const std::string &msg) {
  std::fprintf(stderr, "podcastfeed: %s\n", msg.c_str());
  return EXIT_TROUBLE;
}

// ---------------------------------------------------------------------------
// Options shared by the commands that scan.

struct scan_options {
  // An empty `output` sends the feed to standard output, and an empty `config` means that no file
  // is read.
  std::string dir, output, title, base_url, local_root, config, build_date;
  // These tell an option given with an empty value from one not given: --title "" still replaces
  // the title, while no --title leaves it to the configuration file or the scan.
  bool have_title = false, have_base = false, have_root = false, have_build_date = false;
  bool force = false, quiet = false, json = false;
  std::string cache;  // --cache FILE
  bool have_cache = false, no_cache = false;
  // Filled from two places before apply_folder reads it: the parser sets the order and the hidden
  // files, and build_config sets title_given.
  folder_settings folder;
  folder_result found;  // what applying the folder did
};

// The values start above every character code, so they cannot collide with 'o', 'q' or the ':' and
// '?' that getopt_long returns.
enum opt_id {
  OPT_TITLE = 256,
  OPT_BASE,
  OPT_ROOT,
  OPT_CONFIG,
  OPT_BUILD_DATE,
  OPT_FORCE,
  OPT_JSON,
  OPT_HELP,
  OPT_KEEP_HIDDEN,
  OPT_ORDER,
  OPT_CACHE,
  OPT_NO_CACHE
};

// Parses the options of a scanning command: scan takes -o and --force beyond
// the scan options, init --force, the others --json. Leaves the operands in
// `operands`.
void parse_scan_options(int argc, char **argv, const char *command, scan_options &o,
                        std::vector<std::string> &operands) {
  // One table of long options serves every command. Those that a command does not take are turned
  // away in the switch, which can then name the command in its message.
  const bool scan_command = std::strcmp(command, "scan") == 0;
  const bool init_command = std::strcmp(command, "init") == 0;
  // --output and --quiet return the letters of their short forms and so share their cases.
  // getopt_long also takes unambiguous prefixes, so a new name can make a shortened one ambiguous.
  // The row of zeros ends the table and must stay last.
  const option common[] = {
      {"title", required_argument, nullptr, OPT_TITLE},       {"base-url", required_argument, nullptr, OPT_BASE},
      {"local-root", required_argument, nullptr, OPT_ROOT},   {"config", required_argument, nullptr, OPT_CONFIG},
      {"build-date", required_argument, nullptr, OPT_BUILD_DATE}, {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, OPT_HELP},               {"output", required_argument, nullptr, 'o'},
      {"force", no_argument, nullptr, OPT_FORCE},             {"json", no_argument, nullptr, OPT_JSON},
      {"keep-hidden", no_argument, nullptr, OPT_KEEP_HIDDEN}, {"order", required_argument, nullptr, OPT_ORDER},
      {"cache", required_argument, nullptr, OPT_CACHE},       {"no-cache", no_argument, nullptr, OPT_NO_CACHE},
      {nullptr, 0, nullptr, 0},
  };
  // argv[0] is the command's name here, since dispatch has dropped the program's, so parsing
  // starts at 1. opterr is cleared because the messages are printed below.
  optind = 1;
  opterr = 0;
  // The leading colon makes getopt_long return ':' for a missing value, which is told apart from
  // an unknown option. Only scan has -o as a short option; for the others it ends in the default
  // case.
  const char *shorts = scan_command ? ":o:q" : ":q";
  for (int c; (c = getopt_long(argc, argv, shorts, common, nullptr)) != -1;) {
    switch (c) {
      case OPT_TITLE: o.title = optarg, o.have_title = true; break;
      case OPT_BASE: o.base_url = optarg, o.have_base = true; break;
      case OPT_ROOT: o.local_root = optarg, o.have_root = true; break;
      case OPT_CONFIG: o.config = optarg; break;
      case OPT_BUILD_DATE: o.build_date = optarg, o.have_build_date = true; break;
      case 'q': o.quiet = true; break;
      // Ends the process during parsing, so help works without a folder and whatever operands are
      // missing.
      case OPT_HELP: print_help(); std::exit(EXIT_OK);
      case 'o':
        // Reached through the long form --output, which is in the table for every command.
        if (!scan_command) usage_error(std::string(command) + ": unknown option -o");
        o.output = optarg;
        break;
      case OPT_FORCE:
        if (!scan_command && !init_command) usage_error(std::string(command) + ": unknown option --force");
        o.force = true;
        break;
      case OPT_JSON:
        if (scan_command || init_command) usage_error(std::string(command) + ": unknown option --json");
        o.json = true;
        break;
      case OPT_KEEP_HIDDEN: o.folder.keep_hidden = true; break;
      case OPT_CACHE: o.cache = optarg, o.have_cache = true; break;
      case OPT_NO_CACHE: o.no_cache = true; break;
      case OPT_ORDER:
        // An unknown order is an error and does not fall back to the default, so a typing mistake
        // cannot reorder a feed unnoticed.
        if (std::strcmp(optarg, "name") == 0) o.folder.order = order_kind::name;
        else if (std::strcmp(optarg, "newest") == 0) o.folder.order = order_kind::newest;
        else if (std::strcmp(optarg, "oldest") == 0) o.folder.order = order_kind::oldest;
        else usage_error(std::string(command) + ": --order takes name, newest or oldest, not '" + optarg + "'");
        break;
      // getopt_long has already stepped past the option that lacks its value, so that option
      // stands just before optind.
      case ':': usage_error(std::string(command) + ": option " + argv[optind - 1] + " needs a value");
      default: usage_error(std::string(command) + ": unknown option " + argv[optind - 1]);
    }
  }
  // What is left from optind on are the operands. With GNU getopt_long these have been moved
  // behind the options, so "DIR --quiet" and "--quiet DIR" give the same result.
  for (int i = optind; i < argc; ++i) operands.emplace_back(argv[i]);
}

// true when the file `path` would lie in the folder `dir` or below it.
bool inside(const std::string &path, const std::string &dir) {
  // The file may not exist yet, and realpath would then fail on it, so its parent is resolved
  // instead: "feed.xml" gives ".", "/feed.xml" gives "/" and "a/feed.xml" gives "a".
  const std::size_t slash = path.find_last_of('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  // realpath removes symbolic links and "..", so two spellings of one place compare equal. It
  // allocates both results, which are freed below; free accepts the null of a failed call.
  char *p = realpath(parent.c_str(), nullptr), *d = realpath(dir.c_str(), nullptr);
  bool in = false;
  if (p && d) {
    // A common prefix is not enough: "/media/show2" starts with "/media/show", but the next
    // character is '2' and not '/', so it lies outside. The root is a case of its own because it
    // already ends in a slash.
    const std::string ps = p, ds = d;
    in = ps == ds || (ps.size() > ds.size() && ps.compare(0, ds.size(), ds) == 0 && (ds == "/" || ps[ds.size()] == '/'));
  }
  std::free(p);
  std::free(d);
  return in;
}

// The probe cache of a folder: one file per folder under the user's cache
// directory, named by a hash of the folder's absolute path. Empty when there
// is no such directory and none can be made.
std::string default_cache(const std::string &dir) {
  std::string base;
  // A relative XDG_CACHE_HOME is passed over and HOME is tried, so the cache's place never depends
  // on the current directory.
  if (const char *xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') base = xdg;
  else if (const char *home = std::getenv("HOME"); home && home[0] == '/') base = std::string(home) + "/.cache";
  else return "";
  // The resolved path is hashed, so a folder reached by a relative path or through a link shares
  // one cache file. A folder that cannot be resolved gets no cache.
  char *abs = realpath(dir.c_str(), nullptr);
  if (!abs) return "";
  const std::uint64_t h = fnv1a(abs, std::strlen(abs));
  std::free(abs);
  const std::string folder = base + "/podcastfeed";
  // mkdir makes one level at a time, so the base comes first; a directory that is already there is
  // fine. Mode 0700 keeps new ones to the user. A base whose own parent is missing is not made,
  // and the scan goes on without a cache.
  if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return "";
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return "";
  // The name takes 1 + 16 + 7 = 24 characters and the terminating zero, which fits in 32.
  char name[32];
  std::snprintf(name, sizeof name, "/%016llx.probes", static_cast<unsigned long long>(h));
  const std::string path = folder + name;
  // Scanning the home directory, for example, would put ~/.cache inside the scanned folder, so
  // there is then no default cache. The check comes after the mkdir calls because `inside` can
  // only resolve a parent that exists.
  return inside(path, dir) ? "" : path;
}

// The scan configuration object: the --config file's members, then the
// options, built with yyjson so that no value can change its shape.
bool build_config(scan_options &o, std::string &out, std::string &err) {
  // Starts from the file's object or an empty one, lets the options replace members, and then
  // writes the text. Each failure sets `err` and returns false in one expression through the comma
  // operator.
  mut_doc_ptr doc{yyjson_mut_doc_new(nullptr)};
  if (!doc) return err = "out of memory", false;
  yyjson_mut_val *root = nullptr;
  if (!o.config.empty()) {
    std::string text;
    const read_result read = read_stream(o.config, text);
    if (read.status == read_result::open_failed)
      return err = "cannot read " + o.config + ": " + std::strerror(read.error), false;
    // What opens but cannot be read to its end, a directory say, holds no object either.
    doc_ptr in = read.status == read_result::ok ? parse_json(text.c_str()) : nullptr;
    if (!in || !yyjson_is_obj(root_of(in)))
      return err = o.config + " does not hold a JSON object", false;
    // The parsed document cannot be changed and is released at the end of this block, so its
    // members are copied into `doc`, which lives until the text is written.
    root = yyjson_val_mut_copy(doc.get(), root_of(in));
  } else {
    root = yyjson_mut_obj(doc.get());
  }
  if (!root) return err = "out of memory", false;
  yyjson_mut_doc_set_root(doc.get(), root);
  // yyjson's add appends without looking for the same key, so the old member is removed first;
  // otherwise the object would hold it twice. The value is copied but the key is only pointed to,
  // so pass string literals as keys.
  const auto put = [&](const char *key, const std::string &value) {
    yyjson_mut_obj_remove_key(root, key);
    yyjson_mut_obj_add_strcpy(doc.get(), root, key, value.c_str());
  };
  if (o.have_title) put("playlist_name", o.title);
  // Read after the title is put, so it is true for --title and for a playlist_name from the file
  // alike. Either one replaces the title of podcast.json.
  o.folder.title_given = yyjson_mut_obj_get(root, "playlist_name") != nullptr;
  if (o.have_base) put("base_url", o.base_url);
  if (o.have_root) put("local_root", o.local_root);
  // The order of these cases is the precedence: --no-cache drops even a cache named by the
  // configuration file, --cache replaces that one, and the default is used only when nothing names
  // any.
  if (o.no_cache) {
    yyjson_mut_obj_remove_key(root, "probe_cache");
  } else if (o.have_cache) {
    // A cache asked for by name is refused with an error when it lies in the folder, whereas
    // default_cache quietly gives none.
    if (inside(o.cache, o.dir))
      return err = "--cache " + o.cache + ": must not be inside the scanned folder, which a web server may serve", false;
    put("probe_cache", o.cache);
  } else if (!yyjson_mut_obj_get(root, "probe_cache")) {
    const std::string cache = default_cache(o.dir);
    // An empty default leaves the member out.
    if (!cache.empty()) put("probe_cache", cache);
  }
  // The text comes from malloc, as no allocator is passed, so it is copied into `out` and released
  // with free.
  char *text = yyjson_mut_write(doc.get(), 0, nullptr);
  if (!text) return err = "out of memory", false;
  out = text;
  std::free(text);
  return true;
}

// A build date as RFC 1123 text: "@EPOCH" (or bare digits, as
// SOURCE_DATE_EPOCH gives them) and dates as sidecars take them are
// formatted. Empty when the text is none of these.
std::string build_date_text(const std::string &in) {
  // Reading in[0] is allowed for an empty string, which gives a zero character and ends as "not a
  // date". "@0" and "0" both give the start of 1970 in UTC. A lone "@" leaves no digits and goes
  // on to parse_date.
  const std::string digits = in[0] == '@' ? in.substr(1) : in;
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) {
    // On overflow strtoll returns the largest value and reports it only through errno, which it
    // never clears on success, so errno is set to 0 first.
    errno = 0;
    const long long v = std::strtoll(digits.c_str(), nullptr, 10);
    if (errno == ERANGE) return "";
    return rfc1123(static_cast<std::time_t>(v));
  }
  std::time_t t = 0;
  return parse_date(in, t) ? rfc1123(t) : "";
}

// ---------------------------------------------------------------------------
// Progress on a terminal: the media files of the folder and the bytes the
// process has read so far, from its own I/O counters.

long long bytes_read_so_far() {
  // rchar counts what read calls have returned to the whole process, cached data included. It
  // comes from Linux's /proc; elsewhere the read fails and the result is -1.
  std::string io;
  if (read_regular("/proc/self/io", io, 4096).status != read_result::ok) return -1;
  // The 6 is the length of "rchar:", and strtoll skips the space after it.
  const std::size_t at = io.find("rchar:");
  return at == std::string::npos ? -1 : std::strtoll(io.c_str() + at + 6, nullptr, 10);
}

// Shows a status line from a thread of its own while the caller's thread is busy in the scan. The
// constructor either starts the thread or leaves the object idle, and the destructor stops it, so
// the object's scope is the time the line may show.
class progress {
 public:
  progress(const std::string &dir, bool quiet) {
    // Without a terminal, or with --quiet, no thread starts, and stop() then has nothing to do.
    if (quiet || !isatty(STDERR_FILENO)) return;
    if (DIR *d = opendir(dir.c_str())) {
      while (const dirent *e = readdir(d)) {
        if (!is_media_name(e->d_name)) continue;
        struct stat st{};
        // Only entries directly in the folder are counted. One whose size cannot be read still
        // counts as a file but adds nothing to the total.
        if (stat((dir + "/" + e->d_name).c_str(), &st) == 0) total_ += st.st_size;
        ++files_;
      }
      closedir(d);
    }
    // The process has read other files by now, so the bytes shown are counted from this value on.
    start_ = bytes_read_so_far();
    // Started last: the thread reads files_, total_ and start_ without a lock, which holds because
    // they no longer change.
    thread_ = std::thread([this] { run(); });
  }
  // The thread keeps a pointer to this object, so a copy is ruled out.
  progress(const progress &) = delete;
  progress &operator=(const progress &) = delete;
  ~progress() { stop(); }
  void stop() {
    // A second call finds no joinable thread and returns, so stop() may be called before the
    // destructor calls it again.
    if (!thread_.joinable()) return;
    // Set before the join, or the loop would never end. The join can take about 100 ms, the sleep
    // of one round.
    done_ = true;
    thread_.join();
    // The thread has ended, so shown_ is read without a race. The line is erased only when one was
    // drawn, which leaves standard error untouched after a short scan.
    if (shown_) std::fputs("\r\033[K", stderr);
  }

 private:
  void run() {
    const auto begin = std::chrono::steady_clock::now();
    while (!done_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // Nothing is shown in the first half second, so a scan that mostly finds its results in the
      // cache does not flicker. done_ is tested again because it may have been set during the
      // sleep.
      if (done_ || std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(500)) continue;
      // The counter can fail and give -1, which makes the difference negative; it is then shown as
      // 0.
      const long long read = bytes_read_so_far() - start_;
      // The carriage return and the erase sequence redraw the same line, so a shorter text leaves
      // no remains of a longer one.
      std::fprintf(stderr, "\r\033[Kscanning %zu media files: %s of %s read", files_,
                   human_size(read < 0 ? 0 : read).c_str(), human_size(total_).c_str());
      shown_ = true;
    }
  }

  std::size_t files_ = 0;
  long long total_ = 0, start_ = 0;
  // Atomic because one thread sets it while the other polls it; the other fields are written
  // before the thread starts or read after it is joined.
  std::atomic<bool> done_{false};
  bool shown_ = false;
  // Must be joined before it is destroyed, or std::thread ends the program; the destructor's
  // stop() sees to that.
  std::thread thread_;
};

// Scans the folder with the options and applies what the folder says; 0, or
// the exit code of a failure.
int run_scan(scan_options &o) {
  // Afterwards the library holds the feed, and the commands read it from there; `o` carries only
  // the settings and what apply_folder found. o.dir must be set before.
  std::string config, err;
  if (!build_config(o, config, err)) return failure(err);
  int rc;
  {
    // This inner block ends right after the scan, so the status line is gone before an error or a
    // summary is printed.
    progress shown(o.dir, o.quiet);
    rc = feed_episode_scan(o.dir.c_str(), config.c_str());
  }
  if (rc != 0) return library_failure();
  // Comes after the scan, since it changes the episodes and the channel that the scan has loaded.
  if (!apply_folder(o.dir, o.folder, o.found)) return EXIT_TROUBLE;
  std::string date = o.build_date;
  bool have_date = o.have_build_date;
  if (!have_date) {
    // --build-date wins over the environment, and an empty variable counts as not set here.
    if (const char *env = std::getenv("SOURCE_DATE_EPOCH"); env && *env) date = env, have_date = true;
  }
  if (have_date) {
    const std::string text = build_date_text(date);
    // A wrong date stops the command before any output is written.
    if (text.empty()) return failure("not a build date (RFC 1123 text or @EPOCH): " + date);
    if (feed_channel_set("lastBuildDate", text.c_str()) != 0) return library_failure();
  }
  return EXIT_OK;
}

// The rules that pass, out of 21.
int rules_passed() {
  // feed_validate makes the report that the next call returns. Its result is not needed here, as
  // the passes are counted from the report; a report that cannot be parsed counts as 0.
  feed_validate();
  doc_ptr doc = parse_json(feed_validate_report_json());
  int ok = 0;
  yyjson_val *arr = root_of(doc);
  for (std::size_t i = 0; arr && i < yyjson_arr_size(arr); ++i)
    ok += yyjson_get_bool(yyjson_obj_get(yyjson_arr_get(arr, i), "ok")) ? 1 : 0;
  return ok;
}

void print_summary(const scan_options &o) {
  // Goes to standard error, as does the text below, so that a feed written to standard output
  // stays a plain XML document.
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

// The text of the first element `tag` of a document, or "".
std::string element(const std::string &doc, const std::string &tag) {
  // A text search and not an XML parser: it finds only a tag written without attributes and
  // returns the content with its entities unresolved. In "<a>xy</a>" the tags are found at 0 and
  // 5, so 5 - 0 - 3 = 2 characters are taken from 3 on.
  const std::string open = "<" + tag + ">", close = "</" + tag + ">";
  const std::size_t a = doc.find(open);
  if (a == std::string::npos) return "";
  const std::size_t b = doc.find(close, a);
  return b == std::string::npos ? "" : doc.substr(a + open.size(), b - a - open.size());
}

std::size_t count_items(const std::string &doc) {
  std::size_t n = 0;
  // The 6 is the length of "<item>", so each search starts behind the last match. The tag must be
  // written exactly like this to be counted.
  for (std::size_t at = doc.find("<item>"); at != std::string::npos; at = doc.find("<item>", at + 6)) ++n;
  return n;
}

// Writes the feed to o.output, guarding the published one.
int publish(const scan_options &o) {
  // The old file is read whole, as it serves three times: to count its items, to take its date,
  // and to compare it with the new document byte for byte. A missing or empty one goes straight to
  // the writing.
  std::string old;
  const bool exists = read_regular(o.output, old).status == read_result::ok;
  if (exists && !old.empty()) {
    const std::size_t published = count_items(old);
    // --force skips the comparison as a whole, and a file without items has nothing to lose. Both
    // still go through the date and the unchanged test below.
    if (!o.force && published > 0) {
      const char *summary = feed_diff(o.output.c_str());
      // An empty summary means that the library could not compare, and the published file is then
      // kept.
      if (!*summary) return library_failure();
      doc_ptr d = parse_json(summary);
      const long long removed = json_int(root_of(d), "removed");
      const bool emptied = feed_episode_count() == 0;
      // More than half, without a division: with 10 items published, removing 5 gives 10 > 10 and
      // is allowed, while removing 6 gives 12 > 10 and is refused. An emptied feed is refused
      // whatever the number removed.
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
      // A trial: the old date is set and the feed generated. If the text equals the old file, the
      // date stays; if not, something else has changed and the date goes back to the default.
      // Without this the date alone would make every run's document differ, and the unchanged case
      // below would not be met.
      const std::string kept = element(old, "lastBuildDate");
      if (!kept.empty() && feed_channel_set("lastBuildDate", kept.c_str()) == 0 && old != feed_generate())
        feed_channel_set("lastBuildDate", "");  // the library's default: now
    }
    // Generated anew because the date may have been reset after the trial. An empty document is
    // the library's sign of failure.
    const char *doc = feed_generate();
    if (!*doc) return library_failure();
    // Returning before the write keeps the file's modification time, so web servers and sync tools
    // see no change.
    if (old == doc) {
      print_summary(o);
      std::fprintf(stderr, "podcastfeed: %s is unchanged; left as it was\n", o.output.c_str());
      return EXIT_OK;
    }
  }
  // Reached for a new file, an empty one, or one whose content differs. The summary follows only
  // after the write has succeeded.
  if (feed_generate_to(o.output.c_str()) != 0) return library_failure();
  print_summary(o);
  std::fprintf(stderr, "podcastfeed: wrote %s\n", o.output.c_str());
  return EXIT_OK;
}

// Parses a scanning command's options and its `want` operands (the folder
// first), then scans; 0, or the exit code of a failure.
int scan_from_args(int argc, char **argv, const char *command, std::size_t want, const char *missing,
                   scan_options &o, std::vector<std::string> &operands) {
  // A wrong option or number of operands ends the process here, before the folder is touched.
  // `missing` is the name shown when there are too few operands.
  parse_scan_options(argc, argv, command, o, operands);
  if (operands.size() < want) usage_error(std::string(command) + ": missing " + missing);
  if (operands.size() > want) usage_error(std::string(command) + ": too many operands");
  // Set before run_scan, which needs the folder both for the scan and for the cache's place.
  o.dir = operands[0];
  return run_scan(o);
}

int cmd_scan(int argc, char **argv) {
  scan_options o;
  std::vector<std::string> operands;
  if (const int rc = scan_from_args(argc, argv, "scan", 1, "DIR", o, operands)) return rc;
  // Only a named file goes through the safe-publishing checks; on standard output there is no
  // published feed to compare with.
  if (!o.output.empty()) return publish(o);
  const char *doc = feed_generate();
  if (!*doc) return library_failure();
  // Output is buffered, so a full disk or a failed write may show only at the flush. Without it
  // the command could report success for a feed cut short.
  if (std::fputs(doc, stdout) < 0 || std::fflush(stdout) != 0) return failure("cannot write the feed to standard output");
  print_summary(o);
  return EXIT_OK;
}

int cmd_validate(int argc, char **argv) {
  scan_options o;
  std::vector<std::string> operands;
  if (const int rc = scan_from_args(argc, argv, "validate", 1, "DIR", o, operands)) return rc;
  // Below 0 the check itself failed, 0 means that every rule passed, and any other value means
  // that some did not. The report is fetched before the result is judged, because --json prints it
  // even after a failure.
  const int result = feed_validate();
  const char *report = feed_validate_report_json();
  if (result < 0) {
    if (o.json) std::printf("%s\n", report);
    return library_failure();
  }
  if (o.json) {
    std::printf("%s\n", report);
    return result == 0 ? EXIT_OK : EXIT_DIFFERENT;
  }
  doc_ptr doc = parse_json(report);
  yyjson_val *arr = root_of(doc);
  // A first pass finds the longest rule name, so that the details line up in one column in the
  // second pass.
  std::size_t width = 0;
  for (std::size_t i = 0; arr && i < yyjson_arr_size(arr); ++i)
    width = std::max(width, json_str(yyjson_arr_get(arr, i), "rule").size());
  for (std::size_t i = 0; arr && i < yyjson_arr_size(arr); ++i) {
    yyjson_val *r = yyjson_arr_get(arr, i);
    const bool ok = yyjson_get_bool(yyjson_obj_get(r, "ok"));
    // The * takes its width as an int, hence the cast.
    std::printf("%-4s  %-*s  %s\n", ok ? "ok" : "FAIL", static_cast<int>(width), json_str(r, "rule").c_str(),
                json_str(r, "detail").c_str());
  }
  // Advice is printed in the table form only, and the exit code comes from the rules alone.
  const std::vector<std::string> advice = feed_advice(o.found);
  if (advice.empty()) {
    std::printf("\nadvice: none\n");
  } else {
    std::printf("\nadvice (passes the rules, but podcast apps or directories reject or mishandle it):\n");
    for (const std::string &a : advice) std::printf("  %s\n", a.c_str());
  }
  return result == 0 ? EXIT_OK : EXIT_DIFFERENT;
}

int cmd_diff(int argc, char **argv) {
  scan_options o;
  std::vector<std::string> operands;
  if (const int rc = scan_from_args(argc, argv, "diff", 2, "DIR or FEED.xml", o, operands)) return rc;
  // The feed from the scan is the new side and the file is the old one. An empty summary is a
  // failure and not "no difference", so it gives exit 2.
  const char *summary = feed_diff(operands[1].c_str());
  if (!*summary) return library_failure();
  doc_ptr d = parse_json(summary);
  yyjson_val *root = root_of(d);
  const long long added = json_int(root, "added"), removed = json_int(root, "removed"),
                  changed = json_int(root, "changed");
  if (o.json) {
    std::printf("%s\n", summary);
  } else {
    std::printf("added %lld, removed %lld, changed %lld, unchanged %lld\n", added, removed, changed,
                json_int(root, "unchanged"));
    const std::string newest = json_str(root, "newest_pubDate");
    std::printf("newest episode: %s\n", newest.empty() ? "(no dated episode)" : newest.c_str());
  }
  // Like the diff tool: 1 for a difference and 0 for none, with --json or without, so that scripts
  // can go by the exit code alone.
  return added || removed || changed ? EXIT_DIFFERENT : EXIT_OK;
}

int cmd_stats(int argc, char **argv) {
  scan_options o;
  std::vector<std::string> operands;
  if (const int rc = scan_from_args(argc, argv, "stats", 1, "DIR", o, operands)) return rc;
  const char *json = feed_stats_json();
  // --json prints the library's text as it is, with its raw numbers; the lines below are for
  // people and add a rounded size.
  if (o.json) {
    std::printf("%s\n", json);
    return EXIT_OK;
  }
  doc_ptr d = parse_json(json);
  yyjson_val *root = root_of(d);
  const long long total = json_int(root, "total_bytes");
  std::printf("title:     %s\n", json_str(root, "title").c_str());
  std::printf("episodes:  %lld\n", json_int(root, "episodes"));
  std::printf("total:     %s (%lld bytes)\n", human_size(total).c_str(), total);
  std::printf("newest:    %s\n", json_str(root, "newest_pubDate").c_str());
  std::printf("feed type: %s\n", json_str(root, "feed_type").c_str());
  return EXIT_OK;
}

bool wants_help(int argc, char **argv) {
  // Starts at 1 because argv[0] is the command's own name. probe and sidecar have no option
  // parser, so they ask this first; otherwise "--help" would be taken as a file or an action.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
  return false;
}

int cmd_probe(int argc, char **argv) {
  if (wants_help(argc, argv)) {
    print_help();
    return EXIT_OK;
  }
  int first = 1;
  // A "--" in first place is dropped, so that the names after it may start with a dash.
  if (first < argc && std::strcmp(argv[first], "--") == 0) ++first;
  if (first >= argc) usage_error("probe: missing FILE");
  int rc = EXIT_OK;
  for (int i = first; i < argc; ++i) {
    // One line of JSON for each file, also for one that fails, so line n belongs to file n. A
    // failure does not stop the loop; it is kept in `rc` and gives exit 1 at the end.
    const char *result = media_probe(argv[i]);
    std::printf("%s\n", result);
    doc_ptr d = parse_json(result);
    if (!d || yyjson_obj_get(root_of(d), "error")) rc = EXIT_DIFFERENT;
  }
  return rc;
}

int cmd_sidecar(int argc, char **argv) {
  if (wants_help(argc, argv)) {
    print_help();
    return EXIT_OK;
  }
  if (argc < 2) usage_error("sidecar: missing get or set");
  const std::string what = argv[1];
  if (what == "get") {
    // The count includes the command's name: "sidecar", "get" and MEDIA make 3.
    if (argc != 3) usage_error(argc < 3 ? "sidecar get: missing MEDIA" : "sidecar get: too many operands");
    feed_channel_reset();  // a fresh process: this only empties the error text
    // An empty result stands for both a missing sidecar and a failure, so the error text is looked
    // at first. That is why it had to be emptied before this call.
    const char *text = feed_sidecar_read(argv[2]);
    if (*feed_last_error()) return library_failure();
    if (!*text) {
      std::fprintf(stderr, "podcastfeed: %s has no sidecar\n", argv[2]);
      // A missing sidecar gives exit 1, which a script can tell from the 2 of a real error.
      return EXIT_DIFFERENT;
    }
    std::printf("%s\n", text);
    return EXIT_OK;
  }
  if (what == "set") {
    if (argc != 4) usage_error(argc < 4 ? "sidecar set: missing MEDIA or JSON" : "sidecar set: too many operands");
    // The members the scan reads are checked first; the library judges the rest.
    episode_meta m;
    bool is_object = false;
    // `m` and `is_object` are filled but not used further: the check serves only to stop a bad
    // member before the file is written. The sidecar is written from the text as given.
    if (!check_episode_meta("sidecar set", argv[3], m, is_object)) return EXIT_TROUBLE;
    if (feed_sidecar_write(argv[2], argv[3]) != 0) return library_failure();
    return EXIT_OK;
  }
  usage_error("sidecar: unknown action '" + what + "' (get or set)");
}

// Writes a starter podcast.json: what the scan sets, to edit.
int cmd_init(int argc, char **argv) {
  scan_options o;
  std::vector<std::string> operands;
  // Does not go through scan_from_args, because that would also apply what the folder says and a
  // build date.
  parse_scan_options(argc, argv, "init", o, operands);
  if (operands.size() != 1) usage_error(operands.empty() ? "init: missing DIR" : "init: too many operands");
  o.dir = operands[0];
  std::string config, err;
  if (!build_config(o, config, err)) return failure(err);
  // apply_folder is left out, so the starter file holds the scan's own values and not those of a
  // podcast.json or sidecar already there.
  if (feed_episode_scan(o.dir.c_str(), config.c_str()) != 0) return library_failure();
  // Its result is the exit code; an existing file is replaced only with --force.
  return write_show_file(o.dir, o.force);
}

int dispatch(int argc, char **argv) {
  if (argc < 2) usage_error("missing command");
  // The command must come first; options before it are not looked for.
  const std::string cmd = argv[1];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    print_help();
    return EXIT_OK;
  }
  if (cmd == "--version") {
    std::printf("podcastfeed %s\n", PF_VERSION);
    return EXIT_OK;
  }
  struct command {
    const char *name;
    int (*run)(int, char **);
  };
  // A new command needs its row here and its lines in USAGE and HELP. Each function gets the
  // arguments from its own name on, which is why the parsers start at index 1.
  const command commands[] = {{"scan", cmd_scan},   {"validate", cmd_validate}, {"diff", cmd_diff},
                              {"stats", cmd_stats}, {"probe", cmd_probe},       {"sidecar", cmd_sidecar},
                              {"init", cmd_init}};
  for (const command &c : commands)
    if (cmd == c.name) return c.run(argc - 1, argv + 1);
  usage_error("unknown command '" + cmd + "'");
}

}  // namespace

int main(int argc, char **argv) {
  // Exceptions, a failed allocation for example, end with the usual message and exit 2. Catching
  // them here also unwinds the stack, so a running progress thread is joined and its line erased
  // before the message appears.
  try {
    return dispatch(argc, argv);
  } catch (const std::exception &e) {
    return failure(e.what());
  }
}
