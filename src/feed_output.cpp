// Feed output: the RSS writer, the generation entry points, writing the feed
// to a file without ever exposing a partial one, and the statistics.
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

#include "internal.h"

char *s_genbuf;
std::uint64_t s_gensz;

char *xml_escape(const char *text) noexcept {
  if (!text) text = "";
  const std::size_t n = std::strlen(text);
  char *out = static_cast<char *>(pf_malloc(6 * n + 1));
  if (!out) {
    set_err("out of memory");
    return nullptr;
  }
  char *w = out;
  for (const char *p = text; *p; ++p) {
    const char *ent = nullptr;
    switch (*p) {
      case '&': ent = "&amp;"; break;
      case '<': ent = "&lt;"; break;
      case '>': ent = "&gt;"; break;
      case '"': ent = "&quot;"; break;
      case '\'': ent = "&apos;"; break;
      default: break;
    }
    if (ent) {
      const std::size_t k = std::strlen(ent);
      std::memcpy(w, ent, k);
      w += k;
    } else {
      *w++ = *p;
    }
  }
  *w = '\0';
  return out;
}

namespace {

constexpr const char ITUNES_NS[] = "http://www.itunes.com/dtds/podcast-1.0.dtd";
constexpr const char ATOM_NS[] = "http://www.w3.org/2005/Atom";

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

// Escaped copies of one build, all released when it ends.
class escapes {
 public:
  ~escapes() {
    for (int i = 0; i < n_; ++i) pf_free(held_[i]);
  }
  // Escaped copy of text; null when memory ran out.
  const char *add(const char *text) {
    char *e = xml_escape(text);
    if (e) held_[n_++] = e;
    return e;
  }
  void release_from(int mark) {
    while (n_ > mark) pf_free(held_[--n_]);
  }
  int mark() const { return n_; }

 private:
  char *held_[16] = {};  // nine channel values and at most six of one item
  int n_ = 0;
};

build_status build_into(doc_writer &w) {
  escapes esc;
  char date[PF_DATE_CAP];
  fmt_rfc1123(static_cast<std::int64_t>(std::time(nullptr)), date);
  char base[2048];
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
    char *b = static_cast<char *>(pf_malloc(65536));
    if (!b) {
      set_err("feed_generate: buffer growth failed");
      return empty;
    }
    s_genbuf = b;
    s_gensz = 65536;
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

namespace {

struct fd_owner {
  int fd = -1;
  ~fd_owner() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now; false when close reports an error.
  bool close_now() {
    const int f = fd;
    fd = -1;
    return ::close(f) == 0;
  }
};

bool write_all(int fd, const char *p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The file a path finally names: symbolic links are followed, so that
// replacing the file keeps the link. A dangling link names its target.
// Returns false (errno set) when the chain cannot be followed.
bool resolve_links(const char *path, char (&out)[PATH_MAX]) {
  if (strnlen(path, PATH_MAX) >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  copy_cut(out, path);
  for (int hop = 0; hop < 40; ++hop) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(out, target, sizeof target - 1);
    if (n < 0) return errno == EINVAL || errno == ENOENT;  // not a link, or nothing there yet
    target[n] = '\0';
    if (target[0] == '/') {
      copy_cut(out, target);
    } else {
      // Relative to the directory holding the link.
      char joined[PATH_MAX];
      const std::size_t dir = static_cast<std::size_t>(base_name(out) - out);
      if (dir + static_cast<std::size_t>(n) >= sizeof joined) {
        errno = ENAMETOOLONG;
        return false;
      }
      std::memcpy(joined, out, dir);
      std::memcpy(joined + dir, target, static_cast<std::size_t>(n) + 1);
      copy_cut(out, joined);
    }
  }
  errno = ELOOP;
  return false;
}

// Creates a new, empty temporary file beside `target`, with a short name so
// that a long target name cannot push it past the name limit.
int create_temp(const char *target, mode_t mode, char (&tmp)[PATH_MAX]) {
  const std::size_t dir = static_cast<std::size_t>(base_name(target) - target);
  static unsigned counter;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const unsigned salt = static_cast<unsigned>(::getpid()) * 2654435761u ^
                          static_cast<unsigned>(std::time(nullptr)) ^ (++counter * 40503u);
    char name[32];
    std::snprintf(name, sizeof name, ".feed-%08x.tmp", salt);
    if (dir + std::strlen(name) >= sizeof tmp) {
      errno = ENAMETOOLONG;
      return -1;
    }
    std::memcpy(tmp, target, dir);
    std::memcpy(tmp + dir, name, std::strlen(name) + 1);
    const int fd = ::open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Makes a rename in the directory of `path` durable; a failure here cannot
// undo the rename, so it is not reported.
void sync_dir_of(const char *path) {
  char dir[PATH_MAX];
  const std::size_t n = static_cast<std::size_t>(base_name(path) - path);
  if (n == 0) {
    copy_cut(dir, ".");
  } else {
    std::memcpy(dir, path, n);
    dir[n] = '\0';
  }
  const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

int cannot_open(const char *path, int err) {
  set_err("feed_generate_to: cannot open %s for write: %s", path, std::strerror(err));
  return -1;
}

int short_write(const char *path) {
  set_err("feed_generate_to: short write to %s", path);
  return -1;
}

// Writes straight into the named file: for targets that are no regular file,
// and where the directory takes no temporary file.
int write_in_place(const char *path, const char *target, const char *doc, std::size_t len) {
  fd_owner f;
  f.fd = ::open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (f.fd < 0) return cannot_open(path, errno);
  if (!write_all(f.fd, doc, len)) return short_write(path);
  struct stat st{};
  if (::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode) && ::fsync(f.fd) != 0) return short_write(path);
  if (!f.close_now()) return short_write(path);
  clear_err();
  return 0;
}

int write_feed(const char *path, const char *doc, std::size_t len) {
  char target[PATH_MAX];
  if (!resolve_links(path, target)) return cannot_open(path, errno);
  struct stat st{};
  const bool exists = ::stat(target, &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return write_in_place(path, target, doc, len);
  if (exists) {
    // Refuse what a direct open would refuse, instead of renaming over it.
    fd_owner probe;
    probe.fd = ::open(target, O_WRONLY | O_CLOEXEC);
    if (probe.fd < 0) return cannot_open(path, errno);
  }
  char tmp[PATH_MAX];
  fd_owner f;
  // A new file gets 0666 less the umask, as a direct open would give it.
  f.fd = create_temp(target, exists ? 0600 : 0666, tmp);
  if (f.fd < 0) {
    const int e = errno;
    if (e == EACCES || e == EPERM || e == EROFS || e == ENAMETOOLONG)
      return write_in_place(path, target, doc, len);
    return cannot_open(path, e);
  }
  bool ok = true;
  if (exists) {
    // Owner first: a change of owner may clear set-id bits that fchmod then restores.
    if (::geteuid() == 0) (void)!::fchown(f.fd, st.st_uid, st.st_gid);
    ok = ::fchmod(f.fd, st.st_mode & 07777) == 0;
  }
  // A failed fsync is final: its error is not retried and trusted later.
  ok = ok && write_all(f.fd, doc, len) && ::fsync(f.fd) == 0;
  ok = f.close_now() && ok;
  ok = ok && ::rename(tmp, target) == 0;
  if (!ok) {
    ::unlink(tmp);
    return short_write(path);
  }
  sync_dir_of(target);
  clear_err();
  return 0;
}

}  // namespace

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
  return write_feed(path, doc, std::strlen(doc));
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
    const std::size_t n = std::strlen(ep.file);
    video = video || (n >= 4 && strcasecmp(ep.file + n - 4, ".mp4") == 0);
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
