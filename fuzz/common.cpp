/*
 * Plumbing that stops a run at the first broken expectation: check() prints the failure and
 * aborts, and the scratch folder and the file writer report their own trouble through it. The JSON
 * and XML oracles only return a bool, which the caller hands to check(). The first call of
 * scratch() makes the folder, and later calls return the same path.
 */
#include "common.h"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>
#include <stdlib.h>
#include <unistd.h>
#include <yyjson.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

void check(bool ok, const char *what, const std::string &detail) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n%s\n", what, detail.c_str());
  std::abort();
}

namespace {
struct scratch_dir {
  std::string path;
  scratch_dir() {
    const char *shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = std::string(shm) + "/pffuzz-XXXXXX";
    // mkdtemp writes the chosen name over the XXXXXX in tmpl's own buffer, so path is copied only
    // afterwards.
    check(mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    path = tmpl;
  }
  ~scratch_dir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

void quiet(void *, const char *, ...) {}
}  // namespace

const std::string &scratch() {
  static scratch_dir d;
  return d.path;
}

void put_file(const std::string &path, const void *data, std::size_t n) {
  FILE *f = std::fopen(path.c_str(), "wb");
  check(f != nullptr, "fopen", path);
  check(n == 0 || std::fwrite(data, 1, n, f) == n, "fwrite", path);
  check(std::fclose(f) == 0, "fclose", path);
}

static yyjson_val *root_of(const std::string &text, yyjson_doc *&doc) {
  doc = yyjson_read(text.data(), text.size(), 0);
  return doc ? yyjson_doc_get_root(doc) : nullptr;
}

bool json_object(const std::string &text) {
  yyjson_doc *doc = nullptr;
  const bool ok = yyjson_is_obj(root_of(text, doc));
  // The root belongs to doc, so it is tested before the free; text that does not parse leaves doc
  // null, which yyjson accepts here.
  yyjson_doc_free(doc);
  return ok;
}

bool json_array(const std::string &text) {
  yyjson_doc *doc = nullptr;
  const bool ok = yyjson_is_arr(root_of(text, doc));
  yyjson_doc_free(doc);
  return ok;
}

bool well_formed_xml(const std::string &doc, int &items) {
  static const bool ready = [] {
    xmlSetGenericErrorFunc(nullptr, quiet);
    return true;
  }();
  (void)ready;
  items = 0;
  xmlTextReaderPtr r =
      xmlReaderForMemory(doc.data(), static_cast<int>(doc.size()), "feed.xml", "UTF-8", XML_PARSE_NONET);
  if (!r) return false;
  int rc;
  while ((rc = xmlTextReaderRead(r)) == 1) {
    // The root is at depth 0 and its children at 1, so this counts rss/channel/item but no item
    // nested deeper.
    if (xmlTextReaderNodeType(r) == XML_READER_TYPE_ELEMENT && xmlTextReaderDepth(r) == 2) {
      const xmlChar *name = xmlTextReaderConstName(r);
      if (name && std::strcmp(reinterpret_cast<const char *>(name), "item") == 0) ++items;
    }
  }
  xmlFreeTextReader(r);
  // The reader ends with 0 at the end of the document and -1 on a parse error; items then holds
  // the count reached so far.
  return rc == 0;
}
