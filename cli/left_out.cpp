// What the folder holds that makes no episode, and episodes left out on
// purpose: counted so that the summary can say every one of them and why.
#include <dirent.h>
#include <fcntl.h>
#include <podcastfeed.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "cli.h"
#include "files.h"
#include "folder_names.h"
#include "media_ext.h"

namespace {

// Audio and video kinds that no reader of the library measures.
const char *const OTHER_MEDIA[] = {".3gp",  ".aac", ".aif", ".aiff", ".amr", ".avi",  ".flac", ".mka", ".mkv",
                                   ".mpeg", ".mpg", ".oga", ".ogg",  ".ogv", ".opus", ".webm", ".wma", ".wmv"};

// The extension of a media kind the scan does not take, in lower case, or "".
std::string unsupported_ext(const char *name) {
  const char *dot = std::strrchr(name, '.');
  if (!dot || dot == name) return "";
  std::string ext = dot;
  for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (is_media_name(name, true)) return "";  // the podcast profile's scan takes every kind of the table
  for (const char *e : OTHER_MEDIA)
    if (ext == e) return ext;
  return "";
}

// Removes episode `i`, and the file from what the sidecars gave.
void drop_episode(int i, folder_result &r) {
  const std::string file = episode_text(i, "file");
  if (feed_episode_remove(i) != 0) return;
  r.dated.erase(file);
  r.guided.erase(file);
}

std::string count_of(std::size_t n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "2 .wav, 1 .mov": the most frequent first.
std::string by_extension(const std::map<std::string, std::size_t> &counts) {
  std::vector<std::pair<std::string, std::size_t>> v(counts.begin(), counts.end());
  std::stable_sort(v.begin(), v.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
  std::string out;
  for (const auto &[ext, n] : v) out += (out.empty() ? "" : ", ") + std::to_string(n) + " " + ext;
  return out;
}

}  // namespace

std::string scan_kinds() {
  std::vector<std::string> exts;
  for (const media_ext &e : PF_MEDIA_EXTS) exts.emplace_back(e.ext);
  std::sort(exts.begin(), exts.end());
  std::string out;
  for (std::size_t i = 0; i < exts.size(); ++i) out += (i == 0 ? "" : i + 1 == exts.size() ? " and " : ", ") + exts[i];
  return out;
}

void count_left_out(const folder_settings &s, folder_result &r) {
  const std::vector<listed_entry> *entries = folder_entries(s.real_dir);
  if (!entries) return;
  std::vector<std::string_view> media;  // regular media files the scan may take
  for (const listed_entry &e : *entries) {
    const char *name = e.name.c_str();
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    const bool is_media = is_media_name(name, true);
    if (name[0] == '.' && !s.keep_hidden) {
      if (is_media) ++r.hidden;
      continue;
    }
    // The listing's type where it is one, the file's status through a link
    // (as the scan looks) where it is a link or the listing does not say.
    struct stat st = {};
    bool known = true;
    if (e.type == DT_REG) st.st_mode = S_IFREG;
    else if (e.type == DT_DIR) st.st_mode = S_IFDIR;
    else known = stat((s.real_dir + "/" + e.name).c_str(), &st) == 0;
    if (is_media) {
      if (known && S_ISREG(st.st_mode)) media.emplace_back(e.name);
      else ++r.not_regular;
    } else if (known && S_ISDIR(st.st_mode)) {
      if (std::strcmp(name, "artwork") != 0) ++r.subfolders;  // artwork/ holds the covers the command wrote
    } else if (known && S_ISREG(st.st_mode)) {
      if (const std::string ext = unsupported_ext(name); !ext.empty()) ++r.unsupported[ext];
    }
  }
  const int made = feed_episode_count();
  if (static_cast<std::size_t>(made) < MAX_EPISODES || media.size() <= static_cast<std::size_t>(made)) return;
  // Which did not fit: the media files that are no episode, by name.
  std::set<std::string, std::less<>> taken;
  for (int i = 0; i < made; ++i)
    if (const char *f = feed_episode_field(i, "file")) taken.insert(base_name(f));
  std::vector<std::string> out;
  for (const std::string_view n : media)
    if (taken.find(n) == taken.end()) out.emplace_back(n);
  if (out.empty()) return;
  std::sort(out.begin(), out.end());
  r.over_limit = out.size(), r.over_first = out.front(), r.over_last = out.back();
}

void leave_out_changing(const folder_settings &s, folder_result &r) {
  if (s.min_age <= 0) return;
  const std::time_t now = std::time(nullptr);
  for (int i = feed_episode_count() - 1; i >= 0; --i) {
    const char *f = feed_episode_field(i, "file");
    struct stat st = {};
    if (!f || !episode_file_status(i, f, st)) continue;
    if (now - st.st_mtim.tv_sec < s.min_age) {
      drop_episode(i, r);
      ++r.changing;
    }
  }
}

void hold_back_future(const folder_settings &s, folder_result &r) {
  if (s.include_future || r.dated.empty()) return;  // no date of a sidecar or a tag to hold back
  const std::time_t now = std::time(nullptr);
  for (int i = feed_episode_count() - 1; i >= 0; --i) {
    const char *f = feed_episode_field(i, "file");
    if (!f || !r.dated.count(f)) continue;
    std::time_t t = 0;
    const char *date = feed_episode_field(i, "pubDate");
    if (!date || !parse_date(date, t) || t <= now) continue;
    drop_episode(i, r);
    if (r.future++ == 0 || t < r.next_due) r.next_due = t;
  }
}

std::string left_out_text(const folder_settings &s, const folder_result &r) {
  std::vector<std::string> parts;
  if (r.hidden > 0)
    parts.push_back(count_of(r.hidden, "hidden file", "hidden files") + " left out (--keep-hidden keeps them)");
  if (!r.unsupported.empty())
    parts.push_back(by_extension(r.unsupported) + " left out (not supported: the scan takes " + scan_kinds() + ")");
  if (r.subfolders > 0) parts.push_back(count_of(r.subfolders, "subfolder", "subfolders") + " not scanned");
  if (r.not_regular > 0)
    parts.push_back(r.not_regular == 1 ? "1 media name left out (not a regular file)"
                                       : std::to_string(r.not_regular) + " media names left out (not regular files)");
  if (r.over_limit > 0)
    parts.push_back(count_of(r.over_limit, "media file", "media files") + " left out (a feed holds at most " +
                    std::to_string(MAX_EPISODES) + " episodes): \"" + r.over_first +
                    (r.over_limit == 1 ? "\"" : "\" to \"" + r.over_last + "\""));
  if (r.changing > 0)
    parts.push_back(count_of(r.changing, "file", "files") + " left out (modified less than " +
                    std::to_string(s.min_age) + " s ago, --min-age)");
  if (r.future > 0)
    parts.push_back(count_of(r.future, "episode", "episodes") +
                    (r.future == 1 ? " held back until its pubDate (" : " held back until their pubDates (the next ") +
                    rfc1123(r.next_due) + "; --include-future publishes " + (r.future == 1 ? "it" : "them") + ")");
  std::string out;
  for (const std::string &p : parts) out += ", " + p;
  return out;
}
