// Shared pieces of the podcastfeed command. The command uses the library
// through its public header only, as any host does.
#pragma once

#include <podcastfeed.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Exit codes, as diff(1) and most tools use them.
constexpr int EXIT_OK = 0;
constexpr int EXIT_DIFFERENT = 1;  // a rule failed, a probe failed, a diff found changes
constexpr int EXIT_TROUBLE = 2;    // usage errors and library failures
constexpr int EXIT_REFUSED = 3;    // safe publishing kept the published feed

// The commands, each given the arguments from its own name on; an exit code.
int cmd_scan(int argc, char **argv);
int cmd_validate(int argc, char **argv);
int cmd_diff(int argc, char **argv);
int cmd_stats(int argc, char **argv);
int cmd_probe(int argc, char **argv);
int cmd_sidecar(int argc, char **argv);
int cmd_init(int argc, char **argv);
int cmd_serve(int argc, char **argv);

// The help on standard output.
void print_help();
// "podcastfeed: MSG" and the usage on standard error, then exit 2.
[[noreturn]] void usage_error(const std::string &msg);
// "podcastfeed: MSG" on standard error; returns EXIT_TROUBLE.
int failure(const std::string &msg);
// The library's last error as a failure; returns EXIT_TROUBLE.
int library_failure();

// The last component of a path: what follows its last '/'.
inline std::string base_name(const std::string &path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A path without its file name's extension, as the library names sidecars:
// a '.' in a folder's name, or one that begins the file name, is no extension.
inline std::string_view stem_view(std::string_view path) {
  const std::size_t name = path.find_last_of('/') + 1;  // npos + 1 is 0: no folder
  const std::size_t dot = path.find_last_of('.');
  return dot == std::string_view::npos || dot <= name ? path : path.substr(0, dot);
}
inline std::string stem(const std::string &path) { return std::string(stem_view(path)); }

// The sidecar of a media file: its stem and ".json".
inline std::string sidecar_of(const std::string &media) { return stem(media) + ".json"; }

// Episode i's field as the library gives it; "" where it gives none (a bad
// index). The text is the library's: see feed_episode_field.
inline const char *episode_text(int i, const char *name) {
  const char *v = feed_episode_field(i, name);
  return v ? v : "";
}
// The same, copied.
inline std::string episode_field(int i, const char *name) { return episode_text(i, name); }

// "12.3 MB": decimal units, one decimal below 100.
std::string human_size(std::int64_t bytes);

// true when the text is well-formed UTF-8 that XML 1.0 allows throughout.
bool clean_text(std::string_view text);
// Number of characters (code points) of a UTF-8 text; bad bytes count one each.
std::size_t char_count(const std::string &text);

// Whether `text` is well-formed UTF-8; it repaired, each ill-formed part
// one U+FFFD, as the feed writer repairs it.
bool utf8_valid(const std::string &text);
std::string utf8_repaired(const std::string &text);

// RFC 1123 text of a time, as the feed writes dates.
std::string rfc1123(std::time_t t);
// A date as RFC 1123 text ("Mon, 01 Jun 2026 10:00:00 GMT", other zones and
// no day name too) or ISO 8601 ("2026-06-01", "2026-06-01T10:00:00Z",
// "2026-06-01T12:00:00+02:00"); a bare date is midnight UTC.
bool parse_date(const std::string &text, std::time_t &out);
bool parse_date(const char *text, std::time_t &out);  // a NUL-terminated text, judged alike
// Whether `text` is such a date but for its year, which a feed writes with
// four digits, from 1000 to 9999 ("0999-06-01", "1 Jun 10000 10:00 GMT").
bool date_but_for_its_year(const std::string &text);

enum class order_kind { name, newest, oldest };

// The most episodes the library's table holds, and so a feed.
constexpr std::size_t MAX_EPISODES = 4096;

// How the command applies the folder after the library's scan.
struct folder_settings {
  std::string dir;              // the folder as typed, without trailing '/': what messages name
  std::string real_dir;         // the folder resolved once (realpath): what the library scans
  bool keep_hidden = false;     // keep names starting with '.'
  bool title_given = false;     // the command line set the title
  bool include_future = false;  // publish episodes whose sidecar pubDate lies ahead
  long long min_age = 0;        // leave out files modified fewer seconds ago than this; 0: none
  order_kind order = order_kind::name;
  bool tags = true;                 // take what the media files' tags say (--no-tags)
  bool extract_art = true;          // use embedded covers, written into artwork/ (--no-extract-art)
  bool write_art = false;           // this command writes the covers (scan); the others use those written
  bool ends_after = false;          // the process ends once this scan's work is done (not serve)
  bool compares_published = false;  // the run compares with a published feed: diff, scan -o over one
  std::string public_folder;        // the folder's public URL, once known; "" when there is none
  std::string tag_cache;            // the tag cache's file, beside the probe cache; "" when there is none
  int jobs = 1;                     // threads that read the tags the tag cache does not hold (-j)
};

// A file of the folder as messages name it: under the folder as typed.
std::string shown_path(const folder_settings &s, const std::string &file);

// What applying the folder did.
struct folder_result {
  std::size_t hidden = 0;           // hidden media names left out
  std::set<std::string> show_keys;  // channel keys podcast.json set
  std::set<std::string> dated;      // files whose sidecar gave the date
  std::set<std::string> guided;     // files whose sidecar gave the GUID
  std::string show_file_sidecar;    // a media file whose sidecar is podcast.json
  // The rest of what was left out, and why.
  std::map<std::string, std::size_t> unsupported;  // files by lower-case extension
  std::size_t subfolders = 0;                      // folders, which are not scanned
  std::size_t not_regular = 0;                     // media names that are no regular file
  std::size_t over_limit = 0;                      // media files beyond the table's 4096
  std::string over_first, over_last;               // the first and last of them by name
  std::size_t changing = 0;                        // files modified less than --min-age ago
  std::size_t future = 0;                          // episodes held back until their pubDate
  std::time_t next_due = 0;                        // the earliest pubDate held back
  std::string apple_podcasts, antennapod;          // podcast.json's links to the show's pages there
};

// podcast.json as read before the scan: its channel members, checked, and
// where it says the folder is published.
struct show_file {
  std::string path;  // as messages name it
  bool present = false;
  std::vector<std::pair<std::string, std::string>> channel;  // channel key and value, in the file's order
  bool has_base = false;                                     // a "base_url" member, perhaps the empty one init writes
  std::string base_url;                                      // its text; "" when empty or blank
  std::string apple_podcasts, antennapod;                    // the show's pages there, for the show's page
};

// Reads and checks DIR/podcast.json: a missing file is no error. Prints a
// warning for each unknown member and an error for each bad or blank value;
// false when there was an error.
bool read_show_file(const folder_settings &s, show_file &show);

// The episode members of a sidecar, checked.
struct episode_meta {
  std::string title, pub_date, guid, url;  // pub_date as RFC 1123 text
  std::string image, author;               // thumbnail and author, which the library's scan set too
  bool has_title = false;
  std::vector<std::pair<std::string, std::string>> fields;  // the podcast members, as feed_episode_set takes them
};

// The sidecars' members of each episode by its index: null where it has no
// sidecar, so that a folder of many files without one holds a pointer each.
using episode_metas = std::vector<std::unique_ptr<episode_meta>>;
// Episode i's members, empty where it has no sidecar.
inline const episode_meta &meta_of(const episode_metas &metas, std::size_t i) {
  static const episode_meta none;
  return metas[i] ? *metas[i] : none;
}

// Checks a sidecar's members: thumbnail and author (read by the library's
// scan), title, pubDate, guid and url, and the podcast members description,
// season and episode (positive whole numbers), episodeType (full, trailer or
// bonus), explicit (true or false), link, transcript and chapters. Prints a warning for each unknown
// member and an error for each bad value; false when there was an error.
// `is_object` tells whether the text is a JSON object at all.
bool check_episode_meta(const std::string &label, const char *json, episode_meta &m, bool &is_object);

// After a scan whose channel holds a text that is not UTF-8 (the title of a
// folder whose name is not), sets the title again as the feed writes it, the
// faults repaired to U+FFFD, so that every step sees the channel's texts.
// False, with the message printed, when the library refuses it.
bool repair_channel_title();

// Scans the folder with the library's `config` (progress shown unless
// `quiet`), then applies it: counts what the folder holds that makes no
// episode, leaves out files still changing, applies podcast.json and the
// sidecars' episode members (the default GUID from the file's public URL, a
// sidecar's guid winning), holds back episodes not due yet and orders the
// items. A failed scan leaves its message in feed_last_error; what applying
// finds wrong is printed.
enum class scan_outcome { applied, library_failed, refused };
scan_outcome scan_and_apply(const folder_settings &s, const show_file &show, folder_result &r, const char *config,
                            bool quiet);

// Says every pair of items that share a GUID or an enclosure URL, naming both
// files; false when there is one, since such a feed must not be written.
// Reads the GUIDs and URLs from `fetched` where given (every episode's, of
// the feed as it is).
struct episode_fields;
bool check_duplicates(const folder_settings &s, const std::vector<episode_fields> *fetched = nullptr);

// Writes DIR/podcast.json with the channel the scan set and `base_url` (the
// placeholder "" when empty), leaving out the library's placeholder
// artwork; an exit code.
int write_show_file(const folder_settings &s, const std::string &base_url, bool force);

// Counts, by listing the folder, the names that make no episode: hidden
// media names (unless kept), files of media kinds the scan does not take,
// subfolders, media names that are no regular file, and media files beyond
// the table.
void count_left_out(const folder_settings &s, folder_result &r);
// Leaves out the episodes whose file was modified less than --min-age ago:
// a file still being copied.
void leave_out_changing(const folder_settings &s, folder_result &r);
// Holds back the episodes whose sidecar pubDate lies in the future, unless
// --include-future.
void hold_back_future(const folder_settings &s, folder_result &r);

// The kinds the scan takes, for messages: ".m4a, .m4b, ... and .wave".
std::string scan_kinds();

// What was left out, for the summary line: ", 2 hidden files left out
// (--keep-hidden keeps them), 1 .wav left out (not supported)", or "".
std::string left_out_text(const folder_settings &s, const folder_result &r);
