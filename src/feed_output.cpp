// Feed output: the RSS writer, the generation entry points, writing the feed
// to a file through the file layer, and the statistics.
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "feed_output.h"

#include "file_io.h"
#include "internal.h"
#include "media_probe.h"

char *s_genbuf;
std::uint64_t s_gensz;

namespace {

constexpr const char ITUNES_NS[] = "http://www.itunes.com/dtds/podcast-1.0.dtd";
constexpr const char ATOM_NS[] = "http://www.w3.org/2005/Atom";
// The channel link is the base URL cut to this many bytes with its NUL.
constexpr std::size_t PF_LINK_CAP = 2048;

// Bytes written as they are: printable ASCII but the five that XML escapes,
// and tab, line feed and carriage return.
struct plain_table {
  bool v[256] = {};
  constexpr plain_table() {
    for (int c = 0x20; c < 0x7F; ++c) v[c] = c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
    v[0x09] = v[0x0A] = v[0x0D] = true;  // tab, line feed, carriage return
  }
  constexpr bool operator[](unsigned char c) const { return v[c]; }
};
constexpr plain_table PLAIN{};

// The document's bytes go straight to the end of the output, unescaped runs
// copied whole and numbers formatted by hand. Two kinds of output:
// - a fixed buffer (feed_build): the first piece that does not fit, with
//   the NUL after it, stops the writing; when measuring, later pieces are
//   only counted, so the caller learns the length the whole document needs;
// - the generation buffer, grown to the next doubling whenever a piece
//   would not fit, so that one build makes the document.
class doc_out {
 public:
  doc_out(char *buf, std::size_t cap, bool measure) : buf_(buf), cap_(cap), measure_(measure) {}
  // The generation buffer, grown as the document is written.
  doc_out() : buf_(s_genbuf), cap_(static_cast<std::size_t>(s_gensz)), grow_(true) {}

  void lit(const char *s, std::size_t n) {
    if (room(n)) {
      std::memcpy(buf_ + len_, s, n);
      len_ += n;
    }
  }
  template <std::size_t N>
  void lit(const char (&s)[N]) {
    lit(s, N - 1);
  }

  // Text as xml_escape writes it: the five entities, and every byte sequence
  // that is not well-formed UTF-8 or that XML forbids as U+FFFD.
  void text(const char *t) { escaped(t, std::strlen(t)); }
  // A record's field: its array bounds the scan for the terminating NUL, so
  // that the text is measured and escaped in one pass.
  template <std::size_t N>
  void field(const char (&f)[N]) {
    escaped(f, N);
  }

  void num(std::int64_t v) {
    char tmp[24];
    char *e = tmp + sizeof tmp, *p = e;
    // Negative values count down, so INT64_MIN needs no special case.
    const bool neg = v < 0;
    do {
      const int digit = static_cast<int>(v % 10);
      *--p = static_cast<char>('0' + (neg ? -digit : digit));
      v /= 10;
    } while (v != 0);
    if (neg) *--p = '-';
    lit(p, static_cast<std::size_t>(e - p));
  }

  // "H:MM:SS", or "M:SS" below an hour.
  void duration(std::int64_t v) {
    if (v < 0) {  // rare: the formatter's own rules for negative values
      char d[PF_DURATION_CAP];
      fmt_duration_local(v, d);
      lit(d, std::strlen(d));
      return;
    }
    if (v >= 3600) {
      num(v / 3600);
      two(v % 3600 / 60);
    } else {
      num(v / 60);
    }
    two(v % 60);
  }

  bool ended() const { return stopped() && !measure_; }
  bool overflow() const { return overflow_; }
  bool no_memory() const { return no_memory_; }
  bool grew() const { return grew_; }
  std::size_t need() const { return need_; }
  std::size_t len() const { return len_; }
  void terminate() {
    if (!stopped()) buf_[len_] = '\0';
  }

 private:
  bool stopped() const { return overflow_ || no_memory_; }

  // The text up to its NUL or `limit` bytes, escaped. Most texts fit at their
  // worst-case growth; the others are measured first, so that the buffer
  // grows exactly when the document needs it.
  void escaped(const char *t, std::size_t limit) {
    if (!stopped() && len_ + limit * PF_XML_ESC_MAX < cap_) {
      len_ += escape(t, limit, buf_ + len_);
    } else if (room(escape(t, limit, nullptr))) {
      len_ += escape(t, limit, buf_ + len_);
    }
  }

  void two(std::int64_t v) {
    const char d[3] = {':', static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
    lit(d, 3);
  }

  // Whether n more bytes (and the NUL after them) fit, growing the buffer
  // when it may; counts them otherwise.
  bool room(std::size_t n) {
    if (stopped()) {
      need_ += n;
      return false;
    }
    if (n < cap_ - len_) return true;
    if (grow_ && grow(len_ + n)) return true;
    if (!grow_) overflow_ = true;
    need_ = len_ + n;
    return false;
  }

  // To the first doubling of the capacity above `need`; false (the buffer
  // held so far kept) when that cannot be had.
  bool grow(std::size_t need) {
    std::uint64_t cap = cap_;
    while (cap <= need && cap <= UINT64_MAX / 2) cap *= 2;
    // realloc keeps the bytes written so far, and moves a large block's
    // pages instead of copying them.
    char *b = cap > need && cap <= SIZE_MAX ? static_cast<char *>(pf_realloc(buf_, static_cast<std::size_t>(cap)))
                                           : nullptr;
    if (!b) {
      no_memory_ = true;
      return false;
    }
    s_genbuf = buf_ = b;
    s_gensz = cap;
    cap_ = static_cast<std::size_t>(cap);
    grew_ = true;
    return true;
  }

  // Length of the run of bytes from p[i] on that stand for themselves.
  static std::size_t plain_run(const unsigned char *p, std::size_t i, std::size_t n) {
    std::size_t j = i;
#if defined(__SSE2__)
    // Sixteen bytes at a time: a byte below 0x20 or from 0x80 up, or one of
    // the five that XML escapes, ends the run (tab, line feed and carriage
    // return are then taken one by one below).
    const __m128i space = _mm_set1_epi8(0x20), amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<'),
                  gt = _mm_set1_epi8('>'), quot = _mm_set1_epi8('"'), apos = _mm_set1_epi8('\'');
    while (j + 16 <= n) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + j));
      // Signed compare: bytes from 0x80 up are negative, so "below 0x20"
      // catches them together with the control bytes.
      __m128i stop = _mm_cmplt_epi8(b, space);
      stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(b, amp), _mm_cmpeq_epi8(b, lt)));
      stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(b, gt), _mm_cmpeq_epi8(b, quot)));
      stop = _mm_or_si128(stop, _mm_cmpeq_epi8(b, apos));
      const int mask = _mm_movemask_epi8(stop);
      if (mask != 0) return j + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask))) - i;
      j += 16;
    }
#endif
    while (j < n && PLAIN[p[j]]) ++j;
    return j - i;
  }

  // Writes the escaped text (up to its NUL, or n bytes) to dst, or only
  // measures it with dst null.
  static std::size_t escape(const char *t, std::size_t n, char *dst) {
    const auto *p = reinterpret_cast<const unsigned char *>(t);
    std::size_t w = 0;
    for (std::size_t i = 0; i < n;) {
      const std::size_t run = plain_run(p, i, n);
      if (dst) std::memcpy(dst + w, p + i, run);
      w += run;
      i += run;
      if (i >= n) break;
      // Constant-size copies of the entities, which the compiler turns into
      // plain stores.
      const auto put = [&](const char *e, std::size_t el) {
        if (dst) std::memcpy(dst + w, e, el);
        w += el;
      };
      switch (p[i]) {
        case '\0': return w;
        case '&': put("&amp;", 5), ++i; continue;
        case '<': put("&lt;", 4), ++i; continue;
        case '>': put("&gt;", 4), ++i; continue;
        case '"': put("&quot;", 6), ++i; continue;
        case '\'': put("&apos;", 6), ++i; continue;
        case '\t': case '\n': case '\r':
          if (dst) dst[w] = t[i];
          ++w, ++i;
          continue;
        default: break;
      }
      std::size_t bad = 1;
      const std::size_t k = utf8_char_len(p + i, n - i, &bad);
      const std::uint32_t cp = k ? utf8_code_point(p + i, k) : 0;
      if (k == 0 || cp < 0x20 || cp == 0xFFFE || cp == 0xFFFF) {
        put(PF_REPLACEMENT, PF_REPLACEMENT_LEN);
        i += k ? k : bad;
      } else {
        if (dst) std::memcpy(dst + w, p + i, k);
        w += k;
        i += k;
      }
    }
    return w;
  }

  char *buf_;
  std::size_t cap_;
  bool measure_ = false, grow_ = false;
  std::size_t len_ = 0, need_ = 0;
  bool overflow_ = false, no_memory_ = false, grew_ = false;
};

// Channel value by key, with an empty value counting as absent.
const char *channel_or(const char *key, const char *fallback) {
  const char *v = channel_value(key);
  return v && *v ? v : fallback;
}

void build_into(doc_out &w) {
  char date[PF_DATE_CAP];
  fmt_rfc1123(static_cast<std::int64_t>(std::time(nullptr)), date);
  char base[PF_LINK_CAP];
  copy_cut(base, s_url_base);
  const char *desc = channel_or("description", "Personal audio playlist");

  w.lit("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" \n  xmlns:itunes=\"");
  w.lit(ITUNES_NS);
  w.lit("\"\n  xmlns:atom=\"");
  w.lit(ATOM_NS);
  // The channel: each value escaped, after the fixed text before it.
  struct piece {
    const char *before, *value;
  };
  const piece channel[] = {
      {"\">\n  <channel>\n    <title>", channel_or("title", "My Music")},
      {"</title>\n    <link>", base},
      {"</link>\n    <description>", desc},
      {"</description>\n    <language>", channel_or("language", "en")},
      {"</language>\n    <lastBuildDate>", channel_or("lastBuildDate", date)},
      {"</lastBuildDate>\n    <atom:link href=\"", base},
      {"/feed.xml\" rel=\"self\" type=\"application/rss+xml\" />\n    <itunes:author>", channel_or("author", "My Music")},
      {"</itunes:author>\n    <itunes:image href=\"", channel_or("artwork", PF_DEFAULT_ARTWORK_URL)},
      {"\" />\n    <itunes:summary>", desc},
      {"</itunes:summary>\n    <itunes:category text=\"", channel_or("category", "Music")},
      {"\" />\n    <itunes:explicit>", channel_or("explicit", "false")},
  };
  for (const piece &p : channel) {
    w.lit(p.before, std::strlen(p.before));
    w.text(p.value);
  }
  w.lit("</itunes:explicit>\n    <itunes:type>episodic</itunes:type>\n");

  for (int i = 0; i < s_ep_n && !w.ended(); ++i) {
    pf_episode &ep = s_eps[i];
    ep_derive_urls(&ep);
    struct stat st;  // filled by stat when it is asked
    const bool enclosure = ep.url_explicit != 0 || stat(ep.file, &st) == 0;
    w.lit("    <item>\n      <title>");
    w.field(ep.title);
    w.lit("</title>\n");
    if (enclosure) {
      w.lit("      <enclosure url=\"");
      w.field(ep.url);
      w.lit("\" type=\"");
      w.lit(ep.mime, std::strlen(ep.mime));  // a type from the extension table, written as it is
      w.lit("\" length=\"");
      w.num(ep.size);
      w.lit("\" />\n");
    }
    w.lit("      <guid isPermaLink=\"false\">");
    w.field(ep.guid);
    w.lit("</guid>\n      <pubDate>");
    w.field(ep.pubDate);
    w.lit("</pubDate>\n      <itunes:duration>");
    w.duration(ep.duration_s);
    w.lit("</itunes:duration>\n      <itunes:explicit>false</itunes:explicit>");
    if (ep.image[0]) {
      w.lit("\n      <itunes:image href=\"");
      w.field(ep.image);
      w.lit("\" />");
    }
    if (ep.author[0]) {
      w.lit("\n      <itunes:author>");
      w.field(ep.author);
      w.lit("</itunes:author>");
    }
    w.lit("\n    </item>\n");
  }
  w.lit("  </channel>\n</rss>");
  w.terminate();
}

}  // namespace

int feed_build(char *buf, std::size_t cap, std::size_t *need, build_status *status) noexcept {
  doc_out w(buf, cap, need != nullptr);
  build_into(w);
  const build_status st = w.overflow() ? build_status::overflow : build_status::ok;
  if (st == build_status::overflow) set_err("feed_build: buffer overflow");
  if (need) *need = w.overflow() ? w.need() : w.len();
  if (status) *status = st;
  return st == build_status::ok ? 0 : -1;
}

extern "C" const char *feed_generate(void) noexcept {
  static char empty[1];
  empty[0] = '\0';
  if (!s_genbuf) {
    char *b = static_cast<char *>(pf_malloc(PF_GENBUF_START));
    if (!b) {
      set_err("feed_generate: buffer growth failed");
      return empty;
    }
    s_genbuf = b;
    s_gensz = PF_GENBUF_START;
  }
  doc_out w;
  build_into(w);
  if (w.no_memory()) {
    set_err("feed_generate: buffer growth failed");
    return empty;
  }
  // A document that outgrew the buffer leaves the text that the attempt at
  // the smaller size has always left.
  if (w.grew()) set_err("feed_build: buffer overflow");
  return s_genbuf;
}

// ---------------------------------------------------------------------------
// Writing the feed to a file.

extern "C" int feed_generate_to(const char *path) noexcept {
  if (!path || !*path) {
    set_err("feed_generate_to: NULL path");
    return -1;
  }
  const char *doc = feed_generate();
  if (!*doc) {
    set_err("feed_generate_to: generate failed: %s", s_err);
    return -1;
  }
  const io_error e = file_replace(path, doc, std::strlen(doc));
  switch (e.step) {
    case io_step::none: break;
    case io_step::open:
      set_err("feed_generate_to: cannot open %s for write: %s", path, std::strerror(e.err));
      return -1;
    case io_step::write:
      set_err("feed_generate_to: short write to %s", path);
      return -1;
    case io_step::replace:
      set_err("feed_generate_to: cannot replace %s: %s", path, std::strerror(e.err));
      return -1;
  }
  clear_err();
  return 0;
}

// ---------------------------------------------------------------------------
// Statistics.

extern "C" const char *feed_stats_json(void) noexcept {
  // Room for a channel title of the greatest length with every byte escaped.
  static char s_out[(PF_CHANNEL_VALUE_CAP - 1 + PF_DATE_CAP) * PF_JSON_ESC_MAX + 256];
  std::int64_t total = 0, newest_t = -1;
  const char *newest = "";
  bool video = false;
  for (int i = 0; i < s_ep_n; ++i) {
    const pf_episode &ep = s_eps[i];
    if (__builtin_add_overflow(total, ep.size, &total)) total = ep.size < 0 ? INT64_MIN : INT64_MAX;
    std::int64_t t = 0;
    if (ep.pubDate[0] && parse_http_date(ep.pubDate, &t) == 0 && t > newest_t) {
      newest_t = t;
      newest = ep.pubDate;
    }
    video = video || is_video_name(ep.file);
  }
  const char *title = channel_value("title");
  char date_esc[PF_DATE_CAP * PF_JSON_ESC_MAX];
  char title_esc[PF_CHANNEL_VALUE_CAP * PF_JSON_ESC_MAX];
  json_escape_to(date_esc, sizeof date_esc, newest);
  json_escape_to(title_esc, sizeof title_esc, title ? title : "");
  std::snprintf(s_out, sizeof s_out,
                "{\"episodes\":%d,\"total_bytes\":%" PRId64
                ",\"newest_pubDate\":\"%s\",\"feed_type\":\"%s\",\"title\":\"%s\"}",
                s_ep_n, total, date_esc, video ? "video" : "audio", title_esc);
  return s_out;
}
