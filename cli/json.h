// The command's owners of yyjson documents, and the member readers it uses
// on the library's JSON texts.
#pragma once

#include <yyjson.h>

#include <cstring>
#include <memory>
#include <string>

struct doc_free {
  void operator()(yyjson_doc *d) const { yyjson_doc_free(d); }
};
struct mut_doc_free {
  void operator()(yyjson_mut_doc *d) const { yyjson_mut_doc_free(d); }
};
using doc_ptr = std::unique_ptr<yyjson_doc, doc_free>;
using mut_doc_ptr = std::unique_ptr<yyjson_mut_doc, mut_doc_free>;

// A NUL-terminated JSON text parsed; null when it is not JSON.
inline doc_ptr parse_json(const char *json) { return doc_ptr{yyjson_read(json, std::strlen(json), 0)}; }

// The root of a parsed document, or null.
inline yyjson_val *root_of(const doc_ptr &doc) { return doc ? yyjson_doc_get_root(doc.get()) : nullptr; }

// A number member as an integer, 0 when it is missing or not a number.
inline long long json_int(yyjson_val *obj, const char *key) {
  yyjson_val *v = yyjson_obj_get(obj, key);
  return yyjson_is_num(v) ? static_cast<long long>(yyjson_get_num(v)) : 0;
}

// A string member, "" when it is missing or not a string.
inline std::string json_str(yyjson_val *obj, const char *key) {
  yyjson_val *v = yyjson_obj_get(obj, key);
  return yyjson_is_str(v) ? yyjson_get_str(v) : "";
}
