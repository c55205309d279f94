// The tag cache: one JSON file of entries by path, read whole at the start
// of a run and written whole, through the atomic replace, when it changed.
#include "tag_cache.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "civil.h"
#include "files.h"
#include "json.h"
#include "warn.h"

namespace {

constexpr int VERSION = 2;  // 2: identities in the library's file_status text
constexpr std::size_t CACHE_FILE_MAX = 64u << 20;

// What most files keep: no tags and no cover, looked for or not.
const kept_tags NOTHING{}, NOTHING_COVERED{{}, true, {}, false};

struct entry {
  std::string id;
  std::unique_ptr<kept_tags> kept;  // null where the file holds nothing to keep: `covered` says the rest
  bool covered = false;
  bool used = false;  // found or kept by this run: saved
  const kept_tags &tags() const { return kept ? *kept : covered ? NOTHING_COVERED : NOTHING; }
};

// Keeps `k` in `e`, without the cover's bytes, in a room of its own only
// when it holds something.
void keep_in(entry &e, kept_tags &&k) {
  e.covered = k.covered;
  k.tags.cover.clear();
  k.tags.cover_mime.clear();
  if (k.holds_nothing()) e.kept.reset();
  else e.kept = std::make_unique<kept_tags>(std::move(k));
}

std::string s_path;
bool s_writable = false;  // s_path is free, empty or a cache file: the cache may write it

// How every cache file begins, as the writer below lays it out.
constexpr std::string_view CACHE_START = "{\"version\":";

// Whether a file that begins with `text` may be written as the cache: an
// empty one, or one that begins as a cache file does; never a file of
// another kind that the cache's name meets.
bool begins_as_cache(std::string_view text) {
  return text.empty() || text.substr(0, CACHE_START.size()) == CACHE_START;
}

// The entries loaded, by path in byte order, as the cache file keeps them:
// the episodes ask in that order too, so each is looked for first beside
// the last one found. The entries of paths kept since the load are apart.
using loaded_entry = std::pair<std::string, entry>;
std::vector<loaded_entry> s_loaded;
std::size_t s_next = 0;  // where the last path was found in s_loaded, plus one
std::unordered_map<std::string, entry> s_added;
std::size_t s_used = 0;  // entries found or kept by this run
bool s_changed = false;

bool path_before(const loaded_entry &e, std::string_view path) { return e.first < path; }

// The entry of `path`, or null.
entry *entry_of(const std::string &path) {
  if (s_next < s_loaded.size() && s_loaded[s_next].first == path) return &s_loaded[s_next++].second;
  const auto at = std::lower_bound(s_loaded.begin(), s_loaded.end(), path, path_before);
  if (at != s_loaded.end() && at->first == path) {
    s_next = static_cast<std::size_t>(at - s_loaded.begin()) + 1;
    return &at->second;
  }
  const auto added = s_added.find(path);
  return added == s_added.end() ? nullptr : &added->second;
}

void forget_entries() {
  std::vector<loaded_entry>().swap(s_loaded);
  s_added.clear();
  s_next = 0;
  s_used = 0;
}

// The file's identity as the cache keeps it: the library's file_status
// text, written into `out`; its length.
std::size_t identity_into(const struct stat &st, char (&out)[128]) {
  return put_file_status(out, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                         st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

entry read_entry(yyjson_val *o) {
  entry e;
  // Most entries hold their identity alone, or with "covered": those are
  // taken in one pass over their members, without the tags' lookups.
  bool bare = true, id_seen = false, covered_seen = false;
  yyjson_obj_iter members = yyjson_obj_iter_with(o);
  for (yyjson_val *key; bare && (key = yyjson_obj_iter_next(&members)) != nullptr;) {
    yyjson_val *val = yyjson_obj_iter_get_val(key);
    if (yyjson_equals_str(key, "id")) {
      if (!id_seen && yyjson_is_str(val)) e.id = yyjson_get_str(val);
      id_seen = true;
    } else if (yyjson_equals_str(key, "covered")) {
      if (!covered_seen) e.covered = yyjson_get_bool(val);
      covered_seen = true;
    } else {
      bare = false;
    }
  }
  if (bare) return e;
  e.id = json_str(o, "id");
  kept_tags k;
  k.tags = tag_members(o);
  k.covered = yyjson_get_bool(yyjson_obj_get(o, "covered"));
  k.cover = json_str(o, "cover");
  k.cover_unusable = yyjson_get_bool(yyjson_obj_get(o, "cover_unusable"));
  keep_in(e, std::move(k));
  return e;
}

void add_entry(yyjson_mut_doc *doc, yyjson_mut_val *files, std::string_view path, const entry &e) {
  const kept_tags &k = e.tags();
  yyjson_mut_val *o = yyjson_mut_obj(doc);
  yyjson_mut_obj_add(files, yyjson_mut_strncpy(doc, path.data(), path.size()), o);
  yyjson_mut_obj_add_strncpy(doc, o, "id", e.id.data(), e.id.size());
  put_tag_members(doc, o, k.tags);
  if (k.covered) yyjson_mut_obj_add_true(doc, o, "covered");
  if (!k.cover.empty()) yyjson_mut_obj_add_strncpy(doc, o, "cover", k.cover.data(), k.cover.size());
  if (k.cover_unusable) yyjson_mut_obj_add_true(doc, o, "cover_unusable");
}

// The entries this run used, sorted by path, through the atomic replace.
void write_entries() {
  std::map<std::string_view, const entry *> used;
  for (const auto &[path, e] : s_loaded)
    if (e.used) used.emplace(path, &e);
  for (const auto &[path, e] : s_added)
    if (e.used) used.emplace(path, &e);
  const mut_doc_ptr doc{yyjson_mut_doc_new(nullptr)};
  if (!doc) return;
  yyjson_mut_val *root = yyjson_mut_obj(doc.get()), *files = yyjson_mut_obj(doc.get());
  yyjson_mut_doc_set_root(doc.get(), root);
  yyjson_mut_obj_add_int(doc.get(), root, "version", VERSION);
  yyjson_mut_obj_add_val(doc.get(), root, "files", files);
  for (const auto &[path, e] : used) add_entry(doc.get(), files, path, *e);
  char *json = yyjson_mut_write(doc.get(), YYJSON_WRITE_ALLOW_INVALID_UNICODE, nullptr);
  if (!json) return;
  write_atomic(s_path, json, true);
  std::free(json);
}

// Says that the file at the tag cache's name is left as it is: no cache the
// command wrote, or one it cannot read.
void warn_kept(const std::string &path, const read_result &r) {
  warn("the tag cache " + path +
       (r.status == read_result::open_failed || r.status == read_result::read_failed
            ? std::string(" cannot be read (") + std::strerror(r.error) + ")"
            : std::string(" holds something else than a tag cache")) +
       ": it is left as it is, and no tags are cached");
}

}  // namespace

std::string file_status_text(const struct stat &st) {
  char text[128];
  return std::string(text, identity_into(st, text));
}

void tag_cache_load(const std::string &path) {
  s_path = path;
  forget_entries();
  s_changed = false;
  // Read whole into room of its size, and parsed in place: yyjson's padding
  // follows the bytes, and no copy of them is made.
  std::string text;
  s_writable = false;
  if (path.empty()) return;
  if (const read_result r = read_regular(path, text, CACHE_FILE_MAX, YYJSON_PADDING_SIZE);
      r.status != read_result::ok) {
    // Where nothing is, the cache may be made; a cache too large to load is
    // still one, which its start tells.
    s_writable = (r.status == read_result::open_failed && r.error == ENOENT) ||
                 (r.status == read_result::too_big &&
                  read_start(path, text, CACHE_START.size()).status == read_result::ok && begins_as_cache(text));
    if (!s_writable) warn_kept(path, r);
    return;
  }
  s_writable = begins_as_cache(text);
  if (!s_writable) warn_kept(path, read_result{});
  const std::size_t len = text.size();
  text.append(YYJSON_PADDING_SIZE, '\0');
  const doc_ptr doc{
      yyjson_read_opts(text.data(), len, YYJSON_READ_INSITU | YYJSON_READ_ALLOW_INVALID_UNICODE, nullptr, nullptr)};
  yyjson_val *root = root_of(doc);
  yyjson_val *files = yyjson_obj_get(root, "files");
  if (json_int(root, "version") != VERSION || !yyjson_is_obj(files)) return;
  s_loaded.reserve(yyjson_obj_size(files));
  yyjson_val *key = nullptr, *val = nullptr;
  yyjson_obj_iter it = yyjson_obj_iter_with(files);
  while ((key = yyjson_obj_iter_next(&it)) != nullptr)
    if (yyjson_is_obj(val = yyjson_obj_iter_get_val(key)))
      s_loaded.emplace_back(std::string(yyjson_get_str(key), yyjson_get_len(key)), read_entry(val));
  // The file this cache writes is in order already. Another is put in
  // order, and of two entries of one path the first is kept.
  const auto by_path = [](const loaded_entry &a, const loaded_entry &b) { return a.first < b.first; };
  if (!std::is_sorted(s_loaded.begin(), s_loaded.end(), by_path))
    std::stable_sort(s_loaded.begin(), s_loaded.end(), by_path);
  const auto same_path = [](const loaded_entry &a, const loaded_entry &b) { return a.first == b.first; };
  s_loaded.erase(std::unique(s_loaded.begin(), s_loaded.end(), same_path), s_loaded.end());
}

const kept_tags *tag_cache_find(const std::string &file, const struct stat &st, bool want_cover) {
  if (s_path.empty()) return nullptr;
  char id[128];
  return tag_cache_find_by_id(file, std::string_view(id, identity_into(st, id)), want_cover);
}

const kept_tags *tag_cache_find_by_id(const std::string &file, std::string_view id, bool want_cover) {
  if (s_path.empty()) return nullptr;
  entry *e = entry_of(file);
  if (!e || e->id != id || (want_cover && !e->covered)) return nullptr;
  if (!e->used) e->used = true, ++s_used;
  return &e->tags();
}

bool tag_cache_open() { return !s_path.empty(); }

void tag_cache_keep(const std::string &file, const struct stat &st, const kept_tags &k) {
  if (s_path.empty()) return;
  const std::time_t now = std::time(nullptr);
  if (st.st_mtim.tv_sec > now - 2 || st.st_ctim.tv_sec > now - 2) return;
  entry *found = entry_of(file);
  entry &e = found ? *found : s_added[file];
  if (!e.used) e.used = true, ++s_used;
  e.id = file_status_text(st);
  keep_in(e, kept_tags(k));
  s_changed = true;
}

void tag_cache_save() {
  if (!s_path.empty() && s_writable && (s_changed || s_used != s_loaded.size() + s_added.size())) write_entries();
  forget_entries();
  s_changed = false;
}
