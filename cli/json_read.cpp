// JSON faults told by file, line and column.
#include "json_read.h"

#include "cli.h"

text_position position_of(const std::string &text, std::size_t pos) {
  if (pos > text.size()) pos = text.size();
  text_position at;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < pos; ++i)
    if (text[i] == '\n') ++at.line, line_start = i + 1;
  at.column = char_count(text.substr(line_start, pos - line_start)) + 1;
  return at;
}

namespace {

// Where JSON `text` escapes a NUL character ("\u0000"), which only a string
// can hold; npos for nowhere. An escape's backslash is one of an odd run.
std::size_t nul_escape(const std::string &text) {
  for (std::size_t at = text.find("u0000"); at != std::string::npos; at = text.find("u0000", at + 1)) {
    std::size_t slashes = 0;
    while (slashes < at && text[at - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 1) return at - 1;
  }
  return std::string::npos;
}

}  // namespace

doc_ptr read_json(const std::string &label, const std::string &text, std::string &error) {
  yyjson_read_err err = {};
  doc_ptr doc{yyjson_read_opts(const_cast<char *>(text.data()), text.size(), YYJSON_READ_NOFLAG, nullptr, &err)};
  // A NUL would end the text where the feed takes it, silently.
  if (const std::size_t at = doc ? nul_escape(text) : std::string::npos; at != std::string::npos) {
    const text_position pos = position_of(text, at);
    error = label + ":" + std::to_string(pos.line) + ":" + std::to_string(pos.column) +
            ": a string holds a NUL character (\\u0000), which a feed cannot carry";
    return doc_ptr{};
  }
  if (doc) return doc;
  if (err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION) {
    error = label + ": out of memory";
  } else if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    error = label + ": empty, not a JSON object";
  } else {
    const text_position at = position_of(text, err.pos);
    error = label + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " + err.msg;
  }
  return doc;
}

yyjson_val *read_object(const std::string &label, const std::string &text, doc_ptr &doc, std::string &error) {
  doc = read_json(label, text, error);
  if (!doc) return nullptr;
  yyjson_val *root = yyjson_doc_get_root(doc.get());
  if (yyjson_is_obj(root)) return root;
  error = label + ": not a JSON object";
  return nullptr;
}

std::string object_fault(const std::string &label, const std::string &text) {
  doc_ptr doc;
  std::string error;
  return read_object(label, text, doc, error) ? "" : error;
}
