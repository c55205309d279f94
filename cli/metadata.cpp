// What the folder says beyond its media files: the show's podcast.json, read
// before the library's scan (it says where the show is published) and
// applied after it through the library's own setters, each episode's sidecar
// members and default GUID, and the item order.
#include <malloc.h>
#include <podcastfeed.h>
#include <sys/stat.h>
#include <yyjson.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli.h"
#include "files.h"
#include "json.h"
#include "json_read.h"
#include "media_ext.h"
#include "public_url.h"
#include "file_meta.h"
#include "folder_names.h"
#include "heap_room.h"
#include "progress.h"
#include "show_notes.h"
#include "tag_cache.h"
#include "tags.h"
#include "threads.h"
#include "warn.h"

namespace {

constexpr std::size_t SHOW_FILE_MAX = 1 << 20;     // podcast.json is a few hundred bytes
constexpr std::size_t SIDECAR_FILE_MAX = 1 << 20;  // what the library's scan reads of a sidecar too

// The channel keys that podcast.json may set, in the channel's order.
const char *const SHOW_KEYS[] = {"title", "description", "language", "author", "category", "explicit", "artwork"};

// The explicit flag as the channel stores it: a JSON boolean, or one of the
// texts podcast directories know.
bool explicit_text(yyjson_val *v, std::string &out) {
  if (yyjson_is_bool(v)) return out = yyjson_get_bool(v) ? "true" : "false", true;
  if (!yyjson_is_str(v)) return false;
  out = yyjson_get_str(v);
  return out == "true" || out == "false" || out == "yes" || out == "no" || out == "clean";
}

// The podcast profile's channel keys that podcast.json may set too; init
// writes none of them. Each is a non-blank string but `locked` (a boolean,
// or "yes" or "no") and `type` (episodic or serial).
const char *const PODCAST_SHOW_KEYS[] = {"type",   "owner_name",  "owner_email",  "copyright",
                                         "link",   "feed_url",    "new_feed_url", "podcast_guid",
                                         "locked", "funding_url", "funding_text"};

// The show's pages in two directories, linked from the show's page only.
bool is_page_link(const char *k) { return std::strcmp(k, "apple_podcasts") == 0 || std::strcmp(k, "antennapod") == 0; }

bool is_show_key(const char *k) {
  if (is_page_link(k)) return true;
  for (const char *s : SHOW_KEYS)
    if (std::strcmp(s, k) == 0) return true;
  for (const char *s : PODCAST_SHOW_KEYS)
    if (std::strcmp(s, k) == 0) return true;
  return false;
}

// The lock as the channel stores it: "yes" or "no", from a JSON boolean or
// those texts.
bool locked_text(yyjson_val *v, std::string &out) {
  if (yyjson_is_bool(v)) return out = yyjson_get_bool(v) ? "yes" : "no", true;
  if (!yyjson_is_str(v)) return false;
  out = yyjson_get_str(v);
  return out == "yes" || out == "no";
}

// 8-4-4-4-12 hex digits, as a podcast's GUID is written.
bool is_uuid(const std::string &v) {
  if (v.size() != 36) return false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? v[i] != '-' : !std::isxdigit(static_cast<unsigned char>(v[i]))) return false;
  }
  return true;
}

bool blank(const std::string &v) { return v.find_first_not_of(" \t\r\n") == std::string::npos; }

// Whether the member `key` of `obj`, met in its order, is the first of its
// name: a later one is said and left alone, as the library's reading of the
// same file (the first member of a name) leaves it.
bool first_of_name(const std::string &label, yyjson_val *obj, yyjson_val *key) {
  if (yyjson_obj_getn(obj, yyjson_get_str(key), yyjson_get_len(key)) == yyjson_obj_iter_get_val(key)) return true;
  warn(label + ": member \"" + yyjson_get_str(key) + "\" appears again (ignored; the first one counts)");
  return false;
}

// One member of podcast.json checked into `show`; false when it is wrong.
bool take_show_member(const char *k, yyjson_val *val, show_file &show) {
  const char *path = show.path.c_str();
  std::string v;
  if (std::strcmp(k, "explicit") == 0) {
    if (!explicit_text(val, v)) {
      std::fprintf(stderr, "podcastfeed: %s: member \"explicit\" must be true, false, \"yes\", \"no\" or \"clean\"\n",
                   path);
      return false;
    }
  } else if (std::strcmp(k, "locked") == 0) {
    if (!locked_text(val, v)) {
      std::fprintf(stderr, "podcastfeed: %s: member \"locked\" must be true, false, \"yes\" or \"no\"\n", path);
      return false;
    }
  } else if (!yyjson_is_str(val)) {
    std::fprintf(stderr, "podcastfeed: %s: member \"%s\" must be a string\n", path, k);
    return false;
  } else {
    v = yyjson_get_str(val);
  }
  if (std::strcmp(k, "base_url") == 0) {
    // Empty, it is the placeholder init writes: a feed file waits for it.
    show.has_base = true;
    show.base_url = blank(v) ? "" : v;
    return true;
  }
  if (blank(v)) {
    std::fprintf(stderr, "podcastfeed: %s: member \"%s\" is empty; give it the show's own text, or remove it\n", path,
                 k);
    return false;
  }
  if (is_page_link(k)) {
    if (v.rfind("https://", 0) != 0 && v.rfind("http://", 0) != 0) {
      std::fprintf(stderr, "podcastfeed: %s: member \"%s\" must be the show's http(s) URL there, not \"%s\"\n", path, k,
                   v.c_str());
      return false;
    }
    (std::strcmp(k, "apple_podcasts") == 0 ? show.apple_podcasts : show.antennapod) = v;
    return true;
  }
  if (std::strcmp(k, "type") == 0 && v != "episodic" && v != "serial") {
    std::fprintf(stderr, "podcastfeed: %s: member \"type\" must be \"episodic\" or \"serial\", not \"%s\"\n", path,
                 v.c_str());
    return false;
  }
  if (std::strcmp(k, "podcast_guid") == 0 && !is_uuid(v)) {
    std::fprintf(stderr,
                 "podcastfeed: %s: member \"podcast_guid\" must be a UUID (8-4-4-4-12 hex digits), not \"%s\"; "
                 "remove it to have the one the feed URL gives\n",
                 path, v.c_str());
    return false;
  }
  show.channel.emplace_back(k, v);
  return true;
}

}  // namespace

std::string shown_path(const folder_settings &s, const std::string &file) { return s.dir + "/" + base_name(file); }

bool read_show_file(const folder_settings &s, show_file &show) {
  show.path = shown_path(s, "podcast.json");
  std::string text;
  const read_result read = read_regular(s.real_dir + "/podcast.json", text, SHOW_FILE_MAX);
  // None there; a folder that is none is the scan's to say.
  if (read.status == read_result::open_failed && (read.error == ENOENT || read.error == ENOTDIR)) return true;
  const char *path = show.path.c_str();
  if (read.status == read_result::open_failed || read.status == read_result::read_failed) {
    std::fprintf(stderr, "podcastfeed: cannot read %s: %s\n", path, std::strerror(read.error));
    return false;
  }
  if (read.status != read_result::ok) {
    std::fprintf(stderr, "podcastfeed: %s: not a regular file of at most 1 MiB\n", path);
    return false;
  }
  doc_ptr doc;
  std::string error;
  yyjson_val *root = read_object(show.path, text, doc, error);
  if (!root) {
    std::fprintf(stderr, "podcastfeed: %s\n", error.c_str());
    return false;
  }
  show.present = true;
  bool ok = true;
  yyjson_val *key;
  yyjson_obj_iter it = yyjson_obj_iter_with(root);
  while ((key = yyjson_obj_iter_next(&it))) {
    const char *k = yyjson_get_str(key);
    if (!first_of_name(show.path, root, key)) continue;
    if (!is_show_key(k) && std::strcmp(k, "base_url") != 0)
      warn(show.path + ": unknown member \"" + k + "\" (ignored)");
    else if (!take_show_member(k, yyjson_obj_iter_get_val(key), show)) ok = false;
  }
  return ok;
}

namespace {

// Applies podcast.json's channel members, read and checked before the scan.
bool apply_show(const folder_settings &s, const show_file &show, folder_result &r) {
  if (!show.present) return true;
  r.apple_podcasts = show.apple_podcasts;
  r.antennapod = show.antennapod;
  // A media file named podcast.* has this file as its sidecar too.
  const int n = feed_episode_count();
  for (int i = 0; i < n; ++i) {
    const char *file = feed_episode_field(i, "file");
    const std::string f = file ? file : "";
    if (stem(base_name(f)) == "podcast") {  // the scan lists the folder itself only
      warn(show.path + " is also the sidecar of " + base_name(f) + "; it is read as the show's metadata");
      r.show_file_sidecar = f;
    }
  }
  for (const auto &[k, v] : show.channel) {
    if (k == "title" && s.title_given) continue;  // the command line wins
    if (feed_channel_set(k.c_str(), v.c_str()) != 0) {
      std::fprintf(stderr, "podcastfeed: %s: member \"%s\" is refused (%s); shorten it\n", show.path.c_str(), k.c_str(),
                   feed_last_error());
      return false;
    }
    r.show_keys.insert(k);
  }
  return true;
}

}  // namespace

namespace {

// The podcast profile's episode members of a sidecar: how each is checked.
enum class member_kind { text, count, choice, flag };
struct episode_member {
  const char *name;
  member_kind kind;
};
constexpr episode_member EPISODE_MEMBERS[] = {{"description", member_kind::text}, {"season", member_kind::count},
                                              {"episode", member_kind::count},    {"episodeType", member_kind::choice},
                                              {"explicit", member_kind::flag},    {"link", member_kind::text},
                                              {"transcript", member_kind::text},  {"chapters", member_kind::text}};

// The member's value as the library's setter takes it, or "" with the fault
// in `why`.
std::string member_value(const episode_member &e, yyjson_val *v, std::string &why) {
  switch (e.kind) {
    case member_kind::count:
      if (yyjson_is_uint(v) && yyjson_get_uint(v) >= 1 && yyjson_get_uint(v) <= 1000000)
        return std::to_string(yyjson_get_uint(v));
      return why = "must be a positive whole number", "";
    case member_kind::flag:
      if (yyjson_is_bool(v)) return yyjson_get_bool(v) ? "true" : "false";
      return why = "must be true or false", "";
    case member_kind::choice: {
      const std::string t = yyjson_is_str(v) ? yyjson_get_str(v) : "";
      if (t == "full" || t == "trailer" || t == "bonus") return t;
      return why = "must be \"full\", \"trailer\" or \"bonus\"", "";
    }
    case member_kind::text: break;
  }
  if (!yyjson_is_str(v)) return why = "must be a string", "";
  const std::string t = yyjson_get_str(v);
  if (blank(t)) why = "is empty";
  return t;
}

// A podcast episode member of a sidecar checked into `m`: false when `k` is
// none; `ok` turns false on a bad value, which is said.
bool take_episode_member(const std::string &label, const std::string &k, yyjson_val *v, episode_meta &m, bool &ok) {
  for (const episode_member &e : EPISODE_MEMBERS) {
    if (k != e.name) continue;
    std::string why;
    const std::string value = member_value(e, v, why);
    if (why.empty()) {
      m.fields.emplace_back(k, value);
    } else {
      std::fprintf(stderr, "podcastfeed: %s: member \"%s\" %s\n", label.c_str(), k.c_str(), why.c_str());
      ok = false;
    }
    return true;
  }
  return false;
}

}  // namespace

bool check_episode_meta(const std::string &label, const char *json, episode_meta &m, bool &is_object) {
  doc_ptr doc = parse_json(json);
  yyjson_val *root = root_of(doc);
  is_object = yyjson_is_obj(root);
  if (!is_object) return true;
  bool ok = true;
  yyjson_val *key;
  yyjson_obj_iter it = yyjson_obj_iter_with(root);
  while ((key = yyjson_obj_iter_next(&it))) {
    yyjson_val *val = yyjson_obj_iter_get_val(key);
    const std::string k = yyjson_get_str(key);
    if (!first_of_name(label, root, key)) continue;
    const bool text_member = k == "title" || k == "pubDate" || k == "guid" || k == "url";
    if (take_episode_member(label, k, val, m, ok)) continue;
    if (!text_member && k != "thumbnail" && k != "author") {
      warn(label + ": unknown member \"" + k + "\" (ignored)");
      continue;
    }
    if (!yyjson_is_str(val)) {
      std::fprintf(stderr, "podcastfeed: %s: member \"%s\" must be a string\n", label.c_str(), k.c_str());
      ok = false;
      continue;
    }
    const std::string v = yyjson_get_str(val);
    if (!text_member) {
      // Set again from this reading, which is the library's own, so that one
      // reading gives every member.
      (k == "thumbnail" ? m.image : m.author) = v;
      continue;
    }
    if (v.empty()) {
      std::fprintf(stderr, "podcastfeed: %s: member \"%s\" is empty\n", label.c_str(), k.c_str());
      ok = false;
      continue;
    }
    if (k == "pubDate") {
      std::time_t t = 0;
      if (!parse_date(v, t)) {
        std::fprintf(stderr, "podcastfeed: %s: member \"pubDate\" is not an RFC 1123 or ISO 8601 date: %s%s\n",
                     label.c_str(), v.c_str(),
                     date_but_for_its_year(v) ? " (a year has four digits, from 1000 to 9999)" : "");
        ok = false;
        continue;
      }
      m.pub_date = rfc1123(t);
    } else if (k == "title") {
      m.title = v, m.has_title = true;
    } else if (k == "guid") {
      m.guid = v;
    } else {
      m.url = v;
    }
  }
  return ok;
}

namespace {

bool set_field(int i, const char *key, const char *value) {
  if (feed_episode_set(i, key, value) == 0) return true;
  std::fprintf(stderr, "podcastfeed: %s\n", feed_last_error());
  return false;
}

bool set_field(int i, const char *key, const std::string &value) { return set_field(i, key, value.c_str()); }

// Reads the sidecar `side`, a name the folder's listing holds, into `text`:
// false when there is none after all. A sidecar that is there but cannot be
// used is an error that names it, since its guid, title and date would
// otherwise fall back unseen.
bool read_sidecar(const std::string &side, const std::string &label, std::string &text, bool &ok) {
  const read_result read = read_regular(side, text, SIDECAR_FILE_MAX);
  struct stat st = {};
  // None there; a dangling link is there, and unusable.
  if (read.status == read_result::open_failed && read.error == ENOENT && lstat(side.c_str(), &st) != 0) return false;
  std::string error;
  if (read.status == read_result::open_failed || read.status == read_result::read_failed)
    error = "cannot read " + label + ": " + std::strerror(read.error);
  else if (read.status != read_result::ok)
    error = label + ": not a regular file of at most 1 MiB; a sidecar is a JSON object";
  else error = object_fault(label, text);
  if (error.empty()) return true;
  std::fprintf(stderr, "podcastfeed: %s\n", error.c_str());
  return ok = false;
}

// Reads every episode's sidecar once and checks its members into `metas`;
// false when one is wrong. Two media files of one stem share one sidecar,
// which is said.
bool read_sidecars(const folder_settings &s, const folder_result &r, episode_metas &metas) {
  const int n = feed_episode_count();
  std::map<std::string, std::string> sharing;  // a sidecar's name, and the first media file that has it
  bool ok = true;
  std::string side;  // room for each sidecar's path in turn
  for (int i = 0; i < n; ++i) {
    const std::string_view path = episode_text(i, "file");
    if (path.empty() || path == r.show_file_sidecar) continue;
    side.assign(stem_view(path)).append(".json");  // where the library reads it
    if (!listed_ending(side, ".json")) continue;
    const std::string file(path);
    const std::string label = shown_path(s, stem(base_name(file)) + ".json");
    std::string text;
    if (!read_sidecar(side, label, text, ok)) continue;
    const auto [first, fresh] = sharing.emplace(label, file);
    if (!fresh)
      warn(shown_path(s, first->second) + " and " + shown_path(s, file) + " share one sidecar, " + label +
           ": rename one of them, with a sidecar of its own, so that each episode has its own title, date and GUID");
    bool is_object = false;
    auto &m = metas[static_cast<std::size_t>(i)];
    m = std::make_unique<episode_meta>();
    if (!check_episode_meta(label, text.c_str(), *m, is_object)) ok = false;
  }
  return ok;
}

// Applies every episode's sidecar members, once all are checked, so that a
// bad value changes nothing. Each GUID is first the file's public URL, which
// the library derives from the folder's URL and the file's name alone (never
// from how the folder was typed); a sidecar's guid wins over it.
bool apply_episodes(const folder_settings &s, folder_result &r) {
  const int n = feed_episode_count();
  episode_metas metas(static_cast<std::size_t>(n));
  if (!read_sidecars(s, r, metas)) return false;
  read_tags_ahead(s, metas);
  std::string file;  // each episode's file in turn, in room kept between them
  for (int i = 0; i < n; ++i) {
    auto &sidecar = metas[static_cast<std::size_t>(i)];
    episode_meta m = sidecar ? std::move(*sidecar) : episode_meta{};
    sidecar.reset();
    file.assign(feed_episode_field(i, "file"));
    if (!take_file_meta(s, i, file, m)) return false;
    // Reading a field derives the URL and GUID first, so that the GUID set
    // now is the one that stays. The URL's text stays while only the GUID
    // changes.
    const char *public_url = episode_text(i, "url");
    if (m.guid.empty() && *public_url && !set_field(i, "guid", public_url)) return false;
    if (m.has_title && !set_field(i, "title", m.title)) return false;
    if (!m.pub_date.empty()) {
      if (!set_field(i, "pubDate", m.pub_date)) return false;
      r.dated.insert(file);
    }
    if (!m.url.empty() && !set_field(i, "url", m.url)) return false;
    if (!m.image.empty() && !set_field(i, "image", m.image)) return false;
    if (!m.author.empty() && !set_field(i, "author", m.author)) return false;
    for (const auto &[k, v] : m.fields)
      if (!set_field(i, k.c_str(), v)) return false;
    if (!m.guid.empty()) {
      if (!set_field(i, "guid", m.guid)) return false;
      r.guided.insert(file);
    }
  }
  return true;
}

// The folder's cover image as the show's artwork, when podcast.json names
// none and the folder has a public URL.
bool apply_folder_cover(const folder_settings &s, const folder_result &r) {
  if (r.show_keys.count("artwork") != 0 || s.public_folder.empty()) return true;
  const std::string cover = folder_cover(s.real_dir);
  if (cover.empty()) return true;
  const std::string url = s.public_folder + "/" + url_quote(cover);
  if (feed_channel_set("artwork", url.c_str()) == 0) return true;
  std::fprintf(stderr, "podcastfeed: %s\n", feed_last_error());
  return false;
}

// Sets every episode's show notes from its notes file, if it has one; false
// when one cannot be used.
bool apply_notes(const folder_settings &s) {
  const int n = feed_episode_count();
  // The scan's media files lie in the one folder it listed: where that
  // lists no notes file, no episode has one.
  if (n == 0) return true;
  if (const char *first = episode_text(0, "file"); *first && !may_have_notes(first)) return true;
  for (int i = 0; i < n; ++i) {
    const char *f = episode_text(i, "file");
    if (!*f || !may_have_notes(f)) continue;
    const std::string file = f;
    const show_notes notes = read_show_notes(file);
    if (notes.status == show_notes::none) continue;
    const std::string label = shown_path(s, base_name(notes.file));
    if (notes.status == show_notes::bad) {
      std::fprintf(stderr, "podcastfeed: %s: %s\n", label.c_str(), notes.message.c_str());
      return false;
    }
    if (notes.html.size() >= NOTES_HTML_MAX) {
      std::fprintf(stderr,
                   "podcastfeed: %s: its show notes are %zu bytes of HTML, more than the %zu an episode holds; "
                   "shorten them\n",
                   label.c_str(), notes.html.size(), NOTES_HTML_MAX - 1);
      return false;
    }
    if (!set_field(i, "notes", notes.html)) return false;
  }
  return true;
}

// Reorders the items by their publication date, newest or oldest first;
// undated items keep their name order after the dated ones.
bool reorder(order_kind order) {
  if (order == order_kind::name) return true;
  const int n = feed_episode_count();
  struct item {
    int id;
    bool dated;
    std::time_t t;
  };
  std::vector<item> items;
  for (int i = 0; i < n; ++i) {
    const char *d = feed_episode_field(i, "pubDate");
    std::time_t t = 0;
    const bool dated = d && parse_date(d, t);
    items.push_back({i, dated, t});
  }
  std::stable_sort(items.begin(), items.end(), [order](const item &a, const item &b) {
    if (a.dated != b.dated) return a.dated;
    return order == order_kind::newest ? a.t > b.t : a.t < b.t;
  });
  // Moves the wanted record to each place in turn; `current` follows the
  // table's order of the original indices.
  std::vector<int> current(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) current[static_cast<std::size_t>(i)] = i;
  for (int k = 0; k < n; ++k) {
    const auto at = std::find(current.begin() + k, current.end(), items[static_cast<std::size_t>(k)].id);
    const int p = static_cast<int>(at - current.begin());
    if (p == k) continue;
    if (feed_episode_move(p, k) != 0) {
      std::fprintf(stderr, "podcastfeed: %s\n", feed_last_error());
      return false;
    }
    std::rotate(current.begin() + k, at, at + 1);
  }
  return true;
}

}  // namespace

namespace {

bool apply_folder(const folder_settings &s, const show_file &show, folder_result &r) {
  if (!repair_channel_title()) return false;
  count_left_out(s, r);
  leave_out_changing(s, r);
  if (!apply_show(s, show, r)) return false;
  if (!apply_folder_cover(s, r)) return false;
  const bool applied = apply_episodes(s, r);
  forget_tags_ahead();
  tag_cache_save();
  if (!applied) return false;
  if (!apply_notes(s)) return false;
  hold_back_future(s, r);
  return reorder(s.order);
}

// A first scan's freed memory, kept in the heap for what comes after it:
// the library holds each probe's result until its scan ends, and the tags
// read on threads are freed as they are taken. glibc hands large blocks and
// a heap's free top back to the system at once, and each such return has
// the system flush the mappings of every CPU that runs a thread of the
// process; the feed, its checks and the summary built next then fault
// fresh pages in. A scan the caches answer is left as it is: there, keeping
// what it frees raised its peak by about 2 MB; so is a run that compares
// with a published feed (a republish, diff), which then holds that feed and
// the new one read back, 0.4 to 0.8 MB more at its peak; and so is a
// server's, which runs on long after it.
void keep_freed_memory() noexcept {
#ifdef __GLIBC__
  (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);
  (void)mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

// What this thread builds after a first scan (the episodes' metadata, the
// feed's text, the checks' copy of the fields) takes of the heap's top, by
// episode: about 530 bytes for 4096 small files. Its pages are faulted in
// on the reader's thread while the library scans; each page first written
// here would otherwise stop this thread for a fault, the feed's text most
// of them.
constexpr std::size_t HEAP_PER_EPISODE = 640;

}  // namespace

scan_outcome scan_and_apply(const folder_settings &s, const show_file &show, folder_result &r, const char *config,
                            bool quiet) {
  // The folder's listing, and the files' tags where no tag cache file is
  // there to hold them (a first scan), touch nothing the library holds:
  // they are read on a thread while it scans, or after it without one. The
  // tag cache is loaded after the scan, as its entries laid in the heap
  // before it would keep the scan's passing memory from serving later.
  forget_tags_ahead();  // nothing of an earlier scan is taken for this one's
  struct stat cache_st {};
  const bool no_cache_file = s.tag_cache.empty() || (stat(s.tag_cache.c_str(), &cache_st) != 0 && errno == ENOENT);
  heap_room room;
  if (no_cache_file && s.ends_after && !s.compares_published) {
    keep_freed_memory();
    room.reserve(HEAP_PER_EPISODE * MAX_EPISODES);
  }
  std::atomic<bool> scanned{false};
  std::exception_ptr failed;
  const auto read_ahead = [&s, &failed, &room, &scanned, no_cache_file]() noexcept {
    try {
      const std::vector<listed_entry> *entries = folder_entries(s.real_dir);
      if (no_cache_file) read_tags_early(s);
      // Once the tags are read, while the scan has not ended.
      std::size_t media = 0;
      if (entries)
        for (const listed_entry &e : *entries) media += is_media_name(e.name.c_str(), true) ? 1u : 0u;
      room.fault_in(HEAP_PER_EPISODE * std::min(media, MAX_EPISODES), scanned);
    } catch (...) {
      failed = std::current_exception();
    }
  };
  // Started away from this thread's CPU: the library lists and walks the
  // folder on this one first, and a reader put beside it there would hold it
  // back for as long as the listing takes.
  away_thread reader;
  try {
    reader = away_thread([&read_ahead]() noexcept {
      own_descriptor_table();
      read_ahead();
    });
  } catch (const std::system_error &) {
  }
  int rc;
  {
    progress shown(s.real_dir, quiet);
    rc = feed_episode_scan(s.real_dir.c_str(), config);
    scanned = true;
  }
  if (reader.joinable()) reader.join();
  else read_ahead();
  if (failed || rc != 0) forget_tags_ahead();
  if (failed) std::rethrow_exception(failed);
  if (rc != 0) return scan_outcome::library_failed;
  tag_cache_load(s.tag_cache);
  return apply_folder(s, show, r) ? scan_outcome::applied : scan_outcome::refused;
}

namespace {

// The show's texts the files' tags agree on: the album as its title, the
// album artist (else the artist) as its author and the comment as its
// description, each only when every episode's tag says the same.
std::map<std::string, std::string> agreed_tags(const folder_settings &s) {
  std::map<std::string, std::string> out;
  const int n = feed_episode_count();
  struct stat st {};
  // A podcast.json there already says the show's texts.
  if (!s.tags || n == 0 || lstat((s.real_dir + "/podcast.json").c_str(), &st) == 0) return out;
  std::string album, author, comment;
  bool same_album = true, same_author = true, same_comment = true;
  for (int i = 0; i < n; ++i) {
    const file_tags t = read_tags(feed_episode_field(i, "file"), false);
    const std::string by = t.album_artist.empty() ? t.artist : t.album_artist;
    if (i == 0) album = t.album, author = by, comment = t.comment;
    same_album = same_album && t.album == album;
    same_author = same_author && by == author;
    same_comment = same_comment && t.comment == comment;
  }
  if (same_album && !album.empty() && !s.title_given) out["title"] = album;
  if (same_author && !author.empty()) out["author"] = author;
  if (same_comment && !comment.empty()) out["description"] = comment;
  return out;
}

}  // namespace

int write_show_file(const folder_settings &s, const std::string &base_url, bool force) {
  // What the scan set, as a file to edit, without the library's placeholder
  // artwork (no show should go out with it) and with the public URL to fill.
  if (!repair_channel_title()) return EXIT_TROUBLE;
  const char *channel = feed_channel_json();
  const doc_ptr doc = parse_json(channel);
  const mut_doc_ptr out{yyjson_mut_doc_new(nullptr)};
  if (!doc || !out) {
    std::fprintf(stderr, "podcastfeed: out of memory\n");
    return EXIT_TROUBLE;
  }
  yyjson_mut_val *root = yyjson_mut_obj(out.get());
  yyjson_mut_doc_set_root(out.get(), root);
  std::map<std::string, std::string> tagged = agreed_tags(s);
  if (const std::string cover = folder_cover(s.real_dir); !base_url.empty() && !cover.empty())
    tagged["artwork"] = base_url + "/" + url_quote(cover);
  for (const char *k : SHOW_KEYS) {
    const auto from_tags = tagged.find(k);
    const std::string text = from_tags != tagged.end() ? from_tags->second : json_str(root_of(doc), k);
    if (std::strcmp(k, "explicit") == 0 && (text == "true" || text == "false"))
      yyjson_mut_obj_add_bool(out.get(), root, k, text == "true");
    else if (!text.empty() && !(std::strcmp(k, "artwork") == 0 && url_host(text) == PLACEHOLDER_HOST))
      yyjson_mut_obj_add_strcpy(out.get(), root, k, text.c_str());
  }
  yyjson_mut_obj_add_strcpy(out.get(), root, "base_url", base_url.c_str());
  char *json = yyjson_mut_write(out.get(), YYJSON_WRITE_PRETTY_TWO_SPACES, nullptr);
  if (!json) {
    std::fprintf(stderr, "podcastfeed: out of memory\n");
    return EXIT_TROUBLE;
  }
  const std::string text = std::string(json) + "\n";
  std::free(json);

  const std::string path = shown_path(s, "podcast.json");
  const write_result w = write_atomic(s.real_dir + "/podcast.json", text, force);
  if (w.status == write_result::exists) {
    std::fprintf(stderr, "podcastfeed: %s exists; --force replaces it\n", path.c_str());
    return EXIT_REFUSED;
  }
  if (w.status != write_result::ok) {
    std::fprintf(stderr, "podcastfeed: cannot write %s: %s\n", path.c_str(), std::strerror(w.error));
    return EXIT_TROUBLE;
  }
  std::fprintf(stderr, "podcastfeed: wrote %s\n", path.c_str());
  if (base_url.empty())
    std::fprintf(stderr,
                 "podcastfeed: fill in its \"base_url\", the public URL under which the folder is served, before "
                 "scan -o writes the feed\n");
  return EXIT_OK;
}
