// The directory scan: turning a directory of media files into the channel and
// the episode table.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>

#include "channel.h"
#include "episodes.h"
#include "internal.h"
#include "media_probe.h"
#include "name_list.h"
#include "feed_options.h"
#include "probe_cache.h"
#include "sidecar.h"
#include "urls.h"

// ---------------------------------------------------------------------------
// Directory scan.

namespace {

constexpr std::size_t DIR_TEXT_CAP = 2048;    // the directory text, with its NUL
constexpr std::size_t MEDIA_PATH_CAP = 3072;  // directory text, '/', entry name
static_assert(DIR_TEXT_CAP - 1 + 1 + NAME_SLOT - 1 < MEDIA_PATH_CAP, "a media path is never cut");
constexpr std::size_t TITLE_CAP = 1024;             // playlist_name and the derived title
constexpr std::size_t URL_SETTING_CAP = 2048;       // base_url, local_root, dist_root, relative part
constexpr std::size_t PROBE_CACHE_PATH_CAP = 4096;  // the probe cache file's path, with its NUL

constexpr const char DIST_PREFIX[] = "/data/dist/";

// Decorations removed from episode titles, in this order, matching case.
constexpr const char *PF_CLEAN_PATTERNS[] = {"(Official Music Video)",
                                             "(Official Video)",
                                             "(Lyric Video)",
                                             "(Official Audio)",
                                             "(Audio)",
                                             "[PIANO COVER]",
                                             "(LIVE)"};

// Lists every entry but "." and ".."; false when memory runs out.
bool list_dir(DIR *d, name_list &names) {
  while (const dirent *e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (!names.add(e->d_name)) return false;
  }
  return true;
}

struct dir_closer {
  void operator()(DIR *d) const noexcept { closedir(d); }
};
using dir_ptr = std::unique_ptr<DIR, dir_closer>;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

void trim_end(char *s, std::size_t &n, bool (*drop)(char)) {
  while (n > 0 && drop(s[n - 1])) --n;
  s[n] = '\0';
}

// Removes every occurrence of `pat`, searching again from the place of each cut.
void remove_all(char *s, std::size_t &n, const char *pat) {
  const std::size_t pl = std::strlen(pat);
  for (char *at = std::strstr(s, pat); at; at = std::strstr(at, pat)) {
    std::memmove(at, at + pl, n - static_cast<std::size_t>(at - s) - pl + 1);
    n -= pl;
  }
}

// The episode title of an entry name: extension, decorations, a trailing
// bracketed video id and stray blanks and dashes removed. false when memory
// for the working copy runs out.
bool clean_title(const char *name, char (&out)[PF_TITLE_CAP]) {
  text_ptr copy{strip_ext(name)};
  if (!copy) return false;
  char *s = copy.get();
  std::size_t n = std::strlen(s);
  for (const char *pat : PF_CLEAN_PATTERNS) remove_all(s, n, pat);
  trim_end(s, n, is_blank);
  if (n >= 3 && s[n - 1] == ']') {
    // The nearest '[' before the ']' that is not the text's first character.
    std::size_t lb = 0;
    for (std::size_t j = n - 2; j >= 1 && !lb; --j)
      if (s[j] == '[') lb = j;
    bool plain = lb != 0;
    for (std::size_t i = lb + 1; plain && i + 1 < n; ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      plain = std::isalnum(c) || c == '-';
    }
    if (plain) {
      n = lb;
      while (n > 0 && s[n - 1] == ' ') --n;
      s[n] = '\0';
    }
  }
  while (is_blank(*s)) {
    ++s;
    --n;
  }
  trim_end(s, n, is_blank);
  trim_end(s, n, [](char c) { return c == '-'; });
  trim_end(s, n, is_blank);
  copy_cut(out, s);
  return true;
}

// The channel title of a directory without playlist_name.
void derive_title(const char *dir_text, char (&out)[TITLE_CAP]) {
  const char *name = base_name(dir_text);
  if (std::strcmp(name, "all") == 0) {
    copy_cut(out, "My Music");
    return;
  }
  if (std::strcmp(name, "video") == 0) {
    copy_cut(out, "My Music Videos");
    return;
  }
  copy_cut(out, name);
  bool in_run = false;
  for (char *p = out; *p; ++p) {
    if (*p == '-' || *p == '_') *p = ' ';
    const auto c = static_cast<unsigned char>(*p);
    if (std::isalpha(c)) {
      if (!in_run) *p = static_cast<char>(std::toupper(c));
      in_run = true;
    } else {
      in_run = false;
    }
  }
}

// The directory's path below the distribution prefix, or the whole text,
// without leading or trailing '/'.
void relative_part(const char *dir_text, char (&out)[URL_SETTING_CAP]) {
  const std::size_t pl = sizeof DIST_PREFIX - 1;
  const char *rel = std::strncmp(dir_text, DIST_PREFIX, pl) == 0 ? dir_text + pl : dir_text;
  while (*rel == '/') ++rel;
  copy_cut(out, rel);
  std::size_t n = std::strlen(out);
  trim_end(out, n, [](char c) { return c == '/'; });
}

struct scan_config {
  char playlist_name[TITLE_CAP] = "";
  char base_url[URL_SETTING_CAP] = "";
  char local_root[URL_SETTING_CAP] = "";
  // Accepted for compatibility and ignored: the distribution prefix is fixed.
  char dist_root[URL_SETTING_CAP] = "";
  // The probe cache file; empty for none. A path that does not fit is not
  // cut (it would name another file): the scan then runs without a cache.
  char probe_cache[PROBE_CACHE_PATH_CAP] = "";
  // Leave out names that start with '.' (macOS "._" files among them)
  // before anything else: they take no slot and decide nothing.
  bool skip_hidden = false;
  // Threads that read the files' statuses and the files the probe memo
  // does not answer (1: none); the results are the same whatever the count.
  int jobs = 1;
};

// false when the text is not a JSON object; `no_memory` tells that it could
// not be read for lack of memory.
bool read_config(const char *json, scan_config &cfg, bool &no_memory) {
  no_memory = false;
  if (!json || !*json) return true;
  doc_ptr doc{pf_json_parse(json, &no_memory)};
  yyjson_val *root = doc ? yyjson_doc_get_root(doc.get()) : nullptr;
  if (!yyjson_is_obj(root)) return false;
  if (const char *v = member_text(root, "playlist_name")) copy_cut(cfg.playlist_name, v);
  if (const char *v = member_text(root, "base_url")) copy_cut(cfg.base_url, v);
  if (const char *v = member_text(root, "local_root")) copy_cut(cfg.local_root, v);
  if (const char *v = member_text(root, "dist_root")) copy_cut(cfg.dist_root, v);
  if (const char *v = member_text(root, "probe_cache"); v && std::strlen(v) < sizeof cfg.probe_cache)
    copy_cut(cfg.probe_cache, v);
  cfg.skip_hidden = yyjson_is_true(yyjson_obj_get(root, "skip_hidden"));
  if (yyjson_val *j = yyjson_obj_get(root, "jobs"); yyjson_is_uint(j))
    cfg.jobs = static_cast<int>(std::min<std::uint64_t>(yyjson_get_uint(j), 64));
  return true;
}

int scan_failed(const char *what) {
  set_err("feed_episode_scan: %s", what);
  return -1;
}

// The directory text: the argument without its trailing separators. false
// when it does not fit: once cut it would name another directory.
bool directory_text(const char *dir, char (&out)[DIR_TEXT_CAP]) {
  std::size_t dn = std::strlen(dir);
  while (dn > 0 && (dir[dn - 1] == '/' || dir[dn - 1] == '\\')) --dn;
  if (dn >= DIR_TEXT_CAP) return false;
  std::memcpy(out, dir, dn);
  out[dn] = '\0';
  return true;
}

// What the walk over the media names found beyond the records.
struct walk_result {
  char artwork[PF_IMAGE_CAP];  // the thumbnail of the newest media file that has one
  int made = 0;                // records filled
  bool video = false;          // a video file among them
  bool no_memory = false;
};

// Fills slot `made` from the media file `path` named `name` and its sidecar
// texts; false when memory for the title runs out.
bool fill_record(int made, const char *name, const char *path, const struct stat &st, const char *mime,
                 const char *thumb, const char *author) {
  pf_episode &ep = s_eps[made];
  ep_reset(&ep);
  char title[PF_TITLE_CAP];
  if (!clean_title(name, title)) return false;
  copy_cut(ep.title, title);
  copy_cut(ep.file, path);
  ep.size = st.st_size;
  fmt_rfc1123(st.st_mtim.tv_sec, ep.pubDate);
  copy_cut(ep.mime, mime);
  copy_cut(ep.image, thumb);
  copy_cut(ep.author, author);
  ep_keep_status(&ep, st);
  return true;
}

// Whether the walk looks at `name`: a media name of a kind the scan takes,
// not hidden when hidden names are left out, whose path fits a record.
const media_ext *walked_kind(const char *name, std::size_t dir_len, bool skip_hidden, bool podcast) {
  const media_ext *kind = media_ext_of(name, podcast);
  if (!kind || !scanned_by(*kind, podcast) || (skip_hidden && name[0] == '.')) return nullptr;
  return dir_len + 1 + std::strlen(name) < PF_FILE_CAP ? kind : nullptr;
}

// The statuses of the names the walk looks at, read ahead on threads: slot i
// holds name i's, `known` false where it could not be read. The reads share
// nothing but the next block to take, so the calling thread takes blocks too
// and every name is read even when no thread starts.
class status_ahead {
 public:
  // Reads nothing (and holds none) for a folder too small to gain from
  // threads, with one job, or without memory for the table.
  status_ahead(const name_list &names, int dir_fd, std::size_t dir_len, bool skip_hidden, int jobs) noexcept {
    constexpr std::size_t FEW = 256;  // below this, starting threads costs more than the reads
    const std::size_t n = names.size();
    if (jobs < 2 || n < FEW) return;
    table_ = static_cast<pf_file_status *>(pf_malloc(n * sizeof(pf_file_status)));
    if (!table_) return;
    std::atomic<std::size_t> next{0};
    const bool podcast = podcast_profile();
    const auto read = [&]() noexcept {
      constexpr std::size_t BLOCK = 64;
      for (std::size_t at; (at = next.fetch_add(BLOCK)) < n;) {
        for (std::size_t i = at; i < std::min(n, at + BLOCK); ++i) {
          struct stat st = {};
          const char *name = names[i];
          table_[i] = {};
          if (walked_kind(name, dir_len, skip_hidden, podcast) && ::fstatat(dir_fd, name, &st, 0) == 0)
            table_[i] = ep_status_of(st);
        }
      }
    };
    // One thread first has the records the walk will fill mapped, one for
    // each media name up to the table's size, so that their page faults
    // pass beside the reads instead of in the walk.
    const auto prefault_then_read = [&]() noexcept {
      int media = 0;
      for (std::size_t i = 0; i < n && media < PF_MAX_EPISODES; ++i)
        if (walked_kind(names[i], dir_len, skip_hidden, podcast)) ++media;
      ep_table_prefault(media);
      read();
    };
    std::thread threads[64];
    int started = 0;
    for (; started < std::min(jobs, 64) - 1; ++started) {
      try {
        threads[started] = started == 0 ? std::thread(prefault_then_read) : std::thread(read);
      } catch (const std::system_error &) {  // no more threads: those started and this one read the rest
        break;
      }
    }
    read();
    for (int t = 0; t < started; ++t) threads[t].join();
  }
  status_ahead(const status_ahead &) = delete;
  status_ahead &operator=(const status_ahead &) = delete;
  ~status_ahead() { pf_free(table_); }
  // The status of name i into `st`, read now when none was read ahead;
  // false when it cannot be read.
  bool status(std::size_t i, const name_list &names, int dir_fd, struct stat &st) const noexcept {
    if (!table_) return ::fstatat(dir_fd, names[i], &st, 0) == 0;
    if (!table_[i].known) return false;
    st = ep_status_stat(table_[i]);
    return true;
  }

 private:
  pf_file_status *table_ = nullptr;
};

// One walk over the media names reads each file's status and sidecar once:
// it chooses the artwork and the kind of feed among all of them and fills
// the records of the first 4096, which become episodes once the channel is
// set. Only regular files (after symbolic links) count: a directory, FIFO or
// device named like media is no episode, and a name whose status cannot be
// read names no file. Nor does a path too long for the record: cut, it
// would name another file.
void walk_media(const name_list &names, int dir_fd, const char *dir_text, const scan_config &cfg, walk_result &w) {
  copy_cut(w.artwork, PF_DEFAULT_ARTWORK_URL);
  std::int64_t newest = 0;
  const std::size_t dir_len = std::strlen(dir_text);
  const bool podcast = podcast_profile();
  // Looked up in the open folder: the name alone, not the whole path again.
  const status_ahead statuses(names, dir_fd, dir_len, cfg.skip_hidden, cfg.jobs);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const char *name = names[i];
    const media_ext *kind = walked_kind(name, dir_len, cfg.skip_hidden, podcast);
    if (!kind) continue;
    char path[MEDIA_PATH_CAP];  // "dir/name", which always fits
    const std::size_t name_len = std::strlen(name);
    std::memcpy(path, dir_text, dir_len);
    path[dir_len] = '/';
    std::memcpy(path + dir_len + 1, name, name_len + 1);
    struct stat st = {};
    if (!statuses.status(i, names, dir_fd, st) || !S_ISREG(st.st_mode)) continue;
    w.video = w.video || makes_video(*kind, podcast);
    char thumb[PF_IMAGE_CAP] = "", author[PF_AUTHOR_CAP] = "";
    // The listing tells whether the sidecar is there, without a failed open
    // for each of the many media files that have none.
    char side_name[NAME_SLOT + 5];  // the name's stem and ".json", which always fit
    const std::size_t stem = sidecar_stem_len(name);
    std::memcpy(side_name, name, stem);
    std::memcpy(side_name + stem, ".json", 6);
    const bool have_sidecar = names.contains(side_name) && sidecar_load(path, thumb, author) == 0;
    if (have_sidecar && thumb[0] && st.st_mtim.tv_sec > newest) {
      newest = st.st_mtim.tv_sec;
      copy_cut(w.artwork, thumb);
    }
    if (w.made >= PF_MAX_EPISODES || w.no_memory) continue;
    if (fill_record(w.made, name, path, st, media_mime(*kind, podcast), thumb, author)) ++w.made;
    else w.no_memory = true;
  }
}

// The channel a scan sets: the title, the artwork chosen, and the texts of
// an audio or a video feed.
void set_scan_channel(const scan_config &cfg, const char *dir_text, bool video, const char *artwork) {
  char title[TITLE_CAP];
  if (cfg.playlist_name[0]) copy_cut(title, cfg.playlist_name);
  else derive_title(dir_text, title);
  feed_channel_reset();
  feed_channel_set("title", title);
  feed_channel_set("description", video ? "Personal video playlist" : "Personal audio playlist");
  feed_channel_set("language", "en");
  feed_channel_set("author", "My Music");
  feed_channel_set("category", video ? "TV & Film" : "Music");
  feed_channel_set("explicit", "false");
  feed_channel_set("artwork", artwork);
}

// The base URL, local root and GUID prefix of the scanned directory; false
// when memory runs out.
bool set_scan_urls(const scan_config &cfg, const char *dir_text) {
  char rel[URL_SETTING_CAP];
  relative_part(dir_text, rel);
  char base[sizeof PF_DEFAULT_BASE_URL + 1 + URL_SETTING_CAP];
  if (cfg.base_url[0]) copy_cut(base, cfg.base_url);
  else std::snprintf(base, sizeof base, "%s/%s", PF_DEFAULT_BASE_URL, rel);
  return urls_set_derived(base, cfg.local_root[0] ? cfg.local_root : dir_text, rel) == 0;
}

// The scan's cache file, read and checked on a thread while the folder is
// listed and walked when the scan has threads, else when it is taken.
class cache_reader {
 public:
  explicit cache_reader(const scan_config &cfg) noexcept : path_(cfg.probe_cache) {
    if (!path_[0] || cfg.jobs < 2) return;
    try {
      thread_ = std::thread([this]() noexcept {
        read_ = probe_cache_read(path_);
        probe_cache_prefault(read_);
      });
    } catch (const std::system_error &) {  // read when taken
    }
  }
  cache_reader(const cache_reader &) = delete;
  cache_reader &operator=(const cache_reader &) = delete;
  ~cache_reader() {
    if (thread_.joinable()) thread_.join();
    probe_cache_free(read_);
  }
  // Fills the memo from the file; the token of probe_cache_load, 0 without a cache.
  std::uint64_t take() noexcept {
    if (!path_[0]) return 0;
    if (thread_.joinable()) thread_.join();
    else read_ = probe_cache_read(path_);
    probe_cache_staged *read = read_;
    read_ = nullptr;
    return probe_cache_take(read);
  }

 private:
  const char *path_;
  probe_cache_staged *read_ = nullptr;
  std::thread thread_;
};

// The probes of the first `made` records, in name order. A cache file lends
// them the results of an earlier scan, and takes back those of this one.
void probe_records(const scan_config &cfg, int made, cache_reader &cache) {
  const std::uint64_t cached = cache.take();
  const char *files[PF_MAX_EPISODES];
  for (int k = 0; k < made; ++k) files[k] = s_eps[k].file;
  media_probe_batch(
      files, [](int k, struct stat &st) { st = ep_status_stat(s_eps[k].status); }, made, cfg.jobs,
      [](int k, const char *result, void *) { ep_take_probe(&s_eps[k], result, false); }, nullptr);
  if (cfg.probe_cache[0]) {
    probe_cache_save(cfg.probe_cache, files, static_cast<std::size_t>(made), cached);
  }
}

}  // namespace

extern "C" int feed_episode_scan(const char *dir, const char *config_json) noexcept {
  feed_state_changed();
  if (!dir || !*dir) return scan_failed("NULL dir");
  scan_config cfg;
  bool config_memory = false;
  if (!read_config(config_json, cfg, config_memory))
    return scan_failed(config_memory ? "out of memory" : "config_json is not an object");
  char dir_text[DIR_TEXT_CAP];
  if (!directory_text(dir, dir_text)) return scan_failed("path too long");

  cache_reader cache(cfg);
  name_list names;
  dir_ptr d{opendir(dir)};
  if (!d) {
    set_err("feed_episode_scan: cannot open dir %s", dir);
    return -1;
  }
  if (!list_dir(d.get(), names)) return scan_failed("out of memory");
  names.sort();
  ep_table_clear();

  walk_result w;
  walk_media(names, dirfd(d.get()), dir_text, cfg, w);
  d.reset();
  set_scan_channel(cfg, dir_text, w.video, w.artwork);
  if (!set_scan_urls(cfg, dir_text)) {
    for (int k = 0; k < w.made; ++k) ep_texts_release(&s_eps[k]);  // records that never became episodes
    return scan_failed("out of memory");
  }
  ep_table_commit(w.made);
  probe_records(cfg, w.made, cache);
  if (w.no_memory) return scan_failed("out of memory");
  clear_err();
  return 0;
}
