// The command's reader of a published feed on any bytes, read from memory
// and from a file a block at a time, against a plain model built on
// libxml2's tree of the same text: both readings agree with each other, and
// where the tree is a feed, the items are the tree's.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../cli/published.h"
#include "common.h"

namespace {

bool plain(const xmlNode *n, const char *name) {
  return n->type == XML_ELEMENT_NODE && !n->ns && std::strcmp(reinterpret_cast<const char *>(n->name), name) == 0;
}

std::string trimmed(std::string s) {
  const char *blank = " \t\n\r";
  const std::size_t a = s.find_first_not_of(blank);
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(blank) - a + 1);
}

std::string content(const xmlNode *n) {
  xmlChar *c = xmlNodeGetContent(n);
  std::string out = c ? reinterpret_cast<const char *>(c) : "";
  xmlFree(c);
  return trimmed(out);
}

// Whether element content below `n` holds an entity reference, which the
// reader refuses (attribute values are decoded, as a tree decodes them).
bool has_reference(const xmlNode *n) {
  for (const xmlNode *c = n->children; c; c = c->next)
    if (c->type == XML_ENTITY_REF_NODE || (c->type == XML_ELEMENT_NODE && has_reference(c))) return true;
  return false;
}

// The model: the first channel of an rss root, its first lastBuildDate, and
// each item's first title, guid, pubDate and enclosure URL. False where the
// tree is no feed.
bool model(const std::string &text, published_feed &feed) {
  xmlDoc *doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
  if (!doc) return false;
  const xmlNode *root = xmlDocGetRootElement(doc);
  bool ok = root && plain(root, "rss") && !has_reference(reinterpret_cast<const xmlNode *>(doc));
  const xmlNode *channel = nullptr;
  for (const xmlNode *c = ok ? root->children : nullptr; c && !channel; c = c->next)
    if (plain(c, "channel")) channel = c;
  ok = ok && channel;
  bool dated = false;
  for (const xmlNode *c = ok ? channel->children : nullptr; c; c = c->next) {
    if (plain(c, "lastBuildDate") && !dated) feed.last_build_date = content(c), dated = true;
    if (!plain(c, "item")) continue;
    published_item &it = feed.items.emplace_back();
    unsigned seen = 0;
    for (const xmlNode *f = c->children; f; f = f->next) {
      if (!(seen & 1) && plain(f, "title")) it.title = content(f), seen |= 1;
      if (!(seen & 2) && plain(f, "guid")) it.guid = content(f), seen |= 2;
      if (!(seen & 4) && plain(f, "pubDate")) it.pub_date = content(f), seen |= 4;
      if (!(seen & 8) && plain(f, "enclosure")) {
        seen |= 8;
        if (const xmlAttr *url = xmlHasNsProp(f, reinterpret_cast<const xmlChar *>("url"), nullptr)) {
          xmlChar *v = xmlNodeListGetString(doc, url->children, 1);
          it.url = trimmed(v ? reinterpret_cast<const char *>(v) : "");
          xmlFree(v);
        }
      }
    }
  }
  xmlFreeDoc(doc);
  return ok;
}

std::string shown(const published_feed &f) {
  std::string s = "date [" + f.last_build_date + "]";
  for (const published_item &it : f.items)
    s += "\n[" + it.title + "] [" + it.guid + "] [" + it.url + "] [" + it.pub_date + "]";
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  published_feed in_memory, from_file, want;
  std::string problem;
  const bool ok = parse_published(text, in_memory, problem);
  const std::string path = scratch() + "/feed.xml";
  put_file(path, data, size);
  const feed_read r = read_published(path, from_file);
  // The file holds the same text: the same reading, or the same problem.
  if (size == 0) {
    check(r.status == feed_read::empty, "an empty file is empty");
    return 0;
  }
  check(ok == (r.status == feed_read::ok), "the file reads as the memory does", problem + " / " + r.problem);
  if (!ok) {
    check(r.problem == problem, "the file's problem is the memory's", problem + " / " + r.problem);
    check(!problem.empty(), "a failure says what is wrong");
  } else {
    check(shown(from_file) == shown(in_memory), "the file's items are the memory's", shown(in_memory));
  }
  const bool modelled = model(text, want);
  if (ok) check(modelled, "what reads as a feed is one in the tree", shown(in_memory));
  if (ok && modelled)
    check(shown(in_memory) == shown(want), "the items are the tree's", shown(in_memory) + "\n--\n" + shown(want));
  return 0;
}
