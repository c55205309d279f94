// The episode operations of the C interface: adding, setting, reading,
// moving and removing records, and reading a probe result into one.
#include "episodes.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sys/stat.h>

#include "civil.h"
#include "dates.h"
#include "internal.h"
#include "feed_options.h"
#include "urls.h"

namespace {

// Whether two field names are the same: the names are short, and a loop in
// place beats a call to strcmp, which every field read and set made several
// times.
inline bool same_name(const char *a, const char *b) noexcept {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

template <class Text>
void take_string(yyjson_val *obj, const char *name, Text &dst) {
  yyjson_val *v = yyjson_obj_get(obj, name);
  if (yyjson_is_str(v)) copy_cut(dst, yyjson_get_str(v));
}

void take_i32(yyjson_val *obj, const char *name, std::int32_t *dst) {
  yyjson_val *v = yyjson_obj_get(obj, name);
  if (yyjson_is_num(v)) *dst = sat_i32(yyjson_get_num(v));
}

// Fills the media facts of a new record from the file system and the probe.
void probe_into(pf_episode *ep) {
  struct stat st = {};
  if (stat(ep->file, &st) != 0) return;
  ep_keep_status(ep, st);
  const std::int64_t size = st.st_size;
  if (!ep_take_probe(ep, media_probe(ep->file), true)) return;
  ep->size = size;
}
}  // namespace

void ep_reset(pf_episode *ep) noexcept {
  for (pf_text_ref *text : {static_cast<pf_text_ref *>(&ep->file), static_cast<pf_text_ref *>(&ep->title),
                            static_cast<pf_text_ref *>(&ep->description), static_cast<pf_text_ref *>(&ep->image),
                            static_cast<pf_text_ref *>(&ep->author), static_cast<pf_text_ref *>(&ep->keywords),
                            static_cast<pf_text_ref *>(&ep->url), static_cast<pf_text_ref *>(&ep->guid),
                            static_cast<pf_text_ref *>(&ep->notes), static_cast<pf_text_ref *>(&ep->link),
                            static_cast<pf_text_ref *>(&ep->transcript), static_cast<pf_text_ref *>(&ep->chapters)})
    *text = {0, 0, 0};
  for (char *text :
       {ep->pubDate, ep->mime, ep->codec, ep->duration_text, ep->duration_s_text, ep->size_text, ep->bitrate_text,
        ep->episode_text, ep->season_text, ep->block_text, ep->episode_type, ep->explicit_flag, ep->transcript_type})
    text[0] = '\0';
  ep->episode = ep->season = ep->block = 0;
  ep->duration_s = ep->size = 0;
  ep->bitrate_kbps = ep->url_explicit = 0;
  ep->status.known = false;
  ep->views_current = false;
  // A host's copies of this slot's texts now read as empty.
  const int k = static_cast<int>(ep - s_eps);
  ep_views_refresh(k, k);
}

void ep_keep_status(pf_episode *ep, const struct stat &st) noexcept { ep->status = ep_status_of(st); }

pf_file_status ep_status_of(const struct stat &st) noexcept {
  return {static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino),
          st.st_size,
          st.st_mtim.tv_sec,
          st.st_ctim.tv_sec,
          static_cast<std::int32_t>(st.st_mtim.tv_nsec),
          static_cast<std::int32_t>(st.st_ctim.tv_nsec),
          static_cast<std::uint32_t>(st.st_mode),
          true};
}

struct stat ep_status_stat(const pf_file_status &s) noexcept {
  struct stat st {};
  st.st_dev = static_cast<dev_t>(s.dev);
  st.st_ino = static_cast<ino_t>(s.ino);
  st.st_mode = static_cast<mode_t>(s.mode);
  st.st_size = static_cast<off_t>(s.size);
  st.st_mtim = {static_cast<time_t>(s.mtime_s), s.mtime_ns};
  st.st_ctim = {static_cast<time_t>(s.ctime_s), s.ctime_ns};
  return st;
}

bool ep_take_probe(pf_episode *ep, const char *result, bool with_mime) noexcept {
  doc_ptr doc{pf_json_parse(result)};
  yyjson_val *root = doc ? yyjson_doc_get_root(doc.get()) : nullptr;
  if (!yyjson_is_obj(root)) return false;
  yyjson_val *v = yyjson_obj_get(root, "duration_s");
  ep->views_current = false;
  if (yyjson_is_num(v)) ep->duration_s = sat_i64(yyjson_get_num(v));
  if (with_mime) take_string(root, "mime", ep->mime);
  take_string(root, "codec", ep->codec);
  take_i32(root, "bitrate_kbps", &ep->bitrate_kbps);
  return true;
}

// ---------------------------------------------------------------------------
// The podcast profile's fields: a name, where it lives in the record, and the
// values it takes (null: any text).

namespace {

constexpr const char *EPISODE_TYPES[] = {"", "full", "trailer", "bonus", nullptr};
constexpr const char *EXPLICIT_VALUES[] = {"", "true", "false", nullptr};

struct podcast_field {
  const char *name;
  ep_text text;                  // a record text, when `fixed` is null
  char *(*fixed)(pf_episode &);  // a fixed-width field
  std::size_t fixed_cap;
  const char *const *values;  // the values accepted, or null for any
};

constexpr podcast_field PODCAST_FIELDS[] = {
    {"notes", ep_text::notes, nullptr, 0, nullptr},
    {"link", ep_text::link, nullptr, 0, nullptr},
    {"transcript", ep_text::transcript, nullptr, 0, nullptr},
    {"chapters", ep_text::chapters, nullptr, 0, nullptr},
    {"episodeType", ep_text::file, [](pf_episode &e) { return e.episode_type; }, PF_EPISODE_TYPE_CAP, EPISODE_TYPES},
    {"explicit", ep_text::file, [](pf_episode &e) { return e.explicit_flag; }, PF_EXPLICIT_CAP, EXPLICIT_VALUES},
    {"transcriptType", ep_text::file, [](pf_episode &e) { return e.transcript_type; }, PF_TRANSCRIPT_TYPE_CAP, nullptr},
};

const podcast_field *podcast_field_named(const char *name) {
  if (!podcast_profile()) return nullptr;
  for (const podcast_field &f : PODCAST_FIELDS)
    if (f.name[0] == name[0] && same_name(f.name, name)) return &f;
  return nullptr;
}

bool takes(const podcast_field &f, const char *value) {
  if (!f.values) return true;
  for (const char *const *v = f.values; *v; ++v)
    if (std::strcmp(*v, value) == 0) return true;
  return false;
}

// "a, b or c": the values a field takes, for its message.
void values_text(const podcast_field &f, char (&out)[64]) {
  out[0] = '\0';
  std::size_t n = 0;
  int k = 0;
  for (const char *const *v = f.values + 1; *v; ++v, ++k) {
    const char *sep = k == 0 ? "" : v[1] ? ", " : " or ";
    n = append_cut(out, sizeof out, n, sep);
    n = append_cut(out, sizeof out, n, *v);
  }
}

// Stores a value of a podcast field, which takes it.
void store_podcast(pf_episode &ep, const podcast_field &f, const char *value) {
  if (!f.fixed) {
    ep_text_store(ep_text_field(ep, f.text), f.text, value, utf8_cut_len(value, pf_ep_text_cap(f.text) - 1));
    return;
  }
  char *dst = f.fixed(ep);
  const std::size_t n = utf8_cut_len(value, f.fixed_cap - 1);
  std::memmove(dst, value, n);
  dst[n] = '\0';
}

// Sets a podcast field from a member of an episode object: a text, or for
// explicit a boolean too. false with the error set when it takes no such value.
bool take_podcast(pf_episode &ep, yyjson_val *root) {
  for (const podcast_field &f : PODCAST_FIELDS) {
    yyjson_val *v = yyjson_obj_get(root, f.name);
    const char *text = yyjson_is_str(v) ? yyjson_get_str(v) : nullptr;
    if (f.values == EXPLICIT_VALUES && yyjson_is_bool(v)) text = yyjson_get_bool(v) ? "true" : "false";
    if (!text) continue;
    if (!takes(f, text)) {
      char vt[64];
      values_text(f, vt);
      set_err("feed_episode_add: '%s' takes %s", f.name, vt);
      return false;
    }
    store_podcast(ep, f, text);
  }
  return true;
}

}  // namespace

extern "C" int feed_episode_count(void) noexcept { return s_ep_n; }

extern "C" int feed_episode_add(const char *json) noexcept {
  feed_state_changed();
  if (!json || !*json) {
    set_err("feed_episode_add: NULL json");
    return -1;
  }
  bool no_memory = false;
  doc_ptr doc{pf_json_parse(json, &no_memory)};
  yyjson_val *root = doc ? yyjson_doc_get_root(doc.get()) : nullptr;
  if (!yyjson_is_obj(root)) {
    // Valid JSON that could not be read for lack of memory is not called invalid.
    set_err(no_memory ? "out of memory" : "feed_episode_add: invalid JSON object");
    return -1;
  }
  yyjson_val *file = yyjson_obj_get(root, "file");
  if (!yyjson_is_str(file) || yyjson_get_len(file) == 0) {
    set_err("feed_episode_add: missing 'file'");
    return -1;
  }
  if (s_ep_n >= PF_MAX_EPISODES) {
    set_err("feed_episode_add: too many episodes");
    return -1;
  }
  pf_episode *ep = ep_table_append();
  ep_reset(ep);
  copy_cut(ep->file, yyjson_get_str(file));
  take_string(root, "title", ep->title);
  take_string(root, "description", ep->description);
  take_string(root, "image", ep->image);
  take_string(root, "author", ep->author);
  take_string(root, "keywords", ep->keywords);
  take_string(root, "pubDate", ep->pubDate);
  take_i32(root, "episode", &ep->episode);
  take_i32(root, "season", &ep->season);
  take_i32(root, "block", &ep->block);
  if (podcast_profile() && !take_podcast(*ep, root)) {
    ep_table_erase(s_ep_n - 1);
    return -1;
  }
  doc.reset();
  probe_into(ep);
  clear_err();
  return 0;
}

namespace {
// Base-10 signed 64-bit parse with saturation; the low 32 bits are kept.
std::int32_t parse_low32(const char *value) {
  const long long v = std::strtoll(value, nullptr, 10);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned long long>(v)));
}
}  // namespace

extern "C" int feed_episode_set(int index, const char *key, const char *value) noexcept {
  feed_state_changed();
  if (index < 0 || index >= s_ep_n || !key || !value) {
    set_err("feed_episode_set: bad args");
    return -1;
  }
  pf_episode &ep = s_eps[index];
  auto is = [key](const char *k) { return same_name(key, k); };
  if (is("file")) {
    copy_cut(ep.file, value);
    ep.status.known = false;  // a status read of another file, or of none
  } else if (is("title")) copy_cut(ep.title, value);
  else if (is("description")) copy_cut(ep.description, value);
  else if (is("image")) copy_cut(ep.image, value);
  else if (is("author")) copy_cut(ep.author, value);
  else if (is("keywords")) copy_cut(ep.keywords, value);
  else if (is("pubDate")) copy_cut(ep.pubDate, value);
  else if (is("guid")) copy_cut(ep.guid, value);
  else if (is("url")) {
    copy_cut(ep.url, value);
    ep.url_explicit = 1;
  } else if (is("episode")) ep.episode = parse_low32(value), ep.views_current = false;
  else if (is("season")) ep.season = parse_low32(value), ep.views_current = false;
  else if (is("block")) ep.block = parse_low32(value), ep.views_current = false;
  else if (const podcast_field *f = podcast_field_named(key)) {
    if (!takes(*f, value)) {
      char vt[64];
      values_text(*f, vt);
      set_err("feed_episode_set: '%s' takes %s", key, vt);
      return -1;
    }
    store_podcast(ep, *f, value);
  } else {
    set_err("feed_episode_set: unknown key '%s'", key);
    return -1;
  }
  clear_err();
  return 0;
}

namespace {

// A number in base 10 as printf's %d writes it, into a buffer that holds the
// widest value of its type: every field read refreshes six of them.
template <std::size_t N, typename T>
void put_decimal(char (&out)[N], T value) noexcept {
  static_assert(N > std::numeric_limits<T>::digits10 + 2, "room for every value, its sign and the NUL");
  *std::to_chars(out, out + N - 1, value).ptr = '\0';
}

// The kept status as "device:inode:size:mtime:ctime", each time in seconds
// and nine digits of nanoseconds; "" when none was read. One text serves
// every slot: it holds the status read last.
const char *status_text(const pf_episode &ep) noexcept {
  static char text[128];
  const pf_file_status &s = ep.status;
  if (!s.known) return "";
  put_file_status(text, s.dev, s.ino, s.size, s.mtime_s, s.mtime_ns, s.ctime_s, s.ctime_ns);
  return text;
}

// The fields by name: a record text by its id, or a text of the record's own.
struct named_field {
  const char *name;
  ep_text id;
  const char *(*own)(const pf_episode &ep);  // null: the record text `id`
};
constexpr named_field NAMED_FIELDS[] = {
    {"file", ep_text::file, nullptr},
    {"title", ep_text::title, nullptr},
    {"description", ep_text::description, nullptr},
    {"image", ep_text::image, nullptr},
    {"author", ep_text::author, nullptr},
    {"episode", ep_text::file, [](const pf_episode &ep) -> const char * { return ep.episode_text; }},
    {"season", ep_text::file, [](const pf_episode &ep) -> const char * { return ep.season_text; }},
    {"block", ep_text::file, [](const pf_episode &ep) -> const char * { return ep.block_text; }},
    {"keywords", ep_text::keywords, nullptr},
    {"pubDate", ep_text::file, [](const pf_episode &ep) -> const char * { return ep.pubDate; }},
    {"url", ep_text::url, nullptr},
    {"guid", ep_text::guid, nullptr},
    {"duration", ep_text::file, [](const pf_episode &ep) -> const char * { return ep.duration_text; }},
    {"duration_s", ep_text::file, [](const pf_episode &ep) -> const char * { return ep.duration_s_text; }},
    {"size", ep_text::file, [](const pf_episode &ep) -> const char * { return ep.size_text; }},
    {"mime", ep_text::file, [](const pf_episode &ep) -> const char * { return ep.mime; }},
    {"codec", ep_text::file, [](const pf_episode &ep) -> const char * { return ep.codec; }},
    {"bitrate_kbps", ep_text::file, [](const pf_episode &ep) -> const char * { return ep.bitrate_text; }},
};

// For each first letter, the named fields that start with it (at most
// three), so that a name is compared with those alone.
struct fields_by_letter {
  signed char at[26][4];
  constexpr fields_by_letter() : at{} {
    for (auto &row : at)
      for (signed char &k : row) k = -1;
    for (int i = 0; i < static_cast<int>(sizeof NAMED_FIELDS / sizeof NAMED_FIELDS[0]); ++i) {
      signed char *row = at[NAMED_FIELDS[i].name[0] - 'a'];
      int k = 0;
      while (row[k] >= 0) ++k;
      row[k] = static_cast<signed char>(i);
    }
  }
};
constexpr fields_by_letter FIELDS_BY_LETTER;

const named_field *named_field_of(const char *field) noexcept {
  if (field[0] < 'a' || field[0] > 'z') return nullptr;
  for (const signed char i : FIELDS_BY_LETTER.at[field[0] - 'a']) {
    if (i < 0) break;
    if (same_name(NAMED_FIELDS[i].name, field)) return &NAMED_FIELDS[i];
  }
  return nullptr;
}

}  // namespace

extern "C" const char *feed_episode_field(int index, const char *field) noexcept {
  if (index < 0 || index >= s_ep_n) {
    set_err("feed_episode_field: index %d out of range", index);
    return nullptr;
  }
  if (!field) {
    set_err("feed_episode_field: NULL field");
    return nullptr;
  }
  pf_episode &ep = s_eps[index];
  // Views written since the record's numbers last changed show them still.
  if (!ep.views_current) {
    fmt_duration_local(ep.duration_s, ep.duration_text);
    put_decimal(ep.duration_s_text, ep.duration_s);
    put_decimal(ep.size_text, ep.size);
    put_decimal(ep.bitrate_text, ep.bitrate_kbps);
    put_decimal(ep.episode_text, ep.episode);
    put_decimal(ep.season_text, ep.season);
    put_decimal(ep.block_text, ep.block);
    ep.views_current = true;
  }
  ep_derive_urls(&ep);

  // The record's texts are handed out as the slot's copies of them; the
  // others are the record's own.
  if (const named_field *f = named_field_of(field)) return f->own ? f->own(ep) : ep_text_view(index, f->id);
  if (kept_status() && same_name(field, "file_status")) return status_text(ep);
  if (const podcast_field *f = podcast_field_named(field))
    return f->fixed ? f->fixed(ep) : ep_text_view(index, f->text);
  return "";
}

extern "C" int feed_episode_remove(int index) noexcept {
  feed_state_changed();
  if (index < 0 || index >= s_ep_n) {
    set_err("feed_episode_remove: bad index %d", index);
    return -1;
  }
  ep_table_erase(index);
  clear_err();
  return 0;
}

extern "C" int feed_episode_move(int i, int j) noexcept {
  feed_state_changed();
  if (i < 0 || j < 0 || (i > j ? i : j) >= s_ep_n) {
    set_err("feed_episode_move: bad index i=%d j=%d", i, j);
    return -1;
  }
  ep_table_move(i, j);
  clear_err();
  return 0;
}
