// A published feed file read back with libxml2's SAX2 parser, a block at a
// time: the items of the first channel of an rss document, each value
// decoded (entities, character references, CDATA) as any feed reader decodes
// it. The parser never touches the network and never loads a DTD or an
// external entity.
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>
#include <libxml/SAX2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "files.h"
#include "public_url.h"
#include "published.h"

namespace {

// Every external entity and DTD the parser might ask for is refused, so that
// nothing is read from the network or from other files, whatever the options.
xmlParserInputPtr no_external(const char *, const char *, xmlParserCtxtPtr) { return nullptr; }

// Messages that libxml2 would print itself go nowhere: the parser reports
// the first error through `parse_errors`.
void silent(void *, const char *, ...) {}

// The first error the parser reported; namespace errors (a prefix without
// its declaration) do not keep the walk from the elements it needs.
struct parse_errors {
  std::string first;
  static void on_error(void *self, xmlErrorPtr e) {
    auto *me = static_cast<parse_errors *>(self);
    if (!e || e->level < XML_ERR_ERROR || e->domain == XML_FROM_NAMESPACE || !me->first.empty()) return;
    std::string msg = e->message ? e->message : "not well-formed";
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    me->first = "line " + std::to_string(e->line) + ": " + msg;
  }
};

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string trimmed(const std::string &s) {
  std::size_t a = 0, b = s.size();
  while (a < b && xml_space(s[a])) ++a;
  while (b > a && xml_space(s[b - 1])) --b;
  return s.substr(a, b - a);
}

std::string_view text_of(const xmlChar *s) { return s ? reinterpret_cast<const char *>(s) : ""; }

// The walk over the parser's events: where it is in rss/channel/item, and
// which value the text it meets belongs to. Its depth counts the elements
// open, the root's 0 as it starts.
class feed_walk {
 public:
  explicit feed_walk(published_feed &feed) : feed_(feed) {}

  // The parser's events, with the parser's context as their first argument
  // (the DTD's, kept from libxml2's own handlers, need it there).
  static void start(void *ctx, const xmlChar *name, const xmlChar *prefix, const xmlChar *uri, int, const xmlChar **,
                    int attributes, int, const xmlChar **values) {
    feed_walk &w = of(ctx);
    if (prefix && !uri) {  // a prefix never declared: the element is named by the whole, as a tree names it
      const std::string whole = std::string(text_of(prefix)) + ":" + std::string(text_of(name));
      w.element(ctx, whole, nullptr, false, attributes, values);
    } else {
      w.element(ctx, text_of(name), prefix, uri != nullptr, attributes, values);
    }
  }
  static void end(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *) { of(ctx).end(); }
  static void text(void *ctx, const xmlChar *t, int n) {
    feed_walk &w = of(ctx);
    if (w.value_ && w.depth_ >= w.value_depth_)
      w.value_->append(reinterpret_cast<const char *>(t), static_cast<std::size_t>(n));
  }
  // The first error the parser reported.
  static void error(void *ctx, xmlErrorPtr e) { parse_errors::on_error(&of(ctx).errors_, e); }
  static void reference(void *ctx, const xmlChar *name) {
    feed_walk &w = of(ctx);
    if (!w.problem_.empty()) return;
    w.problem_ = "line " + std::to_string(w.line_) + ": it uses the entity &" + std::string(text_of(name)) +
                 ";, which only a DTD declares and which is never expanded: a feed may use only XML's own five "
                 "entities and character references";
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
  }

  // What made the document no feed, as met so far; empty when nothing did.
  const std::string &problem() const { return problem_; }
  const std::string &first_error() const { return errors_.first; }
  bool rooted() const { return root_seen_; }
  bool has_channel() const { return channel_seen_; }
  void finish() {
    for (published_item &it : feed_.items)
      for (std::string *s : {&it.title, &it.guid, &it.url, &it.pub_date}) *s = trimmed(*s);
    feed_.last_build_date = trimmed(feed_.last_build_date);
  }

 private:
  static feed_walk &of(void *ctx) { return *static_cast<feed_walk *>(static_cast<xmlParserCtxtPtr>(ctx)->_private); }

  void element(void *ctx, std::string_view name, const xmlChar *prefix, bool has_uri, int attributes,
               const xmlChar **values) {
    const int depth = ++depth_;
    line_ = xmlSAX2GetLineNumber(ctx);
    // RSS's own elements have no namespace.
    const auto plain = [&](std::string_view want) { return !has_uri && name == want; };
    if (depth == 0) {
      root_seen_ = true;
      if (!plain("rss")) {
        const std::string shown = prefix ? std::string(text_of(prefix)) + ":" + std::string(name) : std::string(name);
        if (problem_.empty()) problem_ = "its root element is <" + shown + ">, not <rss>";
        xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
      }
    } else if (depth == 1) {
      in_channel_ = !channel_seen_ && plain("channel");
      channel_seen_ = channel_seen_ || plain("channel");
    } else if (depth == 2 && in_channel_) {
      in_item_ = plain("item");
      if (plain("item")) feed_.items.emplace_back(), seen_ = 0;
      if (plain("lastBuildDate") && !date_seen_) capture(&feed_.last_build_date, depth), date_seen_ = true;
    } else if (depth == 3 && in_item_) {
      item_child(ctx, plain, attributes, values);
    }
  }

  // The first title, guid, pubDate and enclosure of an item count.
  template <typename Plain>
  void item_child(void *ctx, const Plain &plain, int attributes, const xmlChar **values) {
    published_item &it = feed_.items.back();
    const struct {
      const char *name;
      std::string *value;
      unsigned bit;
    } fields[] = {{"title", &it.title, 1}, {"guid", &it.guid, 2}, {"pubDate", &it.pub_date, 4}};
    for (const auto &f : fields)
      if (!(seen_ & f.bit) && plain(f.name)) seen_ |= f.bit, capture(f.value, depth_);
    if (!(seen_ & 8) && plain("enclosure")) {
      seen_ |= 8;
      it.url.clear();
      // Each attribute: local name, prefix, URI, and its value from here to there.
      for (int k = 0; k < attributes; ++k) {
        const xmlChar **at = values + 5 * k;
        if (at[2] || text_of(at[0]) != "url") continue;
        const auto *from = reinterpret_cast<const char *>(at[3]);
        const auto n = static_cast<std::size_t>(at[4] - at[3]);
        // Without entities replaced, the parser hands on a value's references
        // ("&amp;" as "&#38;") for a tree to decode, as its own does here.
        if (std::memchr(from, '&', n)) {
          xmlChar *decoded = xmlStringLenDecodeEntities(static_cast<xmlParserCtxtPtr>(ctx), at[3], static_cast<int>(n),
                                                        XML_SUBSTITUTE_REF, 0, 0, 0);
          it.url = decoded ? std::string(text_of(decoded)) : std::string();
          xmlFree(decoded);
        } else {
          it.url.assign(from, n);
        }
        break;
      }
    }
  }

  void capture(std::string *value, int depth) { value_ = value, value_depth_ = depth; }

  void end() {
    if (value_ && depth_ == value_depth_) value_ = nullptr;
    if (depth_ == 2) in_item_ = false;
    if (depth_ == 1) in_channel_ = false;
    --depth_;
  }

  published_feed &feed_;
  std::string problem_;
  parse_errors errors_;
  int depth_ = -1;
  bool root_seen_ = false, channel_seen_ = false, in_channel_ = false, in_item_ = false, date_seen_ = false;
  unsigned seen_ = 0;  // the item's fields already met, one bit each
  std::string *value_ = nullptr;
  int value_depth_ = -1;
  int line_ = 0;  // of the element last met, for messages
};

}  // namespace

void prepare_feed_reading() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(no_external);
  });
}

namespace {

// Whether a document begins as one in UTF-8 does, with '<' after white
// space and a byte order mark (other encodings announce themselves by their
// own marks, which the parser reads), told a block at a time as the parser
// reads it: its first three bytes, and its first byte after white space from
// its start and from its fourth byte on (after a byte order mark).
class xml_start {
 public:
  void take(const char *p, std::size_t n) {
    for (std::size_t i = 0; i < n && !(from0_ && from3_); ++i, ++at_) {
      if (at_ < 3) head_[at_] = p[i];
      if (xml_space(p[i])) continue;
      if (!from0_) from0_ = true, first0_ = p[i];
      if (at_ >= 3 && !from3_) from3_ = true, first3_ = p[i];
    }
  }
  bool like_xml() const {
    const std::string_view head(head_, at_ < 3 ? at_ : 3);
    if (head.substr(0, 2) == "\xFE\xFF" || head.substr(0, 2) == "\xFF\xFE") return true;
    return head == "\xEF\xBB\xBF" ? from3_ && first3_ == '<' : from0_ && first0_ == '<';
  }

 private:
  char head_[3] = {};
  std::size_t at_ = 0;
  bool from0_ = false, from3_ = false;
  char first0_ = 0, first3_ = 0;
};

// A file read for the parser as it asks, in blocks: at most `max` bytes,
// the first error of a read kept.
struct file_input {
  int fd;
  std::uint64_t max, got = 0;
  int error = 0;
  bool over = false;
  xml_start start;
  static int read(void *self, char *buf, int len) {
    auto *in = static_cast<file_input *>(self);
    if (in->error || in->over) return -1;
    ssize_t n;
    while ((n = ::read(in->fd, buf, static_cast<std::size_t>(len))) < 0 && errno == EINTR) {
    }
    if (n < 0) return in->error = errno, -1;
    in->got += static_cast<std::uint64_t>(n);
    if (in->got > in->max) return in->over = true, -1;
    in->start.take(buf, static_cast<std::size_t>(n));
    return static_cast<int>(n);
  }
  // The rest of the file, read to its end (or to the bound), for what it
  // says of its reading when the parser stopped early.
  void drain() {
    char block[64 * 1024];
    while (read(this, block, sizeof block) > 0) {
    }
  }
};

void set_up_parser() {
  prepare_feed_reading();
  xmlSetGenericErrorFunc(nullptr, silent);  // each thread's own
}

struct ctxt_free {
  void operator()(xmlParserCtxt *c) const {
    if (c->myDoc) xmlFreeDoc(c->myDoc);  // the DTD's declarations hang on it; no element does
    xmlFreeParserCtxt(c);
  }
};

// Reads a feed from `read` (called with `input` for each block the parser
// wants); false, with `problem`, when it is not one. `start` is told what
// the parser reads, by `read`.
bool parse_with(xmlInputReadCallback read, void *input, const xml_start &start, published_feed &feed,
                std::string &problem) {
  xmlSAXHandler sax;
  xmlSAXVersion(&sax, 2);  // libxml2's own handlers, for the DTD and its entities
  sax.startElementNs = feed_walk::start;
  sax.endElementNs = feed_walk::end;
  sax.characters = sax.ignorableWhitespace = sax.cdataBlock = feed_walk::text;
  sax.reference = feed_walk::reference;
  // Comments and processing instructions say nothing of the feed: no node is
  // made of them either.
  sax.comment = [](void *, const xmlChar *) {};
  sax.processingInstruction = [](void *, const xmlChar *, const xmlChar *) {};
  sax.serror = feed_walk::error;
  const std::unique_ptr<xmlParserCtxt, ctxt_free> ctxt{
      xmlCreateIOParserCtxt(&sax, nullptr, read, nullptr, input, XML_CHAR_ENCODING_NONE)};
  if (!ctxt) return problem = "out of memory", false;
  // No XML_PARSE_NOENT, DTDLOAD, DTDATTR or DTDVALID: entities stay
  // unexpanded and no DTD is read; NONET besides.
  xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET);
  feed_walk walk(feed);
  ctxt->_private = &walk;
  const int rc = xmlParseDocument(ctxt.get());
  if (!walk.problem().empty()) return problem = walk.problem(), false;
  if (rc != 0 || !ctxt->wellFormed || !walk.first_error().empty()) {
    const std::string why = walk.first_error().empty() ? "the XML parser stopped" : walk.first_error();
    problem = start.like_xml() ? "not well-formed XML (" + why + ")" : "not XML (it does not begin with '<')";
    return false;
  }
  if (!walk.rooted()) return problem = "not XML (no element)", false;
  if (!walk.has_channel()) return problem = "its <rss> has no <channel>", false;
  walk.finish();
  return true;
}

// A text in memory, handed to the parser a block at a time as a file is.
struct memory_input {
  std::string_view rest;
  xml_start start;
  static int read(void *self, char *buf, int len) {
    auto *in = static_cast<memory_input *>(self);
    const std::size_t n = std::min(in->rest.size(), static_cast<std::size_t>(len));
    std::memcpy(buf, in->rest.data(), n);
    in->rest.remove_prefix(n);
    in->start.take(buf, n);
    return static_cast<int>(n);
  }
};

}  // namespace

bool parse_published(std::string_view text, published_feed &feed, std::string &problem, std::size_t items) {
  feed = {};
  feed.items.reserve(items);
  problem.clear();
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return problem = "it is too large to read", false;
  set_up_parser();
  memory_input in{text, {}};
  return parse_with(memory_input::read, &in, in.start, feed, problem);
}

feed_read read_published(const std::string &path, published_feed &feed) {
  feed = {};
  feed_read out;
  struct stat st = {};
  if (stat(path.c_str(), &st) != 0) return out.status = feed_read::absent, out.problem = std::strerror(errno), out;
  if (!S_ISREG(st.st_mode)) return out.status = feed_read::not_regular, out.problem = "not a regular file", out;
  out.size = static_cast<std::uint64_t>(st.st_size);
  if (out.size > FEED_FILE_MAX) {
    out.status = feed_read::too_big;
    out.problem = "it is " + std::to_string(out.size) + " bytes, more than the 256 MiB a feed file is read up to";
    return out;
  }
  // Read by the parser a block at a time: the file's bytes are never held
  // whole.
  const fd_closer f{open_for_reading(path)};
  if (f.fd < 0) {
    out.status = errno == ENOENT ? feed_read::absent : feed_read::unreadable;
    out.problem = std::strerror(errno);
    return out;
  }
  if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode))
    return out.status = feed_read::not_regular, out.problem = "not a regular file", out;
  file_input in{f.fd, FEED_FILE_MAX, 0, 0, false, {}};
  set_up_parser();
  std::string problem;
  const bool ok = parse_with(file_input::read, &in, in.start, feed, problem);
  if (!ok) {
    feed = {};
    in.drain();
  }
  out.size = in.got;
  if (in.over) return out.status = feed_read::too_big, out.problem = "it grew past 256 MiB while it was read", out;
  if (in.error) return out.status = feed_read::unreadable, out.problem = std::strerror(in.error), out;
  if (in.got == 0) return out.status = feed_read::empty, out.problem = "it is empty", out;
  if (!ok) out.status = feed_read::not_rss, out.problem = problem;
  return out;
}

std::string enclosure_name(const std::string &url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  const std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos) path.erase(0, slash + 1);
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && hex_digit(path[i + 1]) >= 0 && hex_digit(path[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(path[i + 1]) * 16 + hex_digit(path[i + 2]));
      i += 2;
    } else {
      out += path[i];
    }
  }
  return out;
}
