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

// Appends formatted pieces at the end of the caller's buffer. The first piece
// that does not fit (with the NUL after it) marks the build as overflowed;
// when measuring, later pieces are only counted, so the caller learns the
// length the whole document needs.
class doc_writer {
 public:
  doc_writer(char *buf, std::size_t cap, bool measure) : buf_(buf), cap_(cap), measure_(measure) {}

  __attribute__((format(printf, 2, 3))) bool put(const char *fmt, ...) {
    if (overflow_ && !measure_) return false;
    va_list ap;
    va_start(ap, fmt);
    int n;
    if (overflow_) {
      n = std::vsnprintf(nullptr, 0, fmt, ap);
    } else {
      n = std::vsnprintf(buf_ + len_, cap_ - len_, fmt, ap);
    }
    va_end(ap);
    if (n < 0) {
      format_failed_ = true;
      overflow_ = true;
      return false;
    }
    if (!overflow_ && static_cast<std::size_t>(n) >= cap_ - len_) overflow_ = true;
    if (overflow_) {
      need_ += static_cast<std::size_t>(n);
      return measure_;
    }
    len_ += static_cast<std::size_t>(n);
    need_ = len_;
    return true;
  }

  bool overflow() const { return overflow_; }
  bool measurable() const { return !format_failed_; }
  std::size_t need() const { return need_; }

 private:
  char *buf_;
  std::size_t cap_;
  bool measure_;
  std::size_t len_ = 0;
  std::size_t need_ = 0;
  bool overflow_ = false;
  bool format_failed_ = false;
};

// Channel value by key, with an empty value counting as absent.
const char *channel_or(const char *key, const char *fallback) {
  const char *v = channel_value(key);
  return v && *v ? v : fallback;
}

// Escaped copies held at once by one build: nine channel values and at
// most six of one item.
constexpr int MAX_ESCAPES = 16;

// Escaped copies of one build, all released when it ends.
class escapes {
 public:
  ~escapes() {
    for (int i = 0; i < n_; ++i) pf_free(held_[i]);
  }
  // Escaped copy of text; null when memory ran out.
  const char *add(const char *text) {
    if (n_ >= MAX_ESCAPES) {
      set_err("out of memory");  // a writer bug: more copies than one build holds
      return nullptr;
    }
    char *e = xml_escape(text);
    if (e) held_[n_++] = e;
    return e;
  }
  void release_from(int mark) {
    while (n_ > mark) pf_free(held_[--n_]);
  }
  int mark() const { return n_; }

 private:
  char *held_[MAX_ESCAPES] = {};
  int n_ = 0;
};

build_status build_into(doc_writer &w) {
  escapes esc;
  char date[PF_DATE_CAP];
  fmt_rfc1123(static_cast<std::int64_t>(std::time(nullptr)), date);
  char base[PF_LINK_CAP];
  copy_cut(base, s_url_base);

  const char *title = esc.add(channel_or("title", "My Music"));
  const char *link = esc.add(base);
  const char *desc = esc.add(channel_or("description", "Personal audio playlist"));
  const char *lang = esc.add(channel_or("language", "en"));
  const char *built = esc.add(channel_or("lastBuildDate", date));
  const char *author = esc.add(channel_or("author", "My Music"));
  const char *art = esc.add(channel_or("artwork", PF_DEFAULT_ARTWORK_URL));
  const char *cat = esc.add(channel_or("category", "Music"));
  const char *expl = esc.add(channel_or("explicit", "false"));
  if (!title || !link || !desc || !lang || !built || !author || !art || !cat || !expl)
    return build_status::no_memory;

  w.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") && w.put("<rss version=\"2.0\" \n") &&
      w.put("  xmlns:itunes=\"%s\"\n", ITUNES_NS) && w.put("  xmlns:atom=\"%s\">\n", ATOM_NS) &&
      w.put("  <channel>\n") && w.put("    <title>%s</title>\n", title) &&
      w.put("    <link>%s</link>\n", link) && w.put("    <description>%s</description>\n", desc) &&
      w.put("    <language>%s</language>\n", lang) &&
      w.put("    <lastBuildDate>%s</lastBuildDate>\n", built) &&
      w.put("    <atom:link href=\"%s/feed.xml\" rel=\"self\" type=\"application/rss+xml\" />\n", link) &&
      w.put("    <itunes:author>%s</itunes:author>\n", author) &&
      w.put("    <itunes:image href=\"%s\" />\n", art) &&
      w.put("    <itunes:summary>%s</itunes:summary>\n", desc) &&
      w.put("    <itunes:category text=\"%s\" />\n", cat) &&
      w.put("    <itunes:explicit>%s</itunes:explicit>\n", expl) &&
      w.put("    <itunes:type>episodic</itunes:type>\n");

  for (int i = 0; i < s_ep_n; ++i) {
    if (w.overflow() && !w.measurable()) break;
    pf_episode &ep = s_eps[i];
    ep_derive_urls(&ep);
    char dur[PF_DURATION_CAP];
    fmt_duration_local(ep.duration_s, dur);
    const int mark = esc.mark();
    const char *t = esc.add(ep.title);
    const char *u = esc.add(ep.url);
    const char *g = esc.add(ep.guid);
    const char *d = esc.add(ep.pubDate);
    const char *img = ep.image[0] ? esc.add(ep.image) : "";
    const char *au = ep.author[0] ? esc.add(ep.author) : "";
    if (!t || !u || !g || !d || !img || !au) return build_status::no_memory;
    struct stat st{};
    const bool enclosure = ep.url_explicit != 0 || stat(ep.file, &st) == 0;

    bool go = w.put("    <item>\n") && w.put("      <title>%s</title>\n", t);
    if (go && enclosure)
      go = w.put("      <enclosure url=\"%s\" type=\"%s\" length=\"%" PRId64 "\" />\n", u, ep.mime, ep.size);
    go = go && w.put("      <guid isPermaLink=\"false\">%s</guid>\n", g) &&
         w.put("      <pubDate>%s</pubDate>\n", d) &&
         w.put("      <itunes:duration>%s</itunes:duration>\n", dur) &&
         w.put("      <itunes:explicit>false</itunes:explicit>");
    // The image and author lines are written whole, however long the value.
    if (go && *img) go = w.put("\n      <itunes:image href=\"%s\" />", img);
    if (go && *au) go = w.put("\n      <itunes:author>%s</itunes:author>", au);
    go = go && w.put("\n") && w.put("    </item>\n");
    esc.release_from(mark);
    if (!go) break;
  }
  w.put("  </channel>\n</rss>");
  return w.overflow() ? build_status::overflow : build_status::ok;
}

}  // namespace

int feed_build(char *buf, std::size_t cap, std::size_t *need, build_status *status) noexcept {
  doc_writer w(buf, cap, need != nullptr);
  build_status st = build_into(w);
  if (st == build_status::overflow) set_err("feed_build: buffer overflow");
  if (need) *need = w.measurable() ? w.need() : 0;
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
  for (;;) {
    std::size_t need = 0;
    build_status st = build_status::ok;
    if (feed_build(s_genbuf, static_cast<std::size_t>(s_gensz), &need, &st) == 0) return s_genbuf;
    if (st == build_status::no_memory) return empty;
    // Grow once to the first doubling that holds the document and its NUL.
    std::uint64_t cap = s_gensz;
    while (cap <= need && cap <= UINT64_MAX / 2) cap *= 2;
    if (need == 0 || cap <= need || cap > SIZE_MAX) {
      set_err("feed_generate: buffer growth failed");
      return empty;
    }
    char *b = static_cast<char *>(pf_malloc(static_cast<std::size_t>(cap)));
    if (!b) {
      set_err("feed_generate: buffer growth failed");
      return empty;
    }
    pf_free(s_genbuf);
    s_genbuf = b;
    s_gensz = cap;
    // The document cannot outgrow the measured length unless the table or the
    // clock changed in between; the loop then measures again.
    // A success leaves the first build's "feed_build: buffer overflow" in place.
    if (feed_build(s_genbuf, static_cast<std::size_t>(s_gensz), nullptr, &st) == 0) return s_genbuf;
    if (st == build_status::no_memory) return empty;
  }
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
