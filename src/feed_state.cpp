// Feed state: the frame (last-error text, allocation, path helpers), the
// channel settings, the episode table and its operations, public URLs and
// GUIDs, and the date and duration texts.
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <strings.h>
#include <sys/stat.h>

#include "feed_output.h"
#include "file_io.h"
#include "internal.h"
#include "probe_cache.h"

// ---------------------------------------------------------------------------
// Process-wide state, zero at load.

char s_err[PF_ERR_CAP];
// The tables below fill from the front, and the count beside each says how many entries are in
// use. Emptying a table sets its count to 0, so stale bytes stay in the slots and must not be read
// past the count.
pf_channel_entry s_channel[PF_CHANNEL_SLOTS];
int s_channel_n;
pf_episode s_eps[PF_MAX_EPISODES];
int s_ep_n;
pf_url_override s_overrides[PF_MAX_OVERRIDES];
int s_override_n;
pf_rule s_rules[PF_MAX_RULES];
int s_rule_n;
// Heap texts owned by this state, null until set. ep_derive_urls reads null as an empty text, and
// state_reset frees them.
char *s_url_base;
char *s_url_local_root;
char *s_guid_prefix;

// Countdown to an injected failure, 0 for none: at 3, two allocations pass and the third fails.
// With the persistent flag, every later one fails too, until pf_alloc_failing is cleared.
long pf_alloc_fail_at;
bool pf_alloc_fail_persistent;
bool pf_alloc_failing;
std::size_t pf_alloc_last_size;

namespace {
// Whether the injected failures make this allocation fail.
bool injected_failure() {
  // Tested before the countdown, so that a persistent failure holds once the counter has reached
  // 0.
  if (pf_alloc_failing) return true;
  if (pf_alloc_fail_at > 0 && --pf_alloc_fail_at == 0) {
    pf_alloc_failing = pf_alloc_fail_persistent;
    return true;
  }
  return false;
}
}  // namespace

// A request for 0 bytes becomes one byte, so a null result means failure and nothing else.
void *pf_malloc(std::size_t n) noexcept {
  pf_alloc_last_size = n;
  if (injected_failure()) return nullptr;
  return std::malloc(n ? n : 1);
}

// After a failure, injected or real, the block at p is untouched and still belongs to the caller.
void *pf_realloc(void *p, std::size_t n) noexcept {
  pf_alloc_last_size = n;
  if (injected_failure()) return nullptr;
  return std::realloc(p, n ? n : 1);
}

void pf_free(void *p) noexcept { std::free(p); }

namespace {
void *alc_malloc(void *, std::size_t n) { return pf_malloc(n); }
void *alc_realloc(void *, void *p, std::size_t old, std::size_t n) {
  // Through pf_malloc, so that an injected failure reaches growth too.
  void *q = pf_malloc(n);
  // The old block stays valid when growth fails, as realloc promises; it is freed only after its
  // bytes have been copied.
  if (!q) return nullptr;
  if (p) std::memcpy(q, p, old < n ? old : n);
  std::free(p);
  return q;
}
void alc_free(void *, void *p) { std::free(p); }
}  // namespace

// The null is the context that the three functions ignore. Text that yyjson allocates through this
// table goes back through its free, as feed_channel_json does.
const yyjson_alc PF_YYJSON_ALC = {alc_malloc, alc_realloc, alc_free, nullptr};

// Returns a document the caller must free, or null. The optional flag separates a lack of memory
// from bad JSON, and it is cleared first so that it is valid on every return, a null text
// included.
yyjson_doc *pf_json_parse(const char *text, bool *no_memory) noexcept {
  if (no_memory) *no_memory = false;
  if (!text) return nullptr;
  yyjson_read_err err{};
  // The cast is sound because yyjson writes to its input only when asked to read in situ, and no
  // flag is given here.
  yyjson_doc *doc = yyjson_read_opts(const_cast<char *>(text), std::strlen(text), YYJSON_READ_NOFLAG,
                                     &PF_YYJSON_ALC, &err);
  if (!doc && no_memory) *no_memory = err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION;
  return doc;
}

// ---------------------------------------------------------------------------
// Frame.

void set_err(const char *fmt, ...) noexcept {
  // Formatted aside first, because an argument may itself point into s_err, which would otherwise
  // be overwritten while it is being read.
  char tmp[PF_ERR_CAP];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(tmp, sizeof tmp, fmt, ap);
  va_end(ap);
  // A negative count is a formatting error that leaves the buffer unspecified, so the message
  // becomes empty.
  if (n < 0) tmp[0] = '\0';
  std::memcpy(s_err, tmp, sizeof s_err);
}

// The pointer is to the one shared buffer, so a later call that sets or clears the error changes
// the text a host holds.
extern "C" const char *feed_last_error(void) noexcept { return s_err; }

// Brings the state back to what it was at load, failure injection included. It may run repeatedly,
// also at unload, since each freed pointer is set to null.
void state_reset() noexcept {
  s_channel_n = 0;
  s_ep_n = 0;
  ep_store_reset();
  s_override_n = 0;
  s_rule_n = 0;
  for (char **slot : {&s_url_base, &s_url_local_root, &s_guid_prefix}) {
    pf_free(*slot);
    *slot = nullptr;
  }
  pf_free(s_genbuf);
  s_genbuf = nullptr;
  s_gensz = 0;
  s_genlen = 0;
  probe_memo_reset();
  pf_io_fault = io_fault::none;
  pf_alloc_fail_at = 0;
  pf_alloc_fail_persistent = pf_alloc_failing = false;
  pf_alloc_last_size = 0;
  clear_err();
}

// A host that unloads the library gets its heap texts back.
__attribute__((destructor)) static void release_at_unload() { state_reset(); }

const char *base_name(const char *path) noexcept {
  if (!path) return "";
  const char *slash = std::strrchr(path, '/');
  const char *back = std::strrchr(path, '\\');
  // The later separator of either kind wins, so "a\b/c.mp3" gives "c.mp3". A path that ends in a
  // separator gives an empty name. The result points into path and lives only as long as it does.
  const char *sep = slash > back ? slash : back;
  return sep ? sep + 1 : path;
}

char *strip_ext(const char *path) noexcept {
  if (!path) path = "";
  const char *dot = std::strrchr(path, '.');
  // Only the last dot counts, and not one at the very start: "talk.tar.gz" gives "talk.tar", while
  // ".hidden" stays whole. The caller owns the returned copy.
  std::size_t n = (dot && dot != path) ? static_cast<std::size_t>(dot - path) : std::strlen(path);
  char *out = static_cast<char *>(pf_malloc(n + 1));
  if (!out) return nullptr;
  std::memcpy(out, path, n);
  out[n] = '\0';
  return out;
}

// Stores a copy of text in a reusable heap slot. The text must not lie inside *slot, which may be
// freed before the copy. On failure the slot is null and the former text is gone.
int set_grow(char **slot, const char *text) noexcept {
  if (!text) text = "";
  std::size_t n = std::strlen(text);
  std::size_t m = n <= 8 ? n : n + 1;
  // No capacity is recorded, so the length of the text now held serves as a lower bound for it. A
  // shorter text overwrites in place; a longer one gets a new buffer, even where the old one might
  // have had room.
  if (!*slot || std::strlen(*slot) < m) {
    pf_free(*slot);
    *slot = nullptr;
    // Either size leaves room for the NUL: 4094 bytes give m = 4095 and a buffer of 4096, and 4095
    // bytes give m = 4096 and a buffer of 8192.
    std::size_t cap = m <= 4095 ? 4096 : 2 * m;
    char *buf = static_cast<char *>(pf_malloc(cap));
    if (!buf) return -1;
    *slot = buf;
  }
  std::memcpy(*slot, text, n + 1);
  return 0;
}

// ---------------------------------------------------------------------------
// Channel settings.

const char *channel_value(const char *key) noexcept {
  for (int i = 0; i < s_channel_n; ++i)
    if (std::strcmp(s_channel[i].key, key) == 0) return s_channel[i].value;
  // Null means the key was never set, which differs from a key set to an empty value.
  return nullptr;
}

// Every check comes before the table is touched, so a refused call leaves the settings as they
// were. An empty value is accepted, an empty key is not.
extern "C" int feed_channel_set(const char *key, const char *value) noexcept {
  if (!key || !*key || !value) {
    set_err("feed_channel_set: NULL args");
    return -1;
  }
  bool known = false;
  for (const char *k : PF_CHANNEL_KEYS) known = known || std::strcmp(k, key) == 0;
  if (!known) {
    set_err("feed_channel_set: unknown key '%s'", key);
    return -1;
  }
  // The scan stops at the capacity, however long the value is. A value that would not fit with its
  // NUL is refused rather than cut.
  if (strnlen(value, PF_CHANNEL_VALUE_CAP) > PF_CHANNEL_VALUE_CAP - 1) {
    set_err("feed_channel_set: value too long for '%s'", key);
    return -1;
  }
  // A key that is already set keeps its slot, so the JSON lists keys in the order they were first
  // set.
  pf_channel_entry *slot = nullptr;
  for (int i = 0; i < s_channel_n && !slot; ++i)
    if (std::strcmp(s_channel[i].key, key) == 0) slot = &s_channel[i];
  if (!slot) {
    if (s_channel_n >= PF_CHANNEL_SLOTS) {
      set_err("feed_channel_set: too many keys");
      return -1;
    }
    slot = &s_channel[s_channel_n++];
    copy_cut(slot->key, key);
  }
  copy_cut(slot->value, value);
  clear_err();
  return 0;
}

// Room for every accepted key with a value of the greatest length whose every
// byte is written as "\u00XX", so the object is never cut.
constexpr std::size_t channel_json_cap() {
  std::size_t n = 2;  // braces
  for (const char *k : PF_CHANNEL_KEYS)
  {
    std::size_t klen = 0;
    while (k[klen]) ++klen;
    // The 6 are four quotes, a colon and a comma. The comma is counted for the last key too, which
    // leaves one byte to spare.
    n += klen + 6 + (PF_CHANNEL_VALUE_CAP - 1) * PF_JSON_ESC_MAX;  // "key":"value",
  }
  return n + 1;
}

extern "C" const char *feed_channel_json(void) noexcept {
  static char s_out[channel_json_cap()];
  // The fallback goes in first, NUL included, so that each early return below still hands out a
  // valid object and never null. The buffer is static, so the next call overwrites the result.
  std::memcpy(s_out, "{}", 3);
  mut_doc_ptr doc{yyjson_mut_doc_new(&PF_YYJSON_ALC)};
  if (!doc) return s_out;
  yyjson_mut_val *root = yyjson_mut_obj(doc.get());
  if (!root) return s_out;
  yyjson_mut_doc_set_root(doc.get(), root);
  for (int i = 0; i < s_channel_n; ++i) {
    // Keys outlive the document, so they are referenced rather than copied.
    yyjson_mut_val *val = yyjson_mut_strcpy(doc.get(), s_channel[i].value);
    // A value that cannot be copied for lack of memory drops its own key only; the others are
    // still written.
    if (!val) continue;
    yyjson_mut_obj_add(root, yyjson_mut_str(doc.get(), s_channel[i].key), val);
  }
  std::size_t len = 0;
  char *text = yyjson_mut_write_opts(doc.get(), YYJSON_WRITE_NOFLAG, &PF_YYJSON_ALC, &len, nullptr);
  if (!text) return s_out;
  // len leaves out the NUL, hence the strict comparison.
  if (len < sizeof s_out) {
    std::memcpy(s_out, text, len);
    s_out[len] = '\0';
  }
  PF_YYJSON_ALC.free(nullptr, text);
  return s_out;
}

extern "C" int feed_channel_reset(void) noexcept {
  s_channel_n = 0;
  clear_err();
  return 0;
}

// ---------------------------------------------------------------------------
// URLs and GUIDs.

extern "C" int feed_url_base(const char *base, const char *local_root) noexcept {
  if (!base || !*base) {
    set_err("feed_url_base: NULL base");
    return -1;
  }
  // The base is replaced before the root and is not rolled back. If storing the root then fails,
  // the new base stays with a null root, and ep_derive_urls falls back to the plain file path.
  if (set_grow(&s_url_base, base) != 0) {
    set_err("out of memory");
    return -1;
  }
  if (!local_root) {
    // Without a root the old one is emptied but its buffer is kept for the next call. An empty
    // root turns the mapping from path to URL off.
    if (s_url_local_root) s_url_local_root[0] = '\0';
  } else if (set_grow(&s_url_local_root, local_root) != 0) {
    set_err("out of memory");
    return -1;
  }
  clear_err();
  return 0;
}

// Overrides are appended without a search for duplicates. ep_derive_urls takes the first that
// matches, so a second one for the same file has no effect.
extern "C" int feed_url_override(const char *match, const char *url) noexcept {
  if (!match || !url) {
    set_err("feed_url_override: NULL args");
    return -1;
  }
  if (s_override_n >= PF_MAX_OVERRIDES) {
    set_err("feed_url_override: too many");
    return -1;
  }
  pf_url_override &o = s_overrides[s_override_n++];
  copy_cut(o.match, match);
  copy_cut(o.url, url);
  clear_err();
  return 0;
}

// "a/b" into a record text, cut at its capacity.
template <ep_text ID>
static void join_slash(pf_text<ID> &dst, const char *a, const char *b) noexcept {
  char joined[pf_text<ID>::cap];
  joined[0] = '\0';
  std::size_t len = append_cut(joined, sizeof joined, 0, a);
  len = append_cut(joined, sizeof joined, len, "/");
  len = append_cut(joined, sizeof joined, len, b);
  ep_text_store(dst, ID, joined, len);
}

// Settles the URL in a fixed order: an override, then a URL already held, then one derived from
// the path. A derived URL is stored in the record and counts as held next time, so a later change
// of base or root does not reach it.
void ep_derive_urls(pf_episode *ep) noexcept {
  // The base name serves the overrides and a derived URL only; a kept URL
  // without overrides needs no scan of the path.
  const bool kept = ep->url[0] || ep->url_explicit == 1;
  const char *name = s_override_n > 0 || !kept ? base_name(ep->file) : "";
  for (int i = 0; i < s_override_n; ++i) {
    const pf_url_override &o = s_overrides[i];
    // An override may name the full path or just the file name. It is tried before the held URL,
    // so it also replaces one set explicitly.
    if (std::strcmp(o.match, ep->file) == 0 || std::strcmp(o.match, name) == 0) {
      copy_cut(ep->url, o.url);
      if (!ep->guid[0]) copy_cut(ep->guid, ep->file);
      return;
    }
  }
  // The flag lets an explicitly set empty URL stay empty instead of being derived.
  if (ep->url[0] || ep->url_explicit == 1) {
    if (!ep->guid[0]) copy_cut(ep->guid, ep->file);
    return;
  }
  const char *base = s_url_base ? s_url_base : "";
  const char *root = s_url_local_root ? s_url_local_root : "";
  const char *prefix = s_guid_prefix ? s_guid_prefix : "";
  if (*base && *root) {
    const char *rel = name;
    std::size_t rn = std::strlen(root);
    if (std::strncmp(ep->file, root, rn) == 0) {
      // The root must end where a path component ends. With root "/media", "/media/x/a.mp3" gives
      // "x/a.mp3", but "/media2/a.mp3" only shares the letters and keeps its base name.
      char next = ep->file[rn];
      if (next == '/' || next == '\\' || next == '\0') {
        rel = ep->file + rn;
        while (*rel == '/' || *rel == '\\') ++rel;
      }
    }
    text_ptr quoted{pf_quote(rel)};
    // Without memory for the encoded path the URL stays empty, so that the
    // next derivation tries again instead of keeping a wrong URL.
    if (quoted) join_slash(ep->url, base, quoted.get());
    else copy_cut(ep->url, "");
  } else {
    copy_cut(ep->url, ep->file);
  }
  if (*prefix) join_slash(ep->guid, prefix, name);
  else copy_cut(ep->guid, ep->file);
}

// ---------------------------------------------------------------------------
// Dates and durations.

void fmt_rfc1123(std::int64_t t, char (&out)[PF_DATE_CAP]) noexcept {
  // Emptied first, so that a time gmtime_r cannot convert gives an empty text.
  out[0] = '\0';
  std::tm tm{};
  const std::time_t tt = static_cast<std::time_t>(t);
  if (!gmtime_r(&tt, &tm)) return;
  std::snprintf(out, sizeof out, "%s, %02d %s %lld %02d:%02d:%02d GMT", PF_DOW[tm.tm_wday % 7],
                tm.tm_mday, PF_MON[tm.tm_mon % 12], static_cast<long long>(tm.tm_year) + 1900,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
}

namespace {
// The scanner below reads a date text the way the pattern "%d %7s %d %d:%d:%d"
// does, but fails on a number that does not fit an int instead of overflowing.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void skip_space(const char *&p) {
  while (is_space(*p)) ++p;
}

// 1: read; 0: no number here; -1: out of range.
int scan_int(const char *&p, int *out) {
  // The spaces are consumed even if no number follows, but sign and digits only on success: a lone
  // "-" returns 0 with p still on it.
  skip_space(p);
  const char *q = p;
  bool neg = false;
  if (*q == '+' || *q == '-') neg = *q++ == '-';
  if (*q < '0' || *q > '9') return 0;
  long long v = 0;
  for (; *q >= '0' && *q <= '9'; ++q) {
    v = v * 10 + (*q - '0');
    // One more than INT_MAX is let through for the sake of INT_MIN: "-2147483648" reads, while the
    // same digits without the sign fail below. Stopping here also keeps v from overflowing on long
    // runs of digits.
    if (v > static_cast<long long>(INT_MAX) + 1) return -1;
  }
  if (neg) v = -v;
  if (v > INT_MAX || v < INT_MIN) return -1;
  *out = static_cast<int>(v);
  p = q;
  return 1;
}
}  // namespace

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
int two_digits(const char *p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

// The fields of a date in the writer's own layout, "Www, DD Mon YYYY
// HH:MM:SS" and then anything but a digit, read by position: what the
// general scan below reads from such a text, without its steps.
bool scan_canonical(const char *t, int &day, char (&mon)[8], std::size_t &k, int &year, int (&hms)[3]) {
  // 25 bytes and the one after them (a NUL at the latest), tested by place
  // without a branch each.
  if (strnlen(t, 25) < 25) return false;
  const auto d = [t](int i) { return is_digit(t[i]) ? 1u : 0u; };
  const auto is = [t](int i, char c) { return t[i] == c ? 1u : 0u; };
  const auto word = [t](int i) { return is_space(t[i]) ? 0u : 1u; };
  // A digit among the first five characters is where the general scan would start reading the day,
  // and a digit at 25 would make the seconds longer. Either one sends the text to that scan.
  const unsigned fits = (d(0) | d(1) | d(2) | d(3) | d(4) | d(25)) ^ 1u;
  const unsigned placed = d(5) & d(6) & is(7, ' ') & word(8) & word(9) & word(10) & is(11, ' ') & d(12) & d(13) &
                          d(14) & d(15) & is(16, ' ') & d(17) & d(18) & is(19, ':') & d(20) & d(21) & is(22, ':') &
                          d(23) & d(24);
  // Nothing has been written yet, so the general scan starts from the caller's zeros.
  if (!(fits & placed)) return false;
  day = two_digits(t + 5);
  mon[0] = t[8], mon[1] = t[9], mon[2] = t[10], k = 3;
  year = two_digits(t + 12) * 100 + two_digits(t + 14);
  hms[0] = two_digits(t + 17), hms[1] = two_digits(t + 20), hms[2] = two_digits(t + 23);
  return true;
}
}  // namespace

// Returns 0, or -1 with *out untouched; out may be null to test a text only. Whatever follows the
// time, such as a zone, is not read, and the fields count as UTC.
int parse_http_date(const char *text, std::int64_t *out) noexcept {
  if (!text || !*text) return -1;
  int day = 0, year = 0, hms[3] = {0, 0, 0};
  char mon[8] = {0};
  std::size_t k = 0;
  if (!scan_canonical(text, day, mon, k, year, hms)) {
    const char *p = text;
    while (*p && (*p < '0' || *p > '9')) ++p;
    if (!*p) return -1;
    if (scan_int(p, &day) != 1) return -1;
    skip_space(p);
    while (k < 7 && *p && !is_space(*p)) mon[k++] = *p++;
    // The month word is read up to 7 characters, as %7s would. "January" fits, but "February"
    // leaves its "y" behind, and the year scan then fails.
    if (k == 0) return -1;
    if (scan_int(p, &year) != 1) return -1;
    // The time may stop early, and the parts it lacks stay 0: "1 Jan 2024" is midnight and "1 Jan
    // 2024 10:30" has 0 seconds. A number out of int range still fails the whole date.
    for (int i = 0; i < 3; ++i) {
      if (i > 0) {
        if (*p != ':') break;
        ++p;
      }
      int r = scan_int(p, &hms[i]);
      if (r < 0) return -1;
      if (r == 0) break;
    }
  }

  int month = -1;
  const auto letter = [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
  if (k >= 3 && letter(mon[0]) && letter(mon[1]) && letter(mon[2])) {
    // ASCII letters folded by hand: the month names hold no letter whose
    // case any locale folds otherwise.
    for (int m = 0; m < 12 && month < 0; ++m) {
      const int diff = (mon[0] ^ PF_MON[m][0]) | (mon[1] ^ PF_MON[m][1]) | (mon[2] ^ PF_MON[m][2]);
      // ASCII cases differ in bit 0x20 alone, so masking it compares without case: 'A' ^ 'a' is
      // 0x20 and passes, 'A' ^ 'b' is 0x23 and does not. The test for letters above keeps other
      // characters that differ by that bit out.
      if ((diff & ~0x20) == 0) month = m;
    }
  } else {
    for (int m = 0; m < 12 && month < 0; ++m)
      if (k >= 3 && strncasecmp(mon, PF_MON[m], 3) == 0) month = m;
  }
  if (month < 0) return -1;

  // The usual ranges, counted by hand: the same value timegm gives, for a
  // fraction of its cost (the diff reads every episode's date).
  if (year >= 1970 && year <= 9999 && day >= 1 && day <= 31 && hms[0] >= 0 && hms[0] <= 23 && hms[1] >= 0 &&
      hms[1] <= 59 && hms[2] >= 0 && hms[2] <= 60) {
    const std::int64_t days = days_from_civil(year, month + 1, day);
    // 2 January 1970 at 01:02:03 is day 1: (24 + 1) * 3600 + 2 * 60 + 3 = 90123. A second of 60
    // runs into the next minute.
    if (out) *out = (days * 24 + hms[0]) * 3600 + hms[1] * 60 + hms[2];
    return 0;
  }
  std::tm tm{};
  // Keeps the subtraction of 1900 below from overflowing.
  if (year < INT_MIN + 1900) return -1;
  tm.tm_mday = day;
  tm.tm_mon = month;
  tm.tm_year = year - 1900;
  tm.tm_hour = hms[0];
  tm.tm_min = hms[1];
  tm.tm_sec = hms[2];
  const std::time_t t = timegm(&tm);
  // Covers both the -1 of a failed timegm and dates before 1970, which are not accepted.
  if (t < 0) return -1;
  if (out) *out = static_cast<std::int64_t>(t);
  return 0;
}

// Hours appear only from 3600 seconds on, and the leading part is not padded: 3725 gives
// "1:02:05", 600 gives "10:00" and 59 gives "0:59".
void fmt_duration_local(std::int64_t s, char (&out)[PF_DURATION_CAP]) noexcept {
  const long long v = s;
  if (v >= 3600)
    std::snprintf(out, sizeof out, "%lld:%02lld:%02lld", v / 3600, (v % 3600) / 60, v % 60);
  else
    std::snprintf(out, sizeof out, "%lld:%02lld", (v % 3600) / 60, v % 60);
}

// ---------------------------------------------------------------------------
// Episode operations.

namespace {
template <class Text>
void take_string(yyjson_val *obj, const char *name, Text &dst) {
  yyjson_val *v = yyjson_obj_get(obj, name);
  // A missing member or one of another type leaves dst as it was.
  if (yyjson_is_str(v)) copy_cut(dst, yyjson_get_str(v));
}

void take_i32(yyjson_val *obj, const char *name, std::int32_t *dst) {
  yyjson_val *v = yyjson_obj_get(obj, name);
  if (yyjson_is_num(v)) *dst = sat_i32(yyjson_get_num(v));
}

// Fills the media facts of a new record from the file system and the probe.
void probe_into(pf_episode *ep) {
  struct stat st{};
  // A file that cannot be examined leaves the media facts at their reset values, and the episode
  // is still added.
  if (stat(ep->file, &st) != 0) return;
  const std::int64_t size = st.st_size;
  // The size is stored only along with a readable probe result, so a failed probe leaves it at 0.
  if (!ep_take_probe(ep, media_probe(ep->file), true)) return;
  ep->size = size;
}
}  // namespace

// Clears the text references without releasing them. After a removal, the slot past the end still
// holds the bytes of the record that moved down, so a release here would hit texts a live episode
// owns. Use it only on a slot whose texts are not its own any more.
void ep_reset(pf_episode *ep) noexcept {
  for (pf_text_ref *text : {static_cast<pf_text_ref *>(&ep->file), static_cast<pf_text_ref *>(&ep->title),
                            static_cast<pf_text_ref *>(&ep->description), static_cast<pf_text_ref *>(&ep->image),
                            static_cast<pf_text_ref *>(&ep->author), static_cast<pf_text_ref *>(&ep->keywords),
                            static_cast<pf_text_ref *>(&ep->url), static_cast<pf_text_ref *>(&ep->guid)})
    *text = {0, 0, 0};
  for (char *text : {ep->pubDate, ep->mime, ep->codec, ep->duration_text, ep->duration_s_text, ep->size_text,
                     ep->bitrate_text, ep->episode_text, ep->season_text, ep->block_text})
    text[0] = '\0';
  ep->episode = ep->season = ep->block = 0;
  ep->duration_s = ep->size = 0;
  ep->bitrate_kbps = ep->url_explicit = 0;
  // A host's copies of this slot's texts now read as empty.
  const int k = static_cast<int>(ep - s_eps);
  ep_views_refresh(k, k);
}

// Returns false with the record untouched unless the result is a JSON object. Members that are
// missing keep their present values.
bool ep_take_probe(pf_episode *ep, const char *result, bool with_mime) noexcept {
  doc_ptr doc{pf_json_parse(result)};
  yyjson_val *root = doc ? yyjson_doc_get_root(doc.get()) : nullptr;
  if (!yyjson_is_obj(root)) return false;
  yyjson_val *v = yyjson_obj_get(root, "duration_s");
  if (yyjson_is_num(v)) ep->duration_s = sat_i64(yyjson_get_num(v));
  if (with_mime) take_string(root, "mime", ep->mime);
  take_string(root, "codec", ep->codec);
  take_i32(root, "bitrate_kbps", &ep->bitrate_kbps);
  return true;
}

extern "C" int feed_episode_count(void) noexcept { return s_ep_n; }

extern "C" int feed_episode_add(const char *json) noexcept {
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
  // The slot is taken only after every check has passed, so a failed add leaves the count alone.
  pf_episode *ep = &s_eps[s_ep_n++];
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
  // The parsed strings die here, so whatever the record needs from them must be taken above. The
  // probe then parses a document of its own.
  doc.reset();
  probe_into(ep);
  clear_err();
  return 0;
}

namespace {
// Base-10 signed 64-bit parse with saturation; the low 32 bits are kept.
std::int32_t parse_low32(const char *value) {
  // "4294967297" gives 1, and text without a number gives 0. A value beyond 64 bits saturates
  // first, so a huge positive one has all low bits set and gives -1.
  const long long v = std::strtoll(value, nullptr, 10);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned long long>(v)));
}
}  // namespace

extern "C" int feed_episode_set(int index, const char *key, const char *value) noexcept {
  if (index < 0 || index >= s_ep_n || !key || !value) {
    set_err("feed_episode_set: bad args");
    return -1;
  }
  pf_episode &ep = s_eps[index];
  auto is = [key](const char *k) { return std::strcmp(key, k) == 0; };
  // Only the named member changes: a new file neither runs the probe again nor clears a URL
  // already held.
  if (is("file")) copy_cut(ep.file, value);
  else if (is("title")) copy_cut(ep.title, value);
  else if (is("description")) copy_cut(ep.description, value);
  else if (is("image")) copy_cut(ep.image, value);
  else if (is("author")) copy_cut(ep.author, value);
  else if (is("keywords")) copy_cut(ep.keywords, value);
  else if (is("pubDate")) copy_cut(ep.pubDate, value);
  else if (is("guid")) copy_cut(ep.guid, value);
  else if (is("url")) {
    copy_cut(ep.url, value);
    ep.url_explicit = 1;
  } else if (is("episode")) ep.episode = parse_low32(value);
  else if (is("season")) ep.season = parse_low32(value);
  else if (is("block")) ep.block = parse_low32(value);
  else {
    set_err("feed_episode_set: unknown key '%s'", key);
    return -1;
  }
  clear_err();
  return 0;
}

// Reading also writes: each call renews the number texts and may settle URL and GUID. A bad index
// or null field gives null with an error, an unknown field an empty text without one.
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
  fmt_duration_local(ep.duration_s, ep.duration_text);
  std::snprintf(ep.duration_s_text, sizeof ep.duration_s_text, "%" PRId64, ep.duration_s);
  std::snprintf(ep.size_text, sizeof ep.size_text, "%" PRId64, ep.size);
  std::snprintf(ep.bitrate_text, sizeof ep.bitrate_text, "%" PRId32, ep.bitrate_kbps);
  std::snprintf(ep.episode_text, sizeof ep.episode_text, "%" PRId32, ep.episode);
  std::snprintf(ep.season_text, sizeof ep.season_text, "%" PRId32, ep.season);
  std::snprintf(ep.block_text, sizeof ep.block_text, "%" PRId32, ep.block);
  // Must come before the lookup, so that "url" and "guid" show the settled texts.
  ep_derive_urls(&ep);

  // The record's texts are handed out as the slot's copies of them.
  struct named { const char *name; const char *text; ep_text id; };
  constexpr ep_text none = ep_text::file;  // unused where text is set
  const named fields[] = {
      {"file", nullptr, ep_text::file},
      {"title", nullptr, ep_text::title},
      {"description", nullptr, ep_text::description},
      {"image", nullptr, ep_text::image},
      {"author", nullptr, ep_text::author},
      {"episode", ep.episode_text, none},
      {"season", ep.season_text, none},
      {"block", ep.block_text, none},
      {"keywords", nullptr, ep_text::keywords},
      {"pubDate", ep.pubDate, none},
      {"url", nullptr, ep_text::url},
      {"guid", nullptr, ep_text::guid},
      {"duration", ep.duration_text, none},
      {"duration_s", ep.duration_s_text, none},
      {"size", ep.size_text, none},
      {"mime", ep.mime, none},
      {"codec", ep.codec, none},
      {"bitrate_kbps", ep.bitrate_text, none},
  };
  for (const named &f : fields)
    if (std::strcmp(f.name, field) == 0) return f.text ? f.text : ep_text_view(index, f.id);
  return "";
}

extern "C" int feed_episode_remove(int index) noexcept {
  if (index < 0 || index >= s_ep_n) {
    set_err("feed_episode_remove: bad index %d", index);
    return -1;
  }
  // Released before the move, which overwrites the record's references to them.
  ep_texts_release(&s_eps[index]);
  // With 5 episodes and index 1, the 3 records behind it move down. For the last episode the size
  // is 0.
  std::memmove(&s_eps[index], &s_eps[index + 1],
               sizeof(pf_episode) * static_cast<std::size_t>(s_ep_n - index - 1));
  --s_ep_n;
  // Every slot from index on now shows another episode. When the last one was removed, the range
  // is empty, its first slot lying above its last.
  ep_views_refresh(index, s_ep_n - 1);
  clear_err();
  return 0;
}

// Takes the record at i out and puts it in at j, shifting those between by one: in A B C D, moving
// 1 to 3 gives A C D B, and 3 to 1 gives A D B C.
extern "C" int feed_episode_move(int i, int j) noexcept {
  if (i < 0 || j < 0 || (i > j ? i : j) >= s_ep_n) {
    set_err("feed_episode_move: bad index i=%d j=%d", i, j);
    return -1;
  }
  if (i != j) {
    // A plain copy of the record, references included. Since it ends in exactly one slot, its
    // texts change place without being copied or released.
    const pf_episode scratch = s_eps[i];
    if (i < j)
      std::memmove(&s_eps[i], &s_eps[i + 1], sizeof(pf_episode) * static_cast<std::size_t>(j - i));
    else
      std::memmove(&s_eps[j + 1], &s_eps[j], sizeof(pf_episode) * static_cast<std::size_t>(i - j));
    s_eps[j] = scratch;
    // Only the slots between the two positions have changed, and the range is given lower index
    // first.
    ep_views_refresh(i < j ? i : j, i < j ? j : i);
  }
  clear_err();
  return 0;
}
