// Tags and images of the media files, applied below the sidecars.
#include "file_meta.h"

#include <dirent.h>
#include <sys/stat.h>
#include <uuid/uuid.h>

#include <podcastfeed.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <ctime>
#include <system_error>
#include <thread>

#include "files.h"
#include "first_with.h"
#include "folder_names.h"
#include "images.h"
#include "media_ext.h"
#include "public_url.h"
#include "tag_cache.h"
#include "tags.h"
#include "threads.h"
#include "warn.h"

namespace {

// The namespace of the covers' names: any fixed UUID serves, so that equal
// bytes always give equal names.
const uuid_t COVER_NS = {0x6e, 0x0f, 0x2a, 0x51, 0x3c, 0x8d, 0x4b, 0x1e,
                         0x9f, 0x47, 0x0c, 0x5a, 0x8e, 0x21, 0xd3, 0x90};

bool regular(const std::string &path) {
  struct stat st {};
  return listed(path) && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool has_member(const episode_meta &m, const char *key) {
  for (const auto &[k, v] : m.fields)
    if (k == key) return true;
  return false;
}

// The date of a tag as RFC 1123 text: the whole of it when it reads as a
// date, else its day alone (a time without an offset is no instant).
std::string tag_date(const std::string &date) {
  std::time_t t = 0;
  if (parse_date(date, t) || parse_date(date.substr(0, 10), t)) return rfc1123(t);
  return "";
}

void take_tags(const file_tags &t, episode_meta &m) {
  if (!m.has_title && !t.title.empty()) m.title = t.title, m.has_title = true;
  if (m.author.empty() && !t.artist.empty()) m.author = t.artist;
  if (!has_member(m, "description") && !t.comment.empty()) m.fields.emplace_back("description", t.comment);
  if (!has_member(m, "episode") && t.track) m.fields.emplace_back("episode", std::to_string(t.track));
  if (!has_member(m, "season") && t.disc) m.fields.emplace_back("season", std::to_string(t.disc));
  if (m.pub_date.empty() && !t.date.empty()) m.pub_date = tag_date(t.date);
}

// NAME.jpg, NAME.jpeg or NAME.png beside the media file; "" when none.
std::string beside_image(const std::string &file) {
  if (!image_listed(stem_view(file))) return "";  // most media files have none: asked without a copy
  const std::string base = stem(file);
  for (const char *ext : {".jpg", ".jpeg", ".png", ".JPG", ".JPEG", ".PNG"})
    if (regular(base + ext)) return base + ext;
  return "";
}

// Writes the cover into artwork/ unless a file of its name holds it already;
// false, said, when that cannot be done or the name holds other bytes.
bool write_cover(const folder_settings &s, const std::string &name, const std::string &bytes) {
  const std::string dir = s.real_dir + "/artwork", path = dir + "/" + name;
  std::string there;
  const read_result r = read_regular(path, there, bytes.size() + 1);
  if (r.status == read_result::ok && there == bytes) return true;
  if (r.status != read_result::open_failed || r.error != ENOENT) {
    std::fprintf(stderr, "podcastfeed: %s holds something else than the cover it is named for; move it away\n",
                 (shown_path(s, "artwork") + "/" + name).c_str());
    return false;
  }
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "podcastfeed: cannot make %s: %s\n", shown_path(s, "artwork").c_str(), std::strerror(errno));
    return false;
  }
  const write_result w = write_atomic(path, bytes, false);
  if (w.status == write_result::ok) return true;
  if (w.status == write_result::exists) return write_cover(s, name, bytes);  // made meanwhile: compare it
  std::fprintf(stderr, "podcastfeed: cannot write %s: %s\n", (shown_path(s, "artwork") + "/" + name).c_str(),
               std::strerror(w.error));
  return false;
}

}  // namespace

std::string cover_name(const std::string &bytes) {
  const char *ext = image_ext_of(bytes);
  if (*ext == '\0') return "";
  uuid_t out;
  uuid_generate_sha1(out, COVER_NS, bytes.data(), bytes.size());
  char text[37];
  uuid_unparse_lower(out, text);
  return std::string(text) + ext;
}

std::string folder_cover(const std::string &real_dir) {
  const std::vector<listed_entry> *entries = folder_entries(real_dir);
  if (!entries) return "";
  std::string best;
  int best_rank = 1 << 30;
  // The names in rank order: each stem with .jpg, .jpeg and .png.
  static const std::string NAMES[] = {"cover.jpg",   "cover.jpeg",  "cover.png",    "folder.jpg",
                                      "folder.jpeg", "folder.png",  "artwork.jpg",  "artwork.jpeg",
                                      "artwork.png", "podcast.jpg", "podcast.jpeg", "podcast.png"};
  for (const listed_entry &e : *entries) {
    const std::string &name = e.name;
    // "cover.png" to "artwork.jpeg", each ending in g
    if (name.size() < 9 || name.size() > 12 || (name.back() | 0x20) != 'g') continue;
    const std::string low = lower(name);
    for (int k = 0; k < 12; ++k)
      if (low == NAMES[k] && k < best_rank && regular(real_dir + "/" + name)) best = name, best_rank = k;
  }
  return best;
}

namespace {

// The image beside the file when the episode may take its image from the
// folder; "" when it may not or there is none.
std::string image_beside(const folder_settings &s, const std::string &file, const episode_meta &m) {
  return m.image.empty() && !s.public_folder.empty() ? beside_image(file) : "";
}

// Whether the episode's image may come from the file's embedded cover, with
// `beside` as image_beside found it.
bool wants_cover(const folder_settings &s, const episode_meta &m, const std::string &beside) {
  return m.image.empty() && !s.public_folder.empty() && s.extract_art && beside.empty();
}

// The file's tags as the tag cache keeps them, read with TagLib; `size`
// and `opened` as for read_tags.
kept_tags read_kept(const std::string &file, bool want_cover, long long size, struct stat *opened = nullptr) {
  kept_tags k;
  k.tags = read_tags(file, want_cover, size, opened);
  k.covered = want_cover;
  if (!k.tags.cover.empty()) {
    k.cover = cover_name(k.tags.cover);
    k.cover_unusable = k.cover.empty();
  }
  return k;
}

// A file's status, and the tag cache's entry for it when that answers.
struct looked_up {
  struct stat st {};
  bool known = false;
  const kept_tags *cached = nullptr;  // the cache's own entry
};

// The file's status (episode `index`'s as the library kept it, when it
// did), and its tags when the tag cache answers for it. A scan that writes
// the covers reads a covered file again, to compare the cover with the one
// under artwork/.
looked_up look_up(const folder_settings &s, const std::string &file, bool want_cover, int index = -1) {
  looked_up a;
  const auto usable = [&](const kept_tags *k) { return k && !(s.write_art && want_cover && !k->cover.empty()); };
  // The library's status text is the cache's key as it is: a file the cache
  // answers for needs its status no further (`known` stays false).
  const char *kept = index >= 0 ? feed_episode_field(index, "file_status") : nullptr;
  const bool have_text = kept && *kept;
  if (have_text)
    if (const kept_tags *k = tag_cache_find_by_id(file, kept, want_cover); usable(k)) return a.cached = k, a;
  a.known = file_status_of(kept, file.c_str(), a.st);
  if (a.known && !have_text) a.cached = tag_cache_find(file, a.st, want_cover);
  if (!usable(a.cached)) a.cached = nullptr;
  return a;
}

// The tags read while the library scans, of the media files of the folder,
// by name, each with the status of the file as it was read. An entry
// serves the episode of its file when the scan kept that same status.
// The names are the listing's own texts and the tags are handed on as they
// are, so that the reads take their memory once.
struct early_read {
  std::string_view name;
  std::string status;  // as the library writes it; "": the file could not be read
  std::unique_ptr<kept_tags> k;
  // Read, and without tags: kept as this alone, so that the many files
  // without tags take no room, and the pass after reads no memory the
  // reading threads wrote.
  bool untagged = false;
};
std::vector<early_read> s_early;  // in name order
std::string s_early_dir;          // their folder, as the library's paths name it

// Forgets the early reads, and the room they took.
void forget_early() { std::vector<early_read>().swap(s_early); }

// The early read of the file at `path`, or null. The episodes ask in the
// listing's order as the scan keeps it, so `next` (where the last one was
// found, plus one) is tried before a search.
early_read *early_read_of(const std::string &path, std::size_t &next) {
  if (s_early.empty() || path.size() <= s_early_dir.size() + 1 ||
      path.compare(0, s_early_dir.size(), s_early_dir) != 0 || path[s_early_dir.size()] != '/')
    return nullptr;
  const std::string_view name = std::string_view(path).substr(s_early_dir.size() + 1);
  auto at = s_early.begin() + static_cast<std::ptrdiff_t>(std::min(next, s_early.size()));
  if (at == s_early.end() || at->name != name)
    at = std::lower_bound(s_early.begin(), s_early.end(), name,
                          [](const early_read &e, std::string_view n) { return e.name < n; });
  if (at == s_early.end() || at->name != name) return nullptr;
  next = static_cast<std::size_t>(at - s_early.begin()) + 1;
  // The names lie in the listing's order, written on the reader's CPU: the
  // one asked a few episodes on is fetched now, not waited for then.
  if (next + 3 < s_early.size()) __builtin_prefetch(s_early[next + 3].name.data());
  return &*at;
}

// An early read as the episode wants it: without the cover where it wants
// none, just as a read without the cover gives it.
std::unique_ptr<kept_tags> as_wanted(std::unique_ptr<kept_tags> k, bool want_cover) {
  if (!want_cover)
    k->covered = false, k->cover.clear(), k->cover_unusable = false, k->tags.cover.clear(), k->tags.cover_mime.clear();
  return k;
}

// What the pass ahead found of each episode's file: where the tag cache
// holds its tags, or the tags read. Entries point into the cache, which
// outlives them. An episode whose file an earlier episode has, or that has
// none, has no entry.
struct ahead_tags {
  bool ahead = false;     // an entry
  bool untagged = false;  // read ahead, and without tags (`read` null)
  bool want_cover = false;
  long long size = -1;  // the file's size, where its status was read
  const kept_tags *cached = nullptr;
  std::unique_ptr<kept_tags> read;
  std::string file;  // to read on the threads
};
std::vector<ahead_tags> s_ahead;  // by episode

// What episode `index`'s file's tags say: as the pass ahead found them,
// else from the tag cache, else read; what was read is kept in the cache.
kept_tags file_tags_of(const folder_settings &s, const std::string &file, bool want_cover, int index) {
  looked_up a;
  std::unique_ptr<kept_tags> read;
  bool untagged = false;
  ahead_tags *at = index >= 0 && static_cast<std::size_t>(index) < s_ahead.size()
                       ? &s_ahead[static_cast<std::size_t>(index)]
                       : nullptr;
  if (at && at->ahead && at->want_cover == want_cover) {
    a.cached = at->cached;
    read = std::move(at->read);
    untagged = at->untagged;
    // The status serves the read below and the cache; a read done ahead
    // without a cache to keep it in needs none.
    if (!a.cached && (!(read || untagged) || tag_cache_open()))
      a.known = episode_file_status(index, file.c_str(), a.st);
    *at = ahead_tags{};
  } else {
    a = look_up(s, file, want_cover);
  }
  kept_tags k;
  if (a.cached) {
    k = *a.cached;
    if (!want_cover) k.cover.clear(), k.cover_unusable = false;
    return k;
  }
  if (read) k = std::move(*read);
  else if (untagged) k.covered = want_cover;  // as a read of the file without tags gives it
  else k = read_kept(file, want_cover, a.known ? a.st.st_size : -1);
  if (a.known) tag_cache_keep(file, a.st, k);
  return k;
}

}  // namespace

void forget_tags_ahead() {
  std::vector<ahead_tags>().swap(s_ahead);
  forget_early();
}

void read_tags_early(const folder_settings &s) {
  s_early.clear();
  const std::vector<listed_entry> *entries = folder_entries(s.real_dir);
  if (!s.tags || !entries) return;
  // The media names the scan can take, in its order and to its limit, of
  // regular files only: a FIFO or device named like media is never opened.
  // A cover is read where an episode could want one: the episodes that do
  // not take it as it is.
  s_early_dir = s.real_dir;
  while (!s_early_dir.empty() && s_early_dir.back() == '/') s_early_dir.pop_back();
  const auto regular_file = [](const listed_entry &e) {
    if (e.type == DT_REG) return true;
    struct stat st {};
    return (e.type == DT_LNK || e.type == DT_UNKNOWN) && stat((s_early_dir + "/" + e.name).c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
  };
  for (const listed_entry &e : *entries)
    if (is_media_name(e.name.c_str(), true) && (e.name[0] != '.' || s.keep_hidden) && regular_file(e))
      s_early.push_back({e.name, {}, nullptr});
  std::sort(s_early.begin(), s_early.end(), [](const early_read &a, const early_read &b) { return a.name < b.name; });
  if (s_early.size() > MAX_EPISODES) s_early.resize(MAX_EPISODES);
  const bool cover = s.extract_art && !s.public_folder.empty();
  on_threads(
      s_early.size(), s.jobs,
      [&](std::size_t j) {
        early_read &e = s_early[j];
        try {
          struct stat st {};
          kept_tags k = read_kept(s_early_dir + "/" + std::string(e.name), cover, -1, &st);
          if (!S_ISREG(st.st_mode)) return;
          e.status = file_status_text(st);
          if (k.holds_nothing()) e.untagged = true;
          else e.k = std::make_unique<kept_tags>(std::move(k));
        } catch (...) {  // left to be read again when its episode asks
          e.k.reset();
          e.untagged = false;
        }
      },
      own_descriptor_table);
}

void read_tags_ahead(const folder_settings &s, const episode_metas &metas) {
  s_ahead.clear();
  if (!s.tags) return;
  s_ahead.resize(metas.size());
  // The files' texts stay while no episode changes, as here.
  first_with files(metas.size());
  std::vector<ahead_tags *> reads;
  std::size_t next_early = 0;
  std::string file;  // each episode's file in turn, in room kept between them
  for (std::size_t i = 0; i < metas.size(); ++i) {
    const char *f = feed_episode_field(static_cast<int>(i), "file");
    if (!f || !*f) continue;
    if (files.add(f, static_cast<int>(i) + 1) != 0) continue;  // two episodes of one file: the first one's wish
    ahead_tags &a = s_ahead[i];
    a.ahead = true;
    file.assign(f);
    const episode_meta &m = meta_of(metas, i);
    a.want_cover = wants_cover(s, m, image_beside(s, file, m));
    // Read while the library scanned, from the file the scan found: where
    // the library kept the status the early read saw, and no cache entry
    // answers first, their texts alone are compared.
    early_read *early = early_read_of(file, next_early);
    const bool read_early = early && (early->k || early->untagged);
    const auto take_early = [&a, early]() {
      if (early->k) a.read = as_wanted(std::move(early->k), a.want_cover);
      a.untagged = early->untagged;
    };
    if (read_early) {
      const char *kept = feed_episode_field(static_cast<int>(i), "file_status");
      if (kept && *kept && early->status == kept && !tag_cache_find_by_id(file, kept, a.want_cover)) {
        take_early();
        continue;
      }
    }
    const looked_up l = look_up(s, file, a.want_cover, static_cast<int>(i));
    a.cached = l.cached;
    a.size = l.known ? l.st.st_size : -1;
    if (a.cached) continue;
    if (read_early && l.known && early->status == file_status_text(l.st)) {
      take_early();
      continue;
    }
    a.file = file;
    reads.push_back(&a);
  }
  forget_early();
  // The files the cache does not answer for, read on s.jobs threads.
  on_threads(reads.size(), s.jobs, [&](std::size_t j) {
    ahead_tags &a = *reads[j];
    a.read = std::make_unique<kept_tags>(read_kept(a.file, a.want_cover, a.size));
  });
}

bool take_file_meta(const folder_settings &s, int index, const std::string &file, episode_meta &m) {
  const std::string beside = image_beside(s, file, m);
  const bool want_cover = wants_cover(s, m, beside);
  if (!beside.empty()) m.image = s.public_folder + "/" + url_quote(base_name(beside));
  if (!s.tags) return true;
  const kept_tags k = file_tags_of(s, file, want_cover, index);
  take_tags(k.tags, m);
  if (k.cover_unusable) {
    warn(shown_path(s, base_name(file)) + ": its embedded cover is neither JPEG nor PNG, so it is not used");
    return true;
  }
  if (k.cover.empty()) return true;
  // scan writes the cover; the other commands use one an earlier scan wrote.
  if (s.write_art ? !write_cover(s, k.cover, k.tags.cover) : !regular(s.real_dir + "/artwork/" + k.cover))
    return !s.write_art;
  m.image = s.public_folder + "/artwork/" + k.cover;
  return true;
}
