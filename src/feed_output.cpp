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
#include "channel.h"
#include "internal.h"
#include "feed_options.h"
#include "urls.h"
#include "media_probe.h"
#include "xml_escape.h"

char *s_genbuf;
std::uint64_t s_gensz;
std::size_t s_genlen;

namespace {

constexpr const char ITUNES_NS[] = "http://www.itunes.com/dtds/podcast-1.0.dtd";
constexpr const char ATOM_NS[] = "http://www.w3.org/2005/Atom";
// The channel link is the base URL cut to this many bytes with its NUL.
constexpr std::size_t PF_LINK_CAP = 2048;

template <std::size_t N>
char *put(char *d, const char (&s)[N]) {
  std::memcpy(d, s, N - 1);  // a constant size: plain stores
  return d + N - 1;
}

// Decimal digits, written straight to d, two at a time (a copy through a
// small buffer would wait on its own byte stores).
constexpr struct digit_pairs {
  char d[200] = {};
  constexpr digit_pairs() {
    for (int i = 0; i < 100; ++i)
      d[2 * i] = static_cast<char>('0' + i / 10), d[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
} PAIRS{};
constexpr std::uint64_t POW10[20] = {1ull,
                                     10ull,
                                     100ull,
                                     1000ull,
                                     10000ull,
                                     100000ull,
                                     1000000ull,
                                     10000000ull,
                                     100000000ull,
                                     1000000000ull,
                                     10000000000ull,
                                     100000000000ull,
                                     1000000000000ull,
                                     10000000000000ull,
                                     100000000000000ull,
                                     1000000000000000ull,
                                     10000000000000000ull,
                                     100000000000000000ull,
                                     1000000000000000000ull,
                                     10000000000000000000ull};

char *put_num(char *d, std::int64_t v) {
  std::uint64_t u = static_cast<std::uint64_t>(v);
  if (v < 0) {
    *d++ = '-';
    u = 0 - u;  // INT64_MIN too
  }
  int n = 1;
  while (n < 20 && u >= POW10[n]) ++n;
  char *q = d + n;
  for (; u >= 100; u /= 100) {
    q -= 2;
    std::memcpy(q, PAIRS.d + 2 * (u % 100), 2);
  }
  if (u >= 10) std::memcpy(q - 2, PAIRS.d + 2 * u, 2);
  else q[-1] = static_cast<char>('0' + u);
  return d + n;
}

// Length of the text in a 64-byte field, which always holds its NUL.
std::size_t len64(const char (&f)[64]) {
  std::uint64_t m = 0;
  for (int k = 0; k < 4; ++k) m |= std::uint64_t{simd::eq_mask(f + 16 * k, '\0')} << (16 * k);
  return static_cast<std::size_t>(__builtin_ctzll(m));
}

constexpr std::size_t NUM_MAX = 24;       // what put_num may store
constexpr std::size_t DURATION_MAX = 48;  // what put_duration may store

char *put_two(char *d, std::int64_t v) {
  d[0] = ':', d[1] = static_cast<char>('0' + v / 10), d[2] = static_cast<char>('0' + v % 10);
  return d + 3;
}

// "H:MM:SS", or "M:SS" below an hour.
char *put_duration(char *d, std::int64_t v) {
  if (v < 0) {  // rare: the formatter's own rules for negative values
    char text[PF_DURATION_CAP];
    fmt_duration_local(v, text);
    const std::size_t n = std::strlen(text);
    std::memcpy(d, text, n);
    return d + n;
  }
  if (v >= 3600) {
    d = put_num(d, v / 3600);
    d = put_two(d, v % 3600 / 60);
  } else {
    d = put_num(d, v / 60);
  }
  return put_two(d, v % 60);
}

// The fixed texts of an item, and the most its values add to them.
constexpr char I_OPEN[] = "    <item>\n      <title>";
constexpr char I_ENC[] = "</title>\n      <enclosure url=\"";
constexpr char I_TYPE[] = "\" type=\"";
constexpr char I_LENGTH[] = "\" length=\"";
constexpr char I_ENC_END[] = "\" />\n";
constexpr char I_GUID[] = "      <guid isPermaLink=\"false\">";
constexpr char I_DATE[] = "</guid>\n      <pubDate>";
constexpr char I_DURATION[] = "</pubDate>\n      <itunes:duration>";
constexpr char I_EXPLICIT[] = "</itunes:duration>\n      <itunes:explicit>false</itunes:explicit>";
constexpr char I_EXPLICIT_OPEN[] = "</itunes:duration>\n      <itunes:explicit>";
constexpr char I_EXPLICIT_CLOSE[] = "</itunes:explicit>";
constexpr char I_IMAGE[] = "\n      <itunes:image href=\"";
constexpr char I_IMAGE_END[] = "\" />";
constexpr char I_AUTHOR[] = "\n      <itunes:author>";
constexpr char I_AUTHOR_END[] = "</itunes:author>";
constexpr char I_CLOSE[] = "\n    </item>\n";
constexpr std::size_t I_FIXED = sizeof I_OPEN + sizeof I_ENC + sizeof I_TYPE + sizeof I_LENGTH + sizeof I_ENC_END +
                                sizeof I_GUID + sizeof I_DATE + sizeof I_DURATION + sizeof I_EXPLICIT + sizeof I_IMAGE +
                                sizeof I_IMAGE_END + sizeof I_AUTHOR + sizeof I_AUTHOR_END + sizeof I_CLOSE + NUM_MAX +
                                DURATION_MAX + PF_MIME_CAP + 6 * ESC_SLACK;

// The most bytes put_item may store for a record.
std::size_t item_bound(const pf_episode &ep, std::size_t date_len) {
  return I_FIXED + PF_XML_ESC_MAX * (ep.title.size() + ep.url.size() + ep.guid.size() + date_len + ep.image.size() +
                                     ep.author.size());
}
constexpr std::size_t ITEM_MAX =
    I_FIXED + PF_XML_ESC_MAX * (PF_TITLE_CAP + PF_URL_CAP + PF_GUID_CAP + PF_DATE_CAP + PF_IMAGE_CAP + PF_AUTHOR_CAP);

// A record text as the document carries it: the text itself, the XML-escaped
// form kept beside it, or escaped here.
char *put_text(char *d, const pf_text_ref &t) {
  if (t.esc_same()) return copy_block(d, t.c_str(), t.size());
  if (t.esc_kept()) return copy_block(d, t.esc_text(), t.esc_size());
  return xml_escape_block<true>(d, t.c_str(), t.size());
}

// ---------------------------------------------------------------------------
// The podcast profile's item elements, each written only when set.

// The most bytes put_extras may store for a record: every text at its most
// escaped, the show notes repaired and with every "]]>" split.
constexpr std::size_t extras_bound(std::size_t description, std::size_t links, std::size_t notes) {
  return 1024 + 8 * ESC_SLACK + NUM_MAX * 2 + PF_XML_ESC_MAX * (description + links + PF_TRANSCRIPT_TYPE_CAP) +
         5 * PF_REPAIR_MAX * notes;
}
std::size_t extras_bound(const pf_episode &ep) {
  return extras_bound(ep.description.size(), ep.link.size() + ep.transcript.size() + ep.chapters.size(),
                      ep.notes.size());
}
constexpr std::size_t EXTRAS_MAX = extras_bound(PF_DESCRIPTION_CAP, 3 * PF_LINK_URL_CAP, PF_NOTES_CAP);

// The show notes repaired for XML, before they are split for CDATA.
char s_notes[PF_NOTES_CAP * PF_REPAIR_MAX + ESC_SLACK];

// The show notes as CDATA: repaired, and every "]]>" in them split across
// two sections, so that no text of theirs ends the section.
char *put_cdata(char *d, const pf_text_ref &notes) {
  const std::size_t n = xml_repair_to(s_notes, notes.c_str(), notes.size());
  d = put(d, "<![CDATA[");
  std::size_t from = 0;
  for (const char *at = find_literal(s_notes, n, "]]>"); at; at = find_literal(s_notes + from, n - from, "]]>")) {
    const auto k = static_cast<std::size_t>(at - s_notes);
    std::memcpy(d, s_notes + from, k - from);
    d = put(d + (k - from), "]]]]><![CDATA[>");
    from = k + 3;
  }
  std::memcpy(d, s_notes + from, n - from);
  return put(d + (n - from), "]]>");
}

// A transcript's MIME type from its URL's extension, where none was set.
const char *transcript_type(const pf_episode &ep) {
  if (ep.transcript_type[0]) return ep.transcript_type;
  struct by_ext {
    const char *ext, *type;
  };
  constexpr by_ext TYPES[] = {{".vtt", "text/vtt"},
                              {".srt", "application/srt"},
                              {".json", "application/json"},
                              {".html", "text/html"},
                              {".htm", "text/html"}};
  const char *url = ep.transcript.c_str();
  const std::size_t n = ep.transcript.size();
  for (const by_ext &t : TYPES) {
    const std::size_t el = std::strlen(t.ext);
    if (n >= el && strcasecmp(url + n - el, t.ext) == 0) return t.type;
  }
  return "text/plain";
}

template <std::size_t N, std::size_t M>
char *put_element(char *d, const char (&open)[N], const pf_text_ref &t, const char (&close)[M]) {
  if (!t.size()) return d;
  d = put(d, open);
  d = xml_escape_block<true>(d, t.c_str(), t.size());
  return put(d, close);
}

char *put_extras(char *d, const pf_episode &ep) {
  d = put_element(d, "\n      <description>", ep.description, "</description>");
  if (ep.notes.size()) {
    d = put(d, "\n      <content:encoded>");
    d = put_cdata(d, ep.notes);
    d = put(d, "</content:encoded>");
  }
  d = put_element(d, "\n      <link>", ep.link, "</link>");
  if (ep.episode_type[0]) {
    d = put(d, "\n      <itunes:episodeType>");
    const std::size_t n = strnlen(ep.episode_type, sizeof ep.episode_type);
    std::memcpy(d, ep.episode_type, n);  // one of the three values the setter takes
    d = put(d + n, "</itunes:episodeType>");
  }
  if (ep.season > 0) {
    d = put(d, "\n      <itunes:season>");
    d = put(put_num(d, ep.season), "</itunes:season>");
  }
  if (ep.episode > 0) {
    d = put(d, "\n      <itunes:episode>");
    d = put(put_num(d, ep.episode), "</itunes:episode>");
  }
  if (ep.block != 0) d = put(d, "\n      <itunes:block>Yes</itunes:block>");
  if (ep.transcript.size()) {
    d = put(d, "\n      <podcast:transcript url=\"");
    d = xml_escape_block<true>(d, ep.transcript.c_str(), ep.transcript.size());
    d = put(d, "\" type=\"");
    const char *type = transcript_type(ep);
    d = xml_escape_block<false>(d, type, std::strlen(type));
    d = put(d, "\" />");
  }
  if (ep.chapters.size()) {
    d = put(d, "\n      <podcast:chapters url=\"");
    d = xml_escape_block<true>(d, ep.chapters.c_str(), ep.chapters.size());
    d = put(d, "\" type=\"application/json+chapters\" />");
  }
  return d;
}

// Writes one item at d and returns its end. `rich_explicit` is null in the
// plain layout; in the podcast profile's it is the item's explicit flag, and
// the profile's elements follow.
char *put_item(char *d, const pf_episode &ep, std::size_t date_len, bool enclosure, const char *rich_explicit) {
  d = put(d, I_OPEN);
  d = put_text(d, ep.title);
  if (enclosure) {
    d = put(d, I_ENC);
    d = put_text(d, ep.url);
    d = put(d, I_TYPE);
    const std::size_t mime_len = len64(ep.mime);
    std::memcpy(d, ep.mime, sizeof ep.mime);  // a type from the extension table, written as it is
    d = put(d + mime_len, I_LENGTH);
    d = put_num(d, ep.size);
    d = put(d, I_ENC_END);
  } else {
    d = put(d, "</title>\n");
  }
  d = put(d, I_GUID);
  d = put_text(d, ep.guid);
  d = put(d, I_DATE);
  char date[PF_DATE_CAP + 16];  // padded, so that it is read in whole blocks
  std::memcpy(date, ep.pubDate, PF_DATE_CAP);
  std::memset(date + PF_DATE_CAP, 0, 16);
  d = xml_escape_block<true>(d, date, date_len);
  d = put(d, I_DURATION);
  d = put_duration(d, ep.duration_s);
  if (!rich_explicit) {
    d = put(d, I_EXPLICIT);
  } else {
    d = put(d, I_EXPLICIT_OPEN);
    const std::size_t n = std::strlen(rich_explicit);  // "true" or "false"
    std::memcpy(d, rich_explicit, n);
    d = put(d + n, I_EXPLICIT_CLOSE);
  }
  if (ep.image.size()) {
    d = put(d, I_IMAGE);
    d = put_text(d, ep.image);
    d = put(d, I_IMAGE_END);
  }
  if (ep.author.size()) {
    d = put(d, I_AUTHOR);
    d = put_text(d, ep.author);
    d = put(d, I_AUTHOR_END);
  }
  if (rich_explicit) d = put_extras(d, ep);
  return put(d, I_CLOSE);
}

// Where a piece is formed when it may not fit the output: an item at its
// largest, or a channel value escaped.
constexpr std::size_t VALUE_PIECE_MAX = PF_CHANNEL_VALUE_CAP * PF_XML_ESC_MAX + ESC_SLACK;
char s_piece[ITEM_MAX + EXTRAS_MAX > VALUE_PIECE_MAX ? ITEM_MAX + EXTRAS_MAX : VALUE_PIECE_MAX];

// A fixed text and the value escaped after it.
struct piece {
  const char *before, *value;
};

// The document's bytes go straight to the end of the output. A piece is
// written in place when its largest form fits; otherwise it is formed aside
// and appended by its exact length. Two kinds of output:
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

  // A fixed text, then a value escaped.
  void piece(const ::piece &p) {
    lit(p.before, std::strlen(p.before));
    text(p.value);
  }

  // Text as the XML escaper writes it.
  void text(const char *t) {
    const std::size_t n = std::strlen(t);
    if (char *d = in_place(n * PF_XML_ESC_MAX + ESC_SLACK)) {
      len_ = static_cast<std::size_t>(xml_escape_block<false>(d, t, n) - buf_);
    } else {
      lit(s_piece, static_cast<std::size_t>(xml_escape_block<false>(s_piece, t, n) - s_piece));
    }
  }

  void item(const pf_episode &ep, bool enclosure, const char *rich_explicit = nullptr) {
    const std::size_t date_len = len64(ep.pubDate);
    const std::size_t bound = item_bound(ep, date_len) + (rich_explicit ? extras_bound(ep) : 0);
    if (char *d = in_place(bound)) {
      len_ = static_cast<std::size_t>(put_item(d, ep, date_len, enclosure, rich_explicit) - buf_);
    } else {
      lit(s_piece, static_cast<std::size_t>(put_item(s_piece, ep, date_len, enclosure, rich_explicit) - s_piece));
    }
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

  // The end of the output when `bound` more bytes fit there now, the NUL
  // after them included; null otherwise (the piece is then formed aside).
  char *in_place(std::size_t bound) { return !stopped() && bound < cap_ - len_ ? buf_ + len_ : nullptr; }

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

// ---------------------------------------------------------------------------
// The podcast profile's channel.

constexpr const char PODCAST_NS[] = "https://podcastindex.org/namespace/1.0";
constexpr const char CONTENT_NS[] = "http://purl.org/rss/1.0/modules/content/";
constexpr const char GENERATOR[] = "tarnwick-podcastfeed " PF_LIBRARY_VERSION;

// Whether the show says it is explicit: "true" or "yes", in any case.
bool show_explicit() {
  const char *v = channel_or("explicit", "false");
  return strcasecmp(v, "true") == 0 || strcasecmp(v, "yes") == 0;
}

// "Arts > Books": the category and its subcategory, written nested.
void category(doc_out &w) {
  const char *cat = channel_or("category", "Music");
  const char *gt = std::strchr(cat, '>');
  if (!gt) {
    w.piece({"\n    <itunes:category text=\"", cat});
    w.lit("\" />");
    return;
  }
  char parent[PF_CHANNEL_VALUE_CAP];
  std::size_t n = static_cast<std::size_t>(gt - cat);
  while (n > 0 && cat[n - 1] == ' ') --n;
  std::memcpy(parent, cat, n);
  parent[n] = '\0';
  const char *child = gt + 1;
  while (*child == ' ') ++child;
  w.piece({"\n    <itunes:category text=\"", parent});
  w.piece({"\">\n      <itunes:category text=\"", child});
  w.lit("\" />\n    </itunes:category>");
}

// The channel's optional element `key`, when it is set.
void optional(doc_out &w, const char *open, const char *key, const char *close) {
  const char *v = channel_value(key);
  if (!v || !*v) return;
  w.piece({open, v});
  w.lit(close, std::strlen(close));
}

void owner(doc_out &w) {
  const char *name = channel_value("owner_name"), *email = channel_value("owner_email");
  if (!(name && *name) && !(email && *email)) return;
  w.lit("\n    <itunes:owner>");
  optional(w, "\n      <itunes:name>", "owner_name", "</itunes:name>");
  optional(w, "\n      <itunes:email>", "owner_email", "</itunes:email>");
  w.lit("\n    </itunes:owner>");
}

void podcast_tags(doc_out &w) {
  optional(w, "\n    <podcast:guid>", "podcast_guid", "</podcast:guid>");
  if (const char *locked = channel_value("locked"); locked && *locked) {
    const bool yes = strcasecmp(locked, "yes") == 0 || strcasecmp(locked, "true") == 0;
    if (const char *email = channel_or("owner_email", ""); *email) {
      w.piece({"\n    <podcast:locked owner=\"", email});
      w.lit("\"");
    } else {
      w.lit("\n    <podcast:locked");
    }
    if (yes) w.lit(">yes</podcast:locked>");
    else w.lit(">no</podcast:locked>");
  }
  if (const char *url = channel_value("funding_url"); url && *url) {
    w.piece({"\n    <podcast:funding url=\"", url});
    w.piece({"\">", channel_or("funding_text", "")});
    w.lit("</podcast:funding>");
  }
}

void podcast_channel(doc_out &w, const char *base, const char *date) {
  const char *desc = channel_or("description", "Personal audio playlist");
  char self[PF_LINK_CAP + 16];
  std::snprintf(self, sizeof self, "%s/feed.xml", base);
  w.lit("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" \n  xmlns:itunes=\"");
  w.lit(ITUNES_NS);
  w.lit("\"\n  xmlns:atom=\"");
  w.lit(ATOM_NS);
  w.lit("\"\n  xmlns:podcast=\"");
  w.lit(PODCAST_NS);
  w.lit("\"\n  xmlns:content=\"");
  w.lit(CONTENT_NS);
  w.piece({"\">\n  <channel>\n    <title>", channel_or("title", "My Music")});
  w.piece({"</title>\n    <link>", channel_or("link", base)});
  w.piece({"</link>\n    <description>", desc});
  w.piece({"</description>\n    <language>", channel_or("language", "en")});
  w.lit("</language>");
  optional(w, "\n    <copyright>", "copyright", "</copyright>");
  w.piece({"\n    <lastBuildDate>", channel_or("lastBuildDate", date)});
  w.piece({"</lastBuildDate>\n    <generator>", GENERATOR});
  w.piece({"</generator>\n    <atom:link href=\"", channel_or("feed_url", self)});
  w.lit("\" rel=\"self\" type=\"application/rss+xml\" />");
  optional(w, "\n    <itunes:new-feed-url>", "new_feed_url", "</itunes:new-feed-url>");
  w.piece({"\n    <itunes:author>", channel_or("author", "My Music")});
  w.lit("</itunes:author>");
  owner(w);
  w.piece({"\n    <itunes:image href=\"", channel_or("artwork", PF_DEFAULT_ARTWORK_URL)});
  w.piece({"\" />\n    <itunes:summary>", desc});
  w.lit("</itunes:summary>");
  category(w);
  w.piece({"\n    <itunes:explicit>", channel_or("explicit", "false")});
  w.piece({"</itunes:explicit>\n    <itunes:type>", channel_or("type", "episodic")});
  w.lit("</itunes:type>");
  podcast_tags(w);
  w.lit("\n");
}

// The plain layout's channel, up to its first item.
void plain_channel(doc_out &w, const char *base, const char *date) {
  const char *desc = channel_or("description", "Personal audio playlist");
  w.lit("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" \n  xmlns:itunes=\"");
  w.lit(ITUNES_NS);
  w.lit("\"\n  xmlns:atom=\"");
  w.lit(ATOM_NS);
  // The channel: each value escaped, after the fixed text before it.
  const piece channel[] = {
      {"\">\n  <channel>\n    <title>", channel_or("title", "My Music")},
      {"</title>\n    <link>", base},
      {"</link>\n    <description>", desc},
      {"</description>\n    <language>", channel_or("language", "en")},
      {"</language>\n    <lastBuildDate>", channel_or("lastBuildDate", date)},
      {"</lastBuildDate>\n    <atom:link href=\"", base},
      {"/feed.xml\" rel=\"self\" type=\"application/rss+xml\" />\n    <itunes:author>",
       channel_or("author", "My Music")},
      {"</itunes:author>\n    <itunes:image href=\"", channel_or("artwork", PF_DEFAULT_ARTWORK_URL)},
      {"\" />\n    <itunes:summary>", desc},
      {"</itunes:summary>\n    <itunes:category text=\"", channel_or("category", "Music")},
      {"\" />\n    <itunes:explicit>", channel_or("explicit", "false")},
  };
  for (const piece &p : channel) w.piece(p);
  w.lit("</itunes:explicit>\n    <itunes:type>episodic</itunes:type>\n");
}

// The items, in table order. `rich_explicit` as for put_item.
void items(doc_out &w, const char *rich_explicit) {
  for (int i = 0; i < s_ep_n && !w.ended(); ++i) {
    pf_episode &ep = s_eps[i];
    // Derivation leaves a record with a URL (or one set empty by the host)
    // and a GUID as it is when no override applies.
    if (s_override_n > 0 || !(ep.url.size() || ep.url_explicit == 1) || !ep.guid.size()) ep_derive_urls(&ep);
    struct stat st;  // filled by stat when it is asked
    const char *flag = rich_explicit && ep.explicit_flag[0] ? ep.explicit_flag : rich_explicit;
    w.item(ep, ep.url_explicit != 0 || (kept_status() && ep.status.known) || stat(ep.file, &st) == 0, flag);
  }
  w.lit("  </channel>\n</rss>");
  w.terminate();
}

void build_into(doc_out &w) {
  char date[PF_DATE_CAP];
  fmt_rfc1123(static_cast<std::int64_t>(std::time(nullptr)), date);
  char base[PF_LINK_CAP];
  copy_cut(base, s_url_base);
  if (podcast_profile()) {
    podcast_channel(w, base, date);
    items(w, show_explicit() ? "true" : "false");
  } else {
    plain_channel(w, base, date);
    items(w, nullptr);
  }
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

namespace {

// The shared generation: whether s_genbuf holds the document of the state
// as it is, and whether building it outgrew the buffer.
bool s_gen_current = false;
bool s_gen_grew = false;

}  // namespace

void feed_state_changed() noexcept { s_gen_current = false; }

void output_state_reset() noexcept {
  s_gen_current = false;
  pf_free(s_genbuf);
  s_genbuf = nullptr;
  s_gensz = 0;
  s_genlen = 0;
}

extern "C" const char *feed_generate(void) noexcept {
  static char empty[1];
  empty[0] = '\0';
  if (pf_generation == generation_mode::shared && s_gen_current) {
    if (s_gen_grew) set_err("feed_build: buffer overflow");
    return s_genbuf;
  }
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
  s_genlen = w.len();
  // A document that outgrew the buffer leaves the text that the attempt at
  // the smaller size has always left.
  if (w.grew()) set_err("feed_build: buffer overflow");
  s_gen_current = true;
  s_gen_grew = w.grew();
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
    case io_step::write: set_err("feed_generate_to: short write to %s", path); return -1;
    case io_step::replace: set_err("feed_generate_to: cannot replace %s: %s", path, std::strerror(e.err)); return -1;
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
    video = video || is_video_name(ep.file, podcast_profile());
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
