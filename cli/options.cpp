// The scanning commands' options, the scan configuration they make, the
// probe cache's default place and the build date.
#include "options.h"

#include <getopt.h>
#include <sys/stat.h>
#include <yyjson.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files.h"
#include "hash.h"
#include "json.h"
#include "json_read.h"
#include "warn.h"

namespace {

// What getopt_long returns for an option without a short letter.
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
  OPT_NO_CACHE,
  OPT_MIN_AGE,
  OPT_INCLUDE_FUTURE,
  OPT_STRICT,
  OPT_PAGE,
  OPT_NO_TAGS,
  OPT_NO_EXTRACT_ART,
  OPT_LISTEN,
  OPT_PRIVATE,
  OPT_NEW_TOKEN,
  OPT_JOBS = 'j'
};

// The scanning commands, as the bits of an option's row.
enum command_bit : unsigned { SCAN = 1, VALIDATE = 2, DIFF = 4, STATS = 8, INIT = 16, SERVE = 32 };
constexpr unsigned EVERY = SCAN | VALIDATE | DIFF | STATS | INIT;
constexpr unsigned SCANNING = EVERY | SERVE;  // serve scans as the others do

struct command_name {
  const char *name;
  unsigned bit;
};
constexpr command_name COMMANDS[] = {{"scan", SCAN},   {"validate", VALIDATE}, {"diff", DIFF},
                                     {"stats", STATS}, {"init", INIT},         {"serve", SERVE}};

// One option: its long name, whether it takes a value, what getopt_long
// returns for it (its short letter where it has one) and the commands that
// take it.
struct option_row {
  const char *name;
  int has_arg;
  int id;
  unsigned commands;
};
constexpr option_row OPTIONS[] = {
    {"title", required_argument, OPT_TITLE, SCANNING},
    {"base-url", required_argument, OPT_BASE, SCANNING},
    {"local-root", required_argument, OPT_ROOT, SCANNING},
    {"config", required_argument, OPT_CONFIG, SCANNING},
    {"build-date", required_argument, OPT_BUILD_DATE, SCANNING},
    {"quiet", no_argument, 'q', SCANNING},
    {"help", no_argument, OPT_HELP, SCANNING},
    {"output", required_argument, 'o', SCAN | SERVE},
    {"force", no_argument, OPT_FORCE, SCAN | INIT},
    {"json", no_argument, OPT_JSON, VALIDATE | DIFF | STATS},
    {"keep-hidden", no_argument, OPT_KEEP_HIDDEN, SCANNING},
    {"order", required_argument, OPT_ORDER, SCANNING},
    {"cache", required_argument, OPT_CACHE, SCANNING},
    {"no-cache", no_argument, OPT_NO_CACHE, SCANNING},
    {"min-age", required_argument, OPT_MIN_AGE, SCANNING & ~INIT},
    {"include-future", no_argument, OPT_INCLUDE_FUTURE, SCANNING & ~INIT},
    {"strict", optional_argument, OPT_STRICT, VALIDATE},
    {"page", required_argument, OPT_PAGE, SCAN},
    {"no-tags", no_argument, OPT_NO_TAGS, SCANNING},
    {"no-extract-art", no_argument, OPT_NO_EXTRACT_ART, SCANNING},
    {"listen", required_argument, OPT_LISTEN, SERVE},
    {"private", no_argument, OPT_PRIVATE, SERVE},
    {"new-token", no_argument, OPT_NEW_TOKEN, SERVE},
    {"jobs", required_argument, OPT_JOBS, SCANNING},
};

bool has_short(const option_row &r) { return r.id < OPT_TITLE; }

// The option as a refusal names it: its short form where it has one.
std::string spelling(const option_row &r) {
  return has_short(r) ? std::string("-") + static_cast<char>(r.id) : std::string("--") + r.name;
}

const option_row *row_of(int id) {
  for (const option_row &r : OPTIONS)
    if (r.id == id) return &r;
  return nullptr;
}

unsigned bit_of(const char *command) {
  for (const command_name &c : COMMANDS)
    if (std::strcmp(c.name, command) == 0) return c.bit;
  return 0;
}

// Every long name goes to getopt_long, so that an abbreviation means the same
// option in every command; one the command does not take is refused by name.
std::vector<option> long_options() {
  std::vector<option> out;
  for (const option_row &r : OPTIONS) out.push_back({r.name, r.has_arg, nullptr, r.id});
  out.push_back({nullptr, 0, nullptr, 0});
  return out;
}

// The short letters of the options the command takes, after a ':' that has
// getopt_long tell a missing value from an unknown option.
std::string short_options(unsigned command) {
  std::string out = ":";
  for (const option_row &r : OPTIONS)
    if (has_short(r) && (r.commands & command)) out += std::string(1, static_cast<char>(r.id)) + (r.has_arg ? ":" : "");
  return out;
}

// A number of seconds, as --min-age takes it.
long long seconds_value(const char *value, const char *command) {
  char *end = nullptr;
  errno = 0;
  const long long v = std::strtoll(value, &end, 10);
  if (!*value || *end || errno == ERANGE || v < 0 || !std::isdigit(static_cast<unsigned char>(value[0])))
    usage_error(std::string(command) + ": --min-age takes a number of seconds, not '" + value + "'");
  return v;
}

// A count of reading threads, as -j takes it: 1 to 64.
int jobs_value(const char *value, const char *command) {
  char *end = nullptr;
  const long v = std::strtol(value, &end, 10);
  if (!*value || *end || v < 1 || v > 64 || !std::isdigit(static_cast<unsigned char>(value[0])))
    usage_error(std::string(command) + ": -j takes a number of threads from 1 to 64, not '" + value + "'");
  return static_cast<int>(v);
}

// Stores one option, with its value where it takes one.
void apply(int id, const char *value, const char *command, scan_options &o) {
  switch (id) {
    case OPT_TITLE: o.title = value, o.have_title = true; break;
    case OPT_BASE: o.base_url = value, o.have_base = true; break;
    case OPT_ROOT: o.local_root = value, o.have_root = true; break;
    case OPT_CONFIG: o.config = value; break;
    case OPT_BUILD_DATE: o.build_date = value, o.have_build_date = true; break;
    case 'q': o.quiet = true; break;
    case OPT_HELP: print_help(); std::exit(EXIT_OK);
    case 'o': o.output = value; break;
    case OPT_FORCE: o.force = true; break;
    case OPT_JSON: o.json = true; break;
    case OPT_KEEP_HIDDEN: o.folder.keep_hidden = true; break;
    case OPT_CACHE: o.cache = value, o.have_cache = true; break;
    case OPT_NO_CACHE: o.no_cache = true; break;
    case OPT_INCLUDE_FUTURE: o.folder.include_future = true; break;
    case OPT_NO_TAGS: o.folder.tags = false; break;
    case OPT_NO_EXTRACT_ART: o.folder.extract_art = false; break;
    case OPT_LISTEN: o.listen = value; break;
    case OPT_PRIVATE: o.private_paths = true; break;
    case OPT_NEW_TOKEN: o.new_token = true; break;
    case OPT_JOBS: o.jobs = jobs_value(value, command); break;
    case OPT_STRICT:
      if (!value) o.strict = 1;
      else if (std::strcmp(value, "warnings") == 0) o.strict = 2;
      else usage_error(std::string(command) + ": --strict takes no value or =warnings, not '" + value + "'");
      break;
    case OPT_PAGE: o.page = value; break;
    case OPT_MIN_AGE: o.folder.min_age = seconds_value(value, command), o.have_min_age = true; break;
    case OPT_ORDER:
      if (std::strcmp(value, "name") == 0) o.folder.order = order_kind::name;
      else if (std::strcmp(value, "newest") == 0) o.folder.order = order_kind::newest;
      else if (std::strcmp(value, "oldest") == 0) o.folder.order = order_kind::oldest;
      else usage_error(std::string(command) + ": --order takes name, newest or oldest, not '" + value + "'");
      break;
  }
}

// The real path of `path`, which need not exist yet: its nearest existing
// folder resolved, the names below it as written; "" when none resolves.
std::string resolved(const std::string &path) {
  std::string head = path, tail;
  for (;;) {
    if (char *r = realpath(head.empty() ? "/" : head.c_str(), nullptr)) {
      std::string out = r;
      std::free(r);
      return out == "/" && !tail.empty() ? tail : out + tail;
    }
    if (errno != ENOENT || head == ".") return "";
    const std::size_t slash = head.find_last_of('/');
    tail = (slash == std::string::npos ? "/" + head : head.substr(slash)) + tail;
    head = slash == std::string::npos ? "." : head.substr(0, slash);
  }
}

// true when the file `path` would lie in the folder `dir` or below it, the
// folders on its way made or not.
bool inside(const std::string &path, const std::string &dir) {
  const std::size_t slash = path.find_last_of('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string ps = resolved(parent);
  char *d = realpath(dir.c_str(), nullptr);
  bool in = false;
  if (!ps.empty() && d) {
    const std::string ds = d;
    in = ps == ds ||
         (ps.size() > ds.size() && ps.compare(0, ds.size(), ds) == 0 && (ds == "/" || ps[ds.size()] == '/'));
  }
  std::free(d);
  return in;
}

// Whether two paths name one file: by their real paths, or by the files
// they lead to where both are there.
bool same_file(const std::string &a, const std::string &b) {
  const std::string ra = resolved(a);
  if (!ra.empty() && ra == resolved(b)) return true;
  struct stat sa {};
  struct stat sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

void parse_scan_options(int argc, char **argv, const char *command, scan_options &o,
                        std::vector<std::string> &operands) {
  const unsigned bit = bit_of(command);
  const std::vector<option> longs = long_options();
  const std::string shorts = short_options(bit);
  optind = 1;
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr)) != -1;) {
    if (c == ':') usage_error(std::string(command) + ": option " + argv[optind - 1] + " needs a value");
    const option_row *row = row_of(c);
    if (!row) usage_error(std::string(command) + ": unknown option " + argv[optind - 1]);
    if (!(row->commands & bit)) usage_error(std::string(command) + ": unknown option " + spelling(*row));
    // An empty file name names no file; left to stand, it would read as the
    // option left out (-o "$FEED" with FEED unset, say, writing to standard
    // output instead).
    if (optarg && !*optarg && (c == 'o' || c == OPT_PAGE || c == OPT_CONFIG || c == OPT_CACHE))
      usage_error(std::string(command) + ": " + spelling(*row) + " takes a file name, not an empty text");
    apply(c, optarg, command, o);
  }
  for (int i = optind; i < argc; ++i) operands.emplace_back(argv[i]);
  // The page never goes over the feed it links.
  if (!o.page.empty() && !o.output.empty() && same_file(o.page, o.output))
    usage_error(std::string(command) + ": --page and -o name one file");
}

plain_args read_plain_args(int argc, char **argv, const char *flag) {
  plain_args out;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options && arg == "--") options = false;
    else if (options && (arg == "--help" || arg == "-h")) out.help = true;
    else if (options && flag && arg == flag) out.flagged = true;
    else out.operands.push_back(arg);
  }
  return out;
}

std::string default_cache(const std::string &dir) {
  std::string base;
  if (const char *xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') base = xdg;
  else if (const char *home = std::getenv("HOME"); home && home[0] == '/') base = std::string(home) + "/.cache";
  else return "";
  char *abs = realpath(dir.c_str(), nullptr);
  if (!abs) return "";
  const std::uint64_t h = fnv1a(abs, std::strlen(abs));
  std::free(abs);
  const std::string folder = base + "/podcastfeed";
  char name[32];
  std::snprintf(name, sizeof name, "/%016llx.probes", static_cast<unsigned long long>(h));
  const std::string path = folder + name;
  // Checked before anything is made: no cache folder appears in the served
  // one. A path that is not UTF-8 cannot be named in the scan's JSON.
  if (inside(path, dir) || !utf8_valid(path)) return "";
  if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return "";
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return "";
  return inside(path, dir) ? "" : path;  // a link made meanwhile may lead inside
}

constexpr std::size_t CONFIG_MAX = 1u << 20;  // a scan configuration is a few members

namespace {

// The config file's base_url and local_root; false, with the message, when
// one is not a string. An empty one counts as none, as the library reads it.
bool config_urls_of(yyjson_mut_val *root, const scan_options &o, config_urls &cfg, std::string &err) {
  const auto take = [&](const char *key, bool &has, std::string &value) {
    yyjson_mut_val *v = yyjson_mut_obj_get(root, key);
    if (!v) return true;
    if (!yyjson_mut_is_str(v)) return err = o.config + ": member \"" + key + "\" must be a string", false;
    value = yyjson_mut_get_str(v);
    has = !value.empty();
    return true;
  };
  return take("base_url", cfg.has_base, cfg.base) && take("local_root", cfg.has_root, cfg.root);
}

// What a probe cache's first line names as its format, as the library
// writes it.
constexpr std::string_view PROBE_CACHE_FORMAT = "tarnwick-podcastfeed probe cache";

// Whether something is at `path` that is no probe cache by its first line:
// the scan leaves such a file as it is and keeps no cache.
bool foreign_cache(const std::string &path) {
  std::string head;
  const read_result r = read_start(path, head, 4096);
  if (r.status == read_result::open_failed && r.error == ENOENT) return false;
  const std::size_t nl = head.find('\n');
  if (r.status != read_result::ok || nl == std::string::npos) return true;
  head.resize(nl);
  const doc_ptr doc = parse_json(head.c_str());
  return json_str(root_of(doc), "format") != PROBE_CACHE_FORMAT;
}

// The probe cache's member: none, the one named, or the folder's default.
bool put_cache(scan_options &o, yyjson_mut_doc *doc, yyjson_mut_val *root, std::string &err) {
  if (o.no_cache) {
    yyjson_mut_obj_remove_key(root, "probe_cache");
    return true;
  }
  std::string path;
  if (o.have_cache) {
    if (inside(o.cache, o.dir))
      return err = "--cache " + o.cache + ": must not be inside the scanned folder, which a web server may serve",
             false;
    path = o.cache;
  } else if (!yyjson_mut_obj_get(root, "probe_cache")) {
    path = default_cache(o.dir);
  }
  if (!path.empty()) {
    yyjson_mut_obj_remove_key(root, "probe_cache");
    yyjson_mut_obj_add_strcpy(doc, root, "probe_cache", path.c_str());
  }
  // The media files' tags are kept beside their probes.
  if (const char *probes = yyjson_mut_get_str(yyjson_mut_obj_get(root, "probe_cache")); probes && *probes) {
    o.folder.tag_cache = std::string(probes) + ".tags";
    if (foreign_cache(probes))
      warn(std::string("the probe cache ") + probes +
           " holds something else than a probe cache (by its first line): it is left as it is, and no probes are "
           "cached");
  }
  return true;
}

}  // namespace

void resolve_folder(scan_options &o) {
  std::string typed = o.dir;
  while (typed.size() > 1 && typed.back() == '/') typed.pop_back();
  o.folder.dir = typed == "/" ? "" : typed;  // joined with "/" and a name, "/" gives "/name"
  char *real = realpath(o.dir.c_str(), nullptr);
  o.folder.real_dir = real ? real : o.dir;
  std::free(real);
}

bool build_config(scan_options &o, const show_file &show, std::string &out, std::string &err) {
  mut_doc_ptr doc{yyjson_mut_doc_new(nullptr)};
  if (!doc) return err = "out of memory", false;
  yyjson_mut_val *root = nullptr;
  if (!o.config.empty()) {
    std::string text;
    const read_result read = read_stream(o.config, text, CONFIG_MAX);
    if (read.status == read_result::open_failed)
      return err = "cannot read " + o.config + ": " + std::strerror(read.error), false;
    if (read.status == read_result::no_writer)
      return err = "--config " + o.config + ": nothing opened it for writing within 5 seconds", false;
    if (read.status == read_result::too_big)
      return err = "--config " + o.config + ": over 1 MiB, which no scan configuration needs", false;
    // What opens but cannot be read to its end, a directory say, holds no object either.
    doc_ptr in;
    if (read.status == read_result::ok && !(in = read_json(o.config, text, err))) return false;
    if (!yyjson_is_obj(root_of(in))) return err = o.config + " does not hold a JSON object", false;
    root = yyjson_val_mut_copy(doc.get(), root_of(in));
  } else {
    root = yyjson_mut_obj(doc.get());
  }
  if (!root) return err = "out of memory", false;
  yyjson_mut_doc_set_root(doc.get(), root);
  const auto put = [&](const char *key, const std::string &value) {
    yyjson_mut_obj_remove_key(root, key);
    yyjson_mut_obj_add_strcpy(doc.get(), root, key, value.c_str());
  };
  if (o.have_title && !utf8_valid(o.title)) warn("--title is not UTF-8; its faults are written as U+FFFD");
  if (o.have_title) put("playlist_name", utf8_repaired(o.title));
  o.folder.title_given = yyjson_mut_obj_get(root, "playlist_name") != nullptr;
  config_urls cfg;
  if (!config_urls_of(root, o, cfg, err) || !resolve_public_url(o, show, cfg, err)) return false;
  // The library derives each URL from the folder's URL and the file's name
  // alone: the folder it is given is the resolved one, and it is its own root.
  put("base_url", o.url.folder);
  // A folder whose path is not UTF-8 cannot be named in JSON: without a
  // local root the library takes the folder it scans, this same one.
  yyjson_mut_obj_remove_key(root, "local_root");
  if (utf8_valid(o.folder.real_dir)) put("local_root", o.folder.real_dir);
  yyjson_mut_obj_remove_key(root, "skip_hidden");
  yyjson_mut_obj_add_bool(doc.get(), root, "skip_hidden", !o.folder.keep_hidden);
  yyjson_mut_obj_remove_key(root, "jobs");
  yyjson_mut_obj_add_uint(doc.get(), root, "jobs", static_cast<std::uint64_t>(o.jobs));
  o.folder.jobs = o.jobs;
  if (!put_cache(o, doc.get(), root, err)) return false;
  yyjson_write_err werr = {};
  char *text = yyjson_mut_write_opts(doc.get(), 0, nullptr, nullptr, &werr);
  if (!text && werr.code == YYJSON_WRITE_ERROR_INVALID_STRING)
    return err =
               "--base-url or --cache holds bytes that are not UTF-8, which the scan's settings cannot carry; give it in UTF-8",
           false;
  if (!text) return err = "out of memory", false;
  out = text;
  std::free(text);
  return true;
}

std::string build_date_text(const std::string &in) {
  const std::string digits = in[0] == '@' ? in.substr(1) : in;
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) {
    errno = 0;
    const long long v = std::strtoll(digits.c_str(), nullptr, 10);
    if (errno == ERANGE) return "";
    return rfc1123(static_cast<std::time_t>(v));
  }
  std::time_t t = 0;
  return parse_date(in, t) ? rfc1123(t) : "";
}
