// The probe memo and the scan's cache file.
//
// The memo is a fixed pool of entries, chained from a hash table of their
// paths and linked in order of use. Its texts live on the heap through
// pf_malloc; the pool itself is static and costs nothing until entries are
// used.
//
// The cache file is JSON Lines: a header line naming the format and its
// version, then one object per file. JSON because the library already reads
// and writes it with yyjson and a person can read it; one line per entry so
// that a file cut short loses its last line visibly. About 250 bytes an entry,
// 1 MB for a full table of 4096 episodes.
#include "probe_cache.h"

#include <time.h>
#include <yyjson.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "dynbuf.h"
#include "file_io.h"
#include "internal.h"
#include "feed_options.h"

std::uint64_t pf_probe_reads = 0;
std::int64_t pf_probe_clock_shift_s = 0;

namespace {

constexpr int MEMO_CAP = PF_MAX_EPISODES;  // room for a full scan
constexpr int MEMO_BUCKETS = 2 * MEMO_CAP;
constexpr std::size_t CACHE_FILE_MAX = 64u << 20;
constexpr std::int64_t NS = 1000000000;
constexpr std::int64_t UNSETTLED_NS = 2 * NS;  // a younger modification is not trusted

// Bump when a reader's results change for the same bytes: older files are
// then ignored.
constexpr int CACHE_VERSION = 1;
constexpr char CACHE_FORMAT[] = "tarnwick-podcastfeed probe cache";

struct identity {
  std::uint64_t dev, ino;
  std::int64_t size, mtime_s, mtime_ns, ctime_s, ctime_ns;
  bool operator==(const identity &) const = default;
};

identity identity_of(const struct stat &st) {
  return {static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino),
          st.st_size,
          st.st_mtim.tv_sec,
          st.st_mtim.tv_nsec,
          st.st_ctim.tv_sec,
          st.st_ctim.tv_nsec};
}

struct entry {
  char *path = nullptr;  // one block: path, NUL, result, NUL
  const char *result = nullptr;
  identity id{};
  std::int64_t probed_s = 0, probed_ns = 0;
  std::uint64_t hash = 0;
  int chain = -1;              // next entry in the same bucket
  int newer = -1, older = -1;  // order of use
};

entry s_memo[MEMO_CAP];
int s_bucket[MEMO_BUCKETS];
bool s_buckets_ready = false;
int s_used = 0;
int s_newest = -1, s_oldest = -1;
int s_free = -1;  // entries dropped from the middle of the pool, chained
// Counts every change to the memo's entries, so that a cache file loaded
// into it can tell that nothing has changed since.
std::uint64_t s_generation = 0;

// The memo's own hash of a path, eight bytes at a step where the one hash
// of texts takes one: a scan hashes each path several times, and this hash
// never leaves the process.
std::uint64_t path_hash(const char *path, std::size_t n) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  std::size_t at = 0;
  for (; at + 8 <= n; at += 8) {
    std::uint64_t w;
    std::memcpy(&w, path + at, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  std::uint64_t w = 0;
  std::memcpy(&w, path + at, n - at);
  h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 29;
  h *= 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 32);
}

void ready_buckets() {
  if (s_buckets_ready) return;
  for (int &b : s_bucket) b = -1;
  s_buckets_ready = true;
}

int bucket_of(std::uint64_t hash) { return static_cast<int>(hash % MEMO_BUCKETS); }

int find(const char *path, std::uint64_t hash) {
  ready_buckets();
  for (int i = s_bucket[bucket_of(hash)]; i >= 0; i = s_memo[i].chain)
    if (s_memo[i].hash == hash && std::strcmp(s_memo[i].path, path) == 0) return i;
  return -1;
}

// The options whose results the memo holds: a result names the MIME type of
// the profile it was probed in, and its length is that of the media option,
// so a change of either empties the memo.
int s_memo_options = 0;
int options_key() { return (podcast_profile() ? 1 : 0) | (tolerant_media() ? 2 : 0); }
void clear_entries();
void match_options() {
  if (s_memo_options == options_key()) return;
  clear_entries();
  s_memo_options = options_key();
}

void unlink_use(int i) {
  entry &e = s_memo[i];
  if (e.newer >= 0) s_memo[e.newer].older = e.older;
  else s_newest = e.older;
  if (e.older >= 0) s_memo[e.older].newer = e.newer;
  else s_oldest = e.newer;
  e.newer = e.older = -1;
}

void make_newest(int i) {
  entry &e = s_memo[i];
  e.older = s_newest;
  e.newer = -1;
  if (s_newest >= 0) s_memo[s_newest].newer = i;
  s_newest = i;
  if (s_oldest < 0) s_oldest = i;
}

void unchain(int i) {
  int *link = &s_bucket[bucket_of(s_memo[i].hash)];
  while (*link != i) link = &s_memo[*link].chain;
  *link = s_memo[i].chain;
  s_memo[i].chain = -1;
}

// An entry's slot for `path`: its own, a free one, or the least recently
// used one, emptied and unchained.
int slot_for(const char *path, std::uint64_t hash) {
  int i = find(path, hash);
  if (i >= 0) {
    unlink_use(i);
    unchain(i);
  } else if (s_free >= 0) {
    i = s_free;
    s_free = s_memo[i].chain;
  } else if (s_used < MEMO_CAP) {
    i = s_used++;
  } else {
    i = s_oldest;
    unlink_use(i);
    unchain(i);
  }
  pf_free(s_memo[i].path);
  s_memo[i] = entry{};
  return i;
}

// Keeps the entry for `path`; without memory the memo stays as it was.
void keep(const char *path, const identity &id, std::int64_t probed_s, std::int64_t probed_ns, const char *result) {
  const std::size_t pl = std::strlen(path), rl = std::strlen(result);
  if (rl >= PF_MEMO_RESULT_CAP) return;
  char *block = static_cast<char *>(pf_malloc(pl + rl + 2));
  if (!block) return;
  std::memcpy(block, path, pl + 1);
  std::memcpy(block + pl + 1, result, rl + 1);
  const std::uint64_t hash = path_hash(path, pl);
  const int i = slot_for(path, hash);
  entry &e = s_memo[i];
  e.path = block;
  e.result = block + pl + 1;
  e.id = id;
  e.probed_s = probed_s;
  e.probed_ns = probed_ns;
  e.hash = hash;
  e.chain = s_bucket[bucket_of(hash)];
  s_bucket[bucket_of(hash)] = i;
  make_newest(i);
  ++s_generation;
}

// The file's last change, of content or of status, is at least two seconds
// older than the probe. The status-change time counts too: the kernel stamps
// it from a coarse clock, so two changes within one tick of it could
// otherwise look like one.
bool settled(const identity &id, std::int64_t probed_s, std::int64_t probed_ns) {
  const pf_i128 probed = static_cast<pf_i128>(probed_s) * NS + probed_ns;
  const pf_i128 mtime = static_cast<pf_i128>(id.mtime_s) * NS + id.mtime_ns;
  const pf_i128 ctime = static_cast<pf_i128>(id.ctime_s) * NS + id.ctime_ns;
  return probed - (mtime > ctime ? mtime : ctime) >= UNSETTLED_NS;
}

}  // namespace

bool probe_memo_find(const char *path, const struct stat &st, char *out, std::size_t cap) noexcept {
  match_options();
  const int i = find(path, path_hash(path, std::strlen(path)));
  if (i < 0) return false;
  if (!(s_memo[i].id == identity_of(st))) {
    // The file changed: its old result is of no use to anyone.
    unlink_use(i);
    unchain(i);
    pf_free(s_memo[i].path);
    s_memo[i] = entry{};
    s_memo[i].chain = s_free;
    s_free = i;
    ++s_generation;
    return false;
  }
  const std::size_t n = std::strlen(s_memo[i].result);
  if (n >= cap) return false;
  std::memcpy(out, s_memo[i].result, n + 1);
  unlink_use(i);
  make_newest(i);
  return true;
}

bool probe_memo_peek(const char *path, const struct stat &st) noexcept {
  match_options();
  const int i = find(path, path_hash(path, std::strlen(path)));
  return i >= 0 && s_memo[i].id == identity_of(st);
}

void probe_memo_keep(const char *path, const struct stat &st, const char *result) noexcept {
  match_options();
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec += pf_probe_clock_shift_s;
  const identity id = identity_of(st);
  if (!settled(id, now.tv_sec, now.tv_nsec)) return;
  keep(path, id, now.tv_sec, now.tv_nsec, result);
}

namespace {
// Forgets every entry; only the entries ever used hold anything, so this
// costs what was used.
void clear_entries() {
  for (int i = 0; i < s_used; ++i) {
    pf_free(s_memo[i].path);
    s_memo[i] = entry{};
  }
  s_buckets_ready = false;
  s_used = 0;
  s_newest = s_oldest = -1;
  s_free = -1;
  ++s_generation;
}
}  // namespace

void probe_memo_reset() noexcept {
  clear_entries();
  pf_probe_clock_shift_s = 0;
}

// ---------------------------------------------------------------------------
// The cache file.

namespace {

bool get_i64(yyjson_val *obj, const char *key, std::int64_t &out) {
  yyjson_val *v = yyjson_obj_get(obj, key);
  if (yyjson_is_sint(v)) return out = yyjson_get_sint(v), true;
  if (yyjson_is_uint(v) && yyjson_get_uint(v) <= static_cast<std::uint64_t>(INT64_MAX))
    return out = static_cast<std::int64_t>(yyjson_get_uint(v)), true;
  return false;
}

bool get_u64(yyjson_val *obj, const char *key, std::uint64_t &out) {
  yyjson_val *v = yyjson_obj_get(obj, key);
  if (yyjson_is_uint(v)) return out = yyjson_get_uint(v), true;
  if (yyjson_is_sint(v) && yyjson_get_sint(v) >= 0) return out = static_cast<std::uint64_t>(yyjson_get_sint(v)), true;
  return false;
}

bool valid_ns(std::int64_t ns) { return ns >= 0 && ns < NS; }

// One entry line, checked whole: every member present with its type, the
// result a probe result object of the entry's size.
struct parsed_entry {
  const char *path, *result;
  identity id;
  std::int64_t probed_s, probed_ns;
};

bool parse_entry(yyjson_val *obj, parsed_entry &e) {
  if (!yyjson_is_obj(obj)) return false;
  yyjson_val *path = yyjson_obj_get(obj, "path"), *result = yyjson_obj_get(obj, "result");
  if (!yyjson_is_str(path) || yyjson_get_len(path) == 0 || !yyjson_is_str(result)) return false;
  if (std::strlen(yyjson_get_str(path)) != yyjson_get_len(path)) return false;  // no NUL inside
  e.path = yyjson_get_str(path);
  e.result = yyjson_get_str(result);
  identity &id = e.id;
  if (!get_u64(obj, "dev", id.dev) || !get_u64(obj, "ino", id.ino) || !get_i64(obj, "size", id.size) ||
      !get_i64(obj, "mtime_s", id.mtime_s) || !get_i64(obj, "mtime_ns", id.mtime_ns) ||
      !get_i64(obj, "ctime_s", id.ctime_s) || !get_i64(obj, "ctime_ns", id.ctime_ns) ||
      !get_i64(obj, "probed_s", e.probed_s) || !get_i64(obj, "probed_ns", e.probed_ns))
    return false;
  if (id.size < 0 || !valid_ns(id.mtime_ns) || !valid_ns(id.ctime_ns) || !valid_ns(e.probed_ns)) return false;
  if (yyjson_get_len(result) >= PF_MEMO_RESULT_CAP || std::strlen(e.result) != yyjson_get_len(result)) return false;
  doc_ptr r{pf_json_parse(e.result)};
  yyjson_val *root = r ? yyjson_doc_get_root(r.get()) : nullptr;
  std::int64_t size = -1;
  return yyjson_is_obj(root) && !yyjson_obj_get(root, "error") && yyjson_is_str(yyjson_obj_get(root, "mime")) &&
         get_i64(root, "size", size) && size == id.size;
}

// The podcast profile's and the tolerant reading's cache files say so in
// their header; the defaults' say nothing, as they always have.
bool valid_header(yyjson_val *obj) {
  yyjson_val *format = yyjson_obj_get(obj, "format"), *version = yyjson_obj_get(obj, "version");
  yyjson_val *profile = yyjson_obj_get(obj, "profile"), *media = yyjson_obj_get(obj, "media");
  const bool same_profile = podcast_profile() ? yyjson_equals_str(profile, "podcast") : profile == nullptr;
  const bool same_media = tolerant_media() ? yyjson_equals_str(media, "tolerant") : media == nullptr;
  return yyjson_is_obj(obj) && yyjson_equals_str(format, CACHE_FORMAT) && yyjson_is_int(version) &&
         yyjson_get_int(version) == CACHE_VERSION && same_profile && same_media;
}

}  // namespace

// The entries of the latest load, in file order, and the memo's generation
// right after it.
std::uint64_t s_loaded_hash[MEMO_CAP];
std::size_t s_loaded_n = 0;

// A cache file read and checked whole: its entries, their paths and results
// copied aside, each line's document freed at once, so that the read holds
// the file's bytes about twice, not a parsed document of every line.
struct probe_cache_staged {
  parsed_entry *e = nullptr;  // the lines; the first, the header, holds nothing
  char *texts = nullptr;      // the entries' paths and results, at most the file's bytes
  std::size_t lines = 0;
  ~probe_cache_staged() {
    pf_free(e);
    pf_free(texts);
  }
};

probe_cache_staged *probe_cache_read(const char *path) noexcept {
  char *text = nullptr;
  const read_result rr = file_read_alloc(path, CACHE_FILE_MAX, &text);
  text_ptr owned{text};
  if (rr.status != read_status::ok) return nullptr;
  // Every line ends in a line feed; a file cut short does not.
  std::size_t lines = 0;
  for (std::size_t at = 0; at < rr.len; ++lines) {
    const char *nl = static_cast<const char *>(std::memchr(text + at, '\n', rr.len - at));
    if (!nl || lines > static_cast<std::size_t>(MEMO_CAP)) return nullptr;
    at = static_cast<std::size_t>(nl - text) + 1;
  }
  if (lines < 1) return nullptr;
  void *room = pf_malloc(sizeof(probe_cache_staged));
  if (!room) return nullptr;
  std::unique_ptr<probe_cache_staged, void (*)(probe_cache_staged *)> all{new (room) probe_cache_staged,
                                                                          probe_cache_free};
  all->e = static_cast<parsed_entry *>(pf_malloc(lines * sizeof(parsed_entry)));
  all->texts = static_cast<char *>(pf_malloc(rr.len));
  all->lines = lines;
  if (!all->e || !all->texts) return nullptr;
  char *put = all->texts;
  const auto copy = [&put](const char *t) {
    const std::size_t n = std::strlen(t) + 1;
    const char *at = static_cast<const char *>(std::memcpy(put, t, n));
    put += n;
    return at;
  };
  // Every line is parsed and checked before any entry is used: a file that
  // is wrong anywhere is not trusted anywhere.
  std::size_t at = 0;
  for (std::size_t line = 0; line < lines; ++line) {
    const std::size_t end =
        static_cast<std::size_t>(static_cast<const char *>(std::memchr(text + at, '\n', rr.len - at)) - text);
    const doc_ptr doc{yyjson_read_opts(text + at, end - at, 0, &PF_YYJSON_ALC, nullptr)};
    if (!doc) return nullptr;
    yyjson_val *root = yyjson_doc_get_root(doc.get());
    parsed_entry &e = all->e[line];
    if (line == 0 ? !valid_header(root) : !parse_entry(root, e)) return nullptr;
    if (line > 0) e.path = copy(e.path), e.result = copy(e.result);  // both lie within the line's own bytes
    at = end + 1;
  }
  return all.release();
}

void probe_cache_prefault(const probe_cache_staged *staged) noexcept {
  if (!staged || staged->lines < 2) return;
  const std::size_t n = std::min(staged->lines - 1, static_cast<std::size_t>(MEMO_CAP));
  pf_prefault(&s_memo[0], &s_memo[n]);
  pf_prefault(&s_bucket[0], &s_bucket[MEMO_BUCKETS]);
}

void probe_cache_free(probe_cache_staged *staged) noexcept {
  if (!staged) return;
  staged->~probe_cache_staged();
  pf_free(staged);
}

std::uint64_t probe_cache_take(probe_cache_staged *staged) noexcept {
  const std::unique_ptr<probe_cache_staged, void (*)(probe_cache_staged *)> owned{staged, probe_cache_free};
  match_options();
  if (!staged) return 0;
  s_loaded_n = 0;
  for (std::size_t line = 1; line < staged->lines; ++line) {
    const parsed_entry &e = staged->e[line];
    if (settled(e.id, e.probed_s, e.probed_ns)) {
      keep(e.path, e.id, e.probed_s, e.probed_ns, e.result);
      s_loaded_hash[s_loaded_n++] = path_hash(e.path, std::strlen(e.path));
    }
  }
  return s_generation | 1ull << 63;
}

std::uint64_t probe_cache_load(const char *path) noexcept { return probe_cache_take(probe_cache_read(path)); }

namespace {

// The file would be written as it was loaded: no entry changed since, and
// the same paths in the same order.
bool as_loaded(const char *const *files, std::size_t n, std::uint64_t loaded) {
  if (loaded == 0 || loaded != (s_generation | 1ull << 63)) return false;
  std::size_t k = 0;
  for (std::size_t f = 0; f < n; ++f) {
    const std::uint64_t hash = path_hash(files[f], std::strlen(files[f]));
    if (find(files[f], hash) < 0) continue;  // not kept: not written either
    if (k >= s_loaded_n || s_loaded_hash[k++] != hash) return false;
  }
  return k == s_loaded_n;
}

// Whether `path` names something other than a cache file: anything that is
// there but is not a regular file whose first line is a cache header, of
// any version. Such a file is never written over.
bool foreign_file(const char *path) {
  struct stat st = {};
  if (::stat(path, &st) != 0) return errno != ENOENT;
  char head[256];
  const read_result r = file_read_head(path, head, sizeof head - 1);
  if (r.status != read_status::ok) return true;
  const char *nl = static_cast<const char *>(std::memchr(head, '\n', r.len));
  if (!nl) return true;
  doc_ptr doc{yyjson_read_opts(head, static_cast<std::size_t>(nl - head), 0, &PF_YYJSON_ALC, nullptr)};
  yyjson_val *root = doc ? yyjson_doc_get_root(doc.get()) : nullptr;
  return !yyjson_equals_str(yyjson_obj_get(root, "format"), CACHE_FORMAT);  // any version of ours is rebuilt
}

}  // namespace

void probe_cache_save(const char *path, const char *const *files, std::size_t n, std::uint64_t loaded) noexcept {
  if (as_loaded(files, n, loaded)) return;  // nothing changed
  if (foreign_file(path)) return;
  mut_doc_ptr head{yyjson_mut_doc_new(&PF_YYJSON_ALC)};
  if (!head) return;
  yyjson_mut_val *h = yyjson_mut_obj(head.get());
  yyjson_mut_doc_set_root(head.get(), h);
  yyjson_mut_obj_add_str(head.get(), h, "format", CACHE_FORMAT);
  yyjson_mut_obj_add_int(head.get(), h, "version", CACHE_VERSION);
  if (podcast_profile()) yyjson_mut_obj_add_str(head.get(), h, "profile", "podcast");
  if (tolerant_media()) yyjson_mut_obj_add_str(head.get(), h, "media", "tolerant");
  std::size_t len = 0;
  text_ptr first{yyjson_mut_write_opts(head.get(), 0, &PF_YYJSON_ALC, &len, nullptr)};
  if (!first) return;

  // The lines, gathered into one growing text.
  dynbuf out{4096, CACHE_FILE_MAX};
  const auto append = [&out](const char *line, std::size_t line_len) { out.append(line, line_len) && out.push('\n'); };
  append(first.get(), len);
  for (std::size_t k = 0; k < n && !out.failed(); ++k) {
    const int i = find(files[k], path_hash(files[k], std::strlen(files[k])));
    if (i < 0) continue;
    const entry &e = s_memo[i];
    mut_doc_ptr doc{yyjson_mut_doc_new(&PF_YYJSON_ALC)};
    if (!doc) return;
    yyjson_mut_val *o = yyjson_mut_obj(doc.get());
    yyjson_mut_doc_set_root(doc.get(), o);
    yyjson_mut_obj_add_str(doc.get(), o, "path", e.path);
    yyjson_mut_obj_add_uint(doc.get(), o, "dev", e.id.dev);
    yyjson_mut_obj_add_uint(doc.get(), o, "ino", e.id.ino);
    yyjson_mut_obj_add_int(doc.get(), o, "size", e.id.size);
    yyjson_mut_obj_add_int(doc.get(), o, "mtime_s", e.id.mtime_s);
    yyjson_mut_obj_add_int(doc.get(), o, "mtime_ns", e.id.mtime_ns);
    yyjson_mut_obj_add_int(doc.get(), o, "ctime_s", e.id.ctime_s);
    yyjson_mut_obj_add_int(doc.get(), o, "ctime_ns", e.id.ctime_ns);
    yyjson_mut_obj_add_int(doc.get(), o, "probed_s", e.probed_s);
    yyjson_mut_obj_add_int(doc.get(), o, "probed_ns", e.probed_ns);
    yyjson_mut_obj_add_str(doc.get(), o, "result", e.result);
    std::size_t ll = 0;
    text_ptr line{yyjson_mut_write_opts(doc.get(), 0, &PF_YYJSON_ALC, &ll, nullptr)};
    if (!line) return;
    append(line.get(), ll);
  }
  if (out.failed()) return;
  file_replace(path, out.data(), out.size());
}
