// Internal records, capacities and the process-wide tables shared by the
// library's source units, and the record texts' store. Nothing here is
// exported from the shared library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include <yyjson.h>

#include "dates.h"
#include "frame.h"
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

constexpr int PF_CHANNEL_SLOTS = 24;                // channel table entries: every key of both profiles
constexpr std::size_t PF_CHANNEL_KEY_CAP = 64;      // channel key text
constexpr std::size_t PF_CHANNEL_VALUE_CAP = 4096;  // channel value text
constexpr int PF_MAX_EPISODES = 4096;               // episode table records
constexpr int PF_MAX_OVERRIDES = 4096;              // URL override entries
constexpr std::size_t PF_OVERRIDE_MATCH_CAP = 1024;
constexpr std::size_t PF_OVERRIDE_URL_CAP = 2048;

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
// The podcast profile's fields.
constexpr std::size_t PF_NOTES_CAP = 16384;      // show notes, HTML
constexpr std::size_t PF_LINK_URL_CAP = 2048;    // the item link, transcript and chapters URLs
constexpr std::size_t PF_EPISODE_TYPE_CAP = 16;  // full, trailer or bonus
constexpr std::size_t PF_EXPLICIT_CAP = 8;       // true, false, or "" to follow the show
constexpr std::size_t PF_TRANSCRIPT_TYPE_CAP = 64;

// The large texts of a record live outside it, in the record texts' store:
// the record holds where each text is and how long it is, so that a table of
// episodes occupies memory in proportion to the text they hold. Each keeps
// the capacity of its field: a field of N bytes holds at most N-1.
enum class ep_text : std::uint8_t {
  file,
  title,
  description,
  image,
  author,
  keywords,
  url,
  guid,
  notes,
  link,
  transcript,
  chapters
};
constexpr int PF_EP_TEXTS = 12;
constexpr std::size_t PF_EP_TEXT_CAP[PF_EP_TEXTS] = {PF_FILE_CAP,     PF_TITLE_CAP,    PF_DESCRIPTION_CAP,
                                                     PF_IMAGE_CAP,    PF_AUTHOR_CAP,   PF_KEYWORDS_CAP,
                                                     PF_URL_CAP,      PF_GUID_CAP,     PF_NOTES_CAP,
                                                     PF_LINK_URL_CAP, PF_LINK_URL_CAP, PF_LINK_URL_CAP};
constexpr std::size_t pf_ep_text_cap(ep_text id) { return PF_EP_TEXT_CAP[static_cast<int>(id)]; }

// The store's bytes; offset 0 is an empty text that every empty field shares.
// Any text may be read up to 15 bytes past its end.
extern char s_ep_store[];

// Where a text is in the store, and its length. A record's texts are always
// terminated, so a field reads as a C text. The texts that the feed carries
// also keep their XML-escaped form, escaped once when stored.
struct pf_text_ref {
  static constexpr std::uint16_t ESC_KEPT = 0x8000;  // with its length: the escaped form follows the text's NUL
  static constexpr std::uint16_t ESC_NONE = 0x7FFF;  // not kept: the writer escapes the text
  std::uint32_t off;
  std::uint16_t len;
  std::uint16_t esc;  // == len: the text is its own XML-escaped form
  const char *c_str() const noexcept { return s_ep_store + off; }
  operator const char *() const noexcept { return c_str(); }
  std::size_t size() const noexcept { return len; }
  bool esc_same() const noexcept { return esc == len; }
  bool esc_kept() const noexcept { return (esc & ESC_KEPT) != 0; }
  const char *esc_text() const noexcept { return s_ep_store + off + len + 1; }
  std::size_t esc_size() const noexcept { return esc & 0x7FFFu; }
};
static_assert(PF_URL_CAP <= 0x7FFF && PF_DESCRIPTION_CAP <= 0x7FFF && PF_NOTES_CAP <= 0x7FFF,
              "text lengths fit 15 bits");
template <ep_text ID>
struct pf_text : pf_text_ref {
  static constexpr std::size_t cap = pf_ep_text_cap(ID);
};

// A media file's status as a scan or an add read it: kept with its record
// for the "status" option, known until the record's file is set anew.
struct pf_file_status {
  std::uint64_t dev, ino;
  std::int64_t size, mtime_s, ctime_s;
  std::int32_t mtime_ns, ctime_ns;
  std::uint32_t mode;
  bool known;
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
  // The podcast profile's fields, empty in the plain one.
  pf_text<ep_text::notes> notes;
  pf_text<ep_text::link> link;
  pf_text<ep_text::transcript> transcript;
  pf_text<ep_text::chapters> chapters;
  char episode_type[PF_EPISODE_TYPE_CAP];
  char explicit_flag[PF_EXPLICIT_CAP];
  char transcript_type[PF_TRANSCRIPT_TYPE_CAP];
  pf_file_status status;
  // Text views, refreshed by feed_episode_field only.
  char duration_text[PF_DURATION_CAP];
  char duration_s_text[24];
  char size_text[24];
  char bitrate_text[16];
  char episode_text[16];
  char season_text[16];
  char block_text[16];
  // Whether the number views show the record's numbers: cleared by every
  // writer of a number, so that a read rewrites them only after a change.
  bool views_current;
};

// The record text `id` of a record.
pf_text_ref &ep_text_field(pf_episode &ep, ep_text id) noexcept;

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
// The keys that the podcast profile accepts beside them.
constexpr const char *PF_PODCAST_CHANNEL_KEYS[] = {"type",   "owner_name",  "owner_email",  "copyright",
                                                   "link",   "feed_url",    "new_feed_url", "podcast_guid",
                                                   "locked", "funding_url", "funding_text"};
static_assert(PF_CHANNEL_KEY_N + sizeof PF_PODCAST_CHANNEL_KEYS / sizeof PF_PODCAST_CHANNEL_KEYS[0] <=
              PF_CHANNEL_SLOTS);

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

// Called first by every operation that may change what the feed says (the
// channel, the episodes, the URLs, the options): a shared generation is then
// built again.
void feed_state_changed() noexcept;

// ---------------------------------------------------------------------------
// The episode table and the record texts' store. A unit may fill the fields
// of a record it is handed; the count and the store change only through
// these.

// A new last slot, not yet reset; the caller has checked the capacity.
pf_episode *ep_table_append() noexcept;
// Removes slot `index`, giving its texts back; the later records move up.
void ep_table_erase(int index) noexcept;
// Moves the record at i to j, the records between moving by one.
void ep_table_move(int i, int j) noexcept;
// Empties the table, giving every record's texts back.
void ep_table_clear() noexcept;
// Makes the first n slots, filled in place, the table's episodes.
void ep_table_commit(int n) noexcept;
// Has the kernel map the pages from begin to end for writing, where each
// first write would fault; their contents stay as they are, so a thread may
// do it while no one uses them. Without the kernel's support, nothing.
void pf_prefault(const void *begin, const void *end) noexcept;
// pf_prefault of the first n slots, which are about to be filled.
void ep_table_prefault(int n) noexcept;
// Empties the table and the store (state_reset).
void episodes_state_reset() noexcept;

// Gives the record's texts back to the store (a record leaving the table).
void ep_texts_release(pf_episode *ep) noexcept;
// A text of slot k as feed_episode_field returns it: a copy at a place that
// belongs to the slot, kept equal to the slot's field from then on, so that a
// pointer a host holds shows what the slot holds, as a pointer into a table
// of whole records would.
const char *ep_text_view(int k, ep_text id) noexcept;
// Brings the kept copies of slots [from, to] up to date after records moved.
void ep_views_refresh(int from, int to) noexcept;
// Empties the store and forgets the kept copies (state_reset).
void ep_store_reset() noexcept;
