// Internal records, capacities, process-wide tables and helpers shared by the
// library's source units. Nothing here is exported from the shared library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include <yyjson.h>

#include "civil.h"
#include "text.h"

// The public declarations get default visibility; everything else in the
// library is compiled hidden.
#pragma GCC visibility push(default)
#include "podcastfeed.h"
#pragma GCC visibility pop

// 128-bit integers for sums and products that must not wrap.
__extension__ typedef unsigned __int128 pf_u128;
__extension__ typedef __int128 pf_i128;

// ---------------------------------------------------------------------------
// Capacities. Each is a limit of the system.

constexpr std::size_t PF_ERR_CAP = 2048;            // last-error text, with its NUL
constexpr int PF_CHANNEL_SLOTS = 16;                // channel table entries
constexpr std::size_t PF_CHANNEL_KEY_CAP = 64;      // channel key text
constexpr std::size_t PF_CHANNEL_VALUE_CAP = 4096;  // channel value text
constexpr int PF_MAX_EPISODES = 4096;               // episode table records
constexpr int PF_MAX_OVERRIDES = 4096;              // URL override entries
constexpr std::size_t PF_OVERRIDE_MATCH_CAP = 1024;
constexpr std::size_t PF_OVERRIDE_URL_CAP = 2048;
constexpr std::size_t PF_DATE_CAP = 64;      // RFC 1123 date text
constexpr std::size_t PF_DURATION_CAP = 32;  // "H:MM:SS" text

// Built-in URLs: placeholders under a reserved example domain, so that a feed
// that still carries them shows at a glance what is left to configure.
// The default public base URL is scheme and host only, without a trailing '/'.
constexpr const char PF_DEFAULT_BASE_URL[] = "https://podcasts.example.com";
constexpr const char PF_DEFAULT_ARTWORK_URL[] = "https://podcasts.example.com/artwork/default.jpg";

// ---------------------------------------------------------------------------
// Records and tables.

struct pf_channel_entry {
  char key[PF_CHANNEL_KEY_CAP];
  char value[PF_CHANNEL_VALUE_CAP];
};

// Field widths of an episode record, each with its NUL.
constexpr std::size_t PF_FILE_CAP = 1024;
constexpr std::size_t PF_TITLE_CAP = 1024;
constexpr std::size_t PF_DESCRIPTION_CAP = 4096;
constexpr std::size_t PF_IMAGE_CAP = 2048;
constexpr std::size_t PF_AUTHOR_CAP = 1024;
constexpr std::size_t PF_KEYWORDS_CAP = 2048;
constexpr std::size_t PF_URL_CAP = 4096;
constexpr std::size_t PF_GUID_CAP = 2048;
constexpr std::size_t PF_MIME_CAP = 64;
constexpr std::size_t PF_CODEC_CAP = 32;

// The large texts of a record live outside it, in the record texts' store:
// the record holds where each text is and how long it is, so that a table of
// episodes occupies memory in proportion to the text they hold. Each keeps
// the capacity of its field: a field of N bytes holds at most N-1.
enum class ep_text : std::uint8_t { file, title, description, image, author, keywords, url, guid };
constexpr int PF_EP_TEXTS = 8;
constexpr std::size_t PF_EP_TEXT_CAP[PF_EP_TEXTS] = {PF_FILE_CAP,   PF_TITLE_CAP,    PF_DESCRIPTION_CAP,
                                                      PF_IMAGE_CAP,  PF_AUTHOR_CAP,   PF_KEYWORDS_CAP,
                                                      PF_URL_CAP,    PF_GUID_CAP};
constexpr std::size_t pf_ep_text_cap(ep_text id) { return PF_EP_TEXT_CAP[static_cast<int>(id)]; }

// The store's bytes; offset 0 is an empty text that every empty field shares.
// Any text may be read up to 15 bytes past its end.
extern char s_ep_store[];

// Where a text is in the store, and its length. A record's texts are always
// terminated, so a field reads as a C text. The texts that the feed carries
// also keep the form the writer writes, escaped once when stored.
struct pf_text_ref {
  static constexpr std::uint16_t ESC_KEPT = 0x8000;  // with its length: the form follows the text's NUL
  static constexpr std::uint16_t ESC_NONE = 0x7FFF;  // not kept: the writer escapes the text
  std::uint32_t off;
  std::uint16_t len;
  std::uint16_t esc;  // == len: the text is its own written form
  const char *c_str() const noexcept { return s_ep_store + off; }
  operator const char *() const noexcept { return c_str(); }
  std::size_t size() const noexcept { return len; }
  bool esc_same() const noexcept { return esc == len; }
  bool esc_kept() const noexcept { return (esc & ESC_KEPT) != 0; }
  const char *esc_text() const noexcept { return s_ep_store + off + len + 1; }
  std::size_t esc_size() const noexcept { return esc & 0x7FFFu; }
};
static_assert(PF_URL_CAP <= 0x7FFF && PF_DESCRIPTION_CAP <= 0x7FFF, "text lengths fit 15 bits");
template <ep_text ID>
struct pf_text : pf_text_ref {
  static constexpr std::size_t cap = pf_ep_text_cap(ID);
};

struct pf_episode {
  pf_text<ep_text::file> file;
  pf_text<ep_text::title> title;
  pf_text<ep_text::description> description;
  pf_text<ep_text::image> image;
  pf_text<ep_text::author> author;
  std::int32_t episode;
  std::int32_t season;
  std::int32_t block;
  pf_text<ep_text::keywords> keywords;
  char pubDate[PF_DATE_CAP];
  pf_text<ep_text::url> url;
  pf_text<ep_text::guid> guid;
  std::int64_t duration_s;
  std::int64_t size;
  char mime[PF_MIME_CAP];
  char codec[PF_CODEC_CAP];
  std::int32_t bitrate_kbps;
  std::int32_t url_explicit;  // 1 once url was set by the host, even to ""
  // Text views, refreshed by feed_episode_field only.
  char duration_text[PF_DURATION_CAP];
  char duration_s_text[24];
  char size_text[24];
  char bitrate_text[16];
  char episode_text[16];
  char season_text[16];
  char block_text[16];
};

// Stores the first n bytes of src (n already within the field's capacity and
// cut on a character boundary) as a record text. src may be any text, the
// field's own included.
void ep_text_store(pf_text_ref &dst, ep_text id, const char *src, std::size_t n) noexcept;

// Copies at most N-1 bytes of src (null counts as "") into a record text,
// never ending inside a character.
template <ep_text ID>
void copy_cut(pf_text<ID> &dst, const char *src) noexcept {
  ep_text_store(dst, ID, src, src ? utf8_cut_len(src, pf_text<ID>::cap - 1) : 0);
}

// One validation rule result.
constexpr std::size_t PF_RULE_DETAIL_CAP = 256;
constexpr int PF_MAX_RULES = 64;  // rule results one table holds; a run records 21
struct pf_rule {
  const char *rule;  // a constant text of the library, never copied or freed
  std::int32_t ok;   // 1 passed, 0 failed
  char detail[PF_RULE_DETAIL_CAP];
};

struct pf_url_override {
  char match[PF_OVERRIDE_MATCH_CAP];
  char url[PF_OVERRIDE_URL_CAP];
};

// The eight accepted channel keys, in table order.
constexpr const char *PF_CHANNEL_KEYS[] = {"title",    "description", "language", "author",
                                           "category", "explicit",    "artwork",  "lastBuildDate"};
constexpr int PF_CHANNEL_KEY_N = sizeof PF_CHANNEL_KEYS / sizeof PF_CHANNEL_KEYS[0];
static_assert(PF_CHANNEL_KEY_N == 8);

extern char s_err[PF_ERR_CAP];
extern pf_channel_entry s_channel[PF_CHANNEL_SLOTS];
extern int s_channel_n;
extern pf_episode s_eps[PF_MAX_EPISODES];
extern int s_ep_n;
extern pf_url_override s_overrides[PF_MAX_OVERRIDES];
extern int s_override_n;
extern pf_rule s_rules[PF_MAX_RULES];
extern int s_rule_n;
extern char *s_url_base;        // absent (null) until set
extern char *s_url_local_root;  // absent (null) until set
extern char *s_guid_prefix;     // absent (null) until set

// ---------------------------------------------------------------------------
// Allocation. Every heap allocation of the library goes through pf_malloc,
// so that tests can make the N-th allocation from now fail.

void *pf_malloc(std::size_t n) noexcept;
void pf_free(void *p) noexcept;
// Grows or shrinks a pf_malloc block, keeping its bytes; null (the block
// left as it was) when the allocation fails, injected failures included.
void *pf_realloc(void *p, std::size_t n) noexcept;
// 0: no injected failure. N > 0: the N-th allocation from now fails, and
// every later one succeeds again, unless pf_alloc_fail_persistent is set:
// then every allocation from the N-th on fails.
extern long pf_alloc_fail_at;
extern bool pf_alloc_fail_persistent;
// Set once a persistent injected failure has begun.
extern bool pf_alloc_failing;
// Size of the latest request to pf_malloc, for tests of growth policies.
extern std::size_t pf_alloc_last_size;

// yyjson allocator that routes through pf_malloc.
extern const yyjson_alc PF_YYJSON_ALC;

struct text_free {
  void operator()(char *p) const noexcept { pf_free(p); }
};
using text_ptr = std::unique_ptr<char, text_free>;

struct doc_free {
  void operator()(yyjson_doc *d) const noexcept { yyjson_doc_free(d); }
};
using doc_ptr = std::unique_ptr<yyjson_doc, doc_free>;

struct mut_doc_free {
  void operator()(yyjson_mut_doc *d) const noexcept { yyjson_mut_doc_free(d); }
};
using mut_doc_ptr = std::unique_ptr<yyjson_mut_doc, mut_doc_free>;

// Parses a text with the default (strict) options; null when it does not
// parse or memory runs out.
yyjson_doc *pf_json_parse(const char *text, bool *no_memory = nullptr) noexcept;

// ---------------------------------------------------------------------------
// Frame helpers.

// Formats a message into s_err, cut at 2047 bytes. Formats from a copy, so an
// argument may be s_err itself.
__attribute__((format(printf, 1, 2))) void set_err(const char *fmt, ...) noexcept;
inline void clear_err() noexcept { s_err[0] = '\0'; }

// Start of the last path component: one past the later of the last '/' and the
// last '\'. Points into `path`; a path ending in a separator gives "", and a
// null path a static "".
const char *base_name(const char *path) noexcept;

// New copy of `path` without its extension (text from the last '.', unless that
// '.' is the first character). Null when memory runs out; the error text is not
// touched. The caller frees it with pf_free.
char *strip_ext(const char *path) noexcept;

// Stores a copy of `text` in the heap text held by *slot, growing it as needed.
// 0, or -1 when memory runs out (the slot then holds nothing).
int set_grow(char **slot, const char *text) noexcept;

// Value of the first channel entry whose key equals `key`, or null.
const char *channel_value(const char *key) noexcept;

// ---------------------------------------------------------------------------
// URLs and GUIDs.

// Fills the record's url and guid from the overrides, the URL settings and
// its file path.
void ep_derive_urls(pf_episode *ep) noexcept;

// Empties a new record: every text empty, every number zero. The slot owns
// no texts when it is reset (a slot at or beyond the count never does).
void ep_reset(pf_episode *ep) noexcept;
// Reads a probe result into the record: duration, codec and bit rate, and
// with `with_mime` the MIME type too. false (the record untouched) when the
// result is no JSON object.
bool ep_take_probe(pf_episode *ep, const char *result, bool with_mime) noexcept;

// The record texts' store.
// Gives the record's texts back to the store (a record leaving the table).
void ep_texts_release(pf_episode *ep) noexcept;
// Empties the table, giving every record's texts back.
void ep_table_clear() noexcept;
// A text of slot k as feed_episode_field returns it: a copy at a place that
// belongs to the slot, kept equal to the slot's field from then on, so that a
// pointer a host holds shows what the slot holds, as a pointer into a table
// of whole records would.
const char *ep_text_view(int k, ep_text id) noexcept;
// Brings the kept copies of slots [from, to] up to date after records moved.
void ep_views_refresh(int from, int to) noexcept;
// Empties the store and forgets the kept copies (state_reset).
void ep_store_reset() noexcept;

// ---------------------------------------------------------------------------
// Sidecars.

constexpr std::size_t PF_SIDECAR_LOAD_MAX = 1048576;  // the scan's loader: larger sidecars count as absent

// Loads the sidecar of media file `path` (the path without its extension,
// plus ".json"): fills thumbnail and author from their members when each is a
// non-empty text, and leaves them untouched otherwise. 0 when the sidecar was
// read and holds a JSON object; -1 otherwise (no file, not a regular file,
// empty, over the bound, not an object, or a path too long). Never touches
// the error text.
int sidecar_load(const char *path, char (&thumbnail)[PF_IMAGE_CAP], char (&author)[PF_AUTHOR_CAP]) noexcept;

// ---------------------------------------------------------------------------
// Dates and durations.

// "Thu, 01 Jan 1970 00:00:00 GMT"; "" when the time cannot be broken down.
void fmt_rfc1123(std::int64_t t, char (&out)[PF_DATE_CAP]) noexcept;
// Reads a date text back as seconds since the epoch (UTC). 0 on success, -1
// on failure or for a time before 1970.
int parse_http_date(const char *text, std::int64_t *out) noexcept;
// "M:SS" below one hour, "H:MM:SS" from one hour on.
void fmt_duration_local(std::int64_t s, char (&out)[PF_DURATION_CAP]) noexcept;

// ---------------------------------------------------------------------------
// Tests.

// Returns the library to its state at load: channel, episodes, URL settings
// and overrides, rule results, generation buffer and error text emptied, heap
// texts released, the allocation fault hook disarmed. For tests, and for the
// library's unloading; a host cannot reach it.
void state_reset() noexcept;
