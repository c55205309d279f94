// The JSON texts a person writes (podcast.json, sidecars, the JSON of
// sidecar set, --config files), parsed so that a fault is told as an editor
// finds it: "FILE:LINE:COL: what is wrong".
#pragma once

#include <yyjson.h>

#include <cstddef>
#include <string>

#include "json.h"

// The line and column of byte `pos` of `text`, both from 1; the column
// counts characters, as editors do.
struct text_position {
  std::size_t line = 1, column = 1;
};
text_position position_of(const std::string &text, std::size_t pos);

// Parses all of `text` as JSON. When it is not JSON, the result is null and
// `error` is "LABEL:LINE:COL: " and yyjson's account of the fault, or
// "LABEL: empty, not a JSON object".
doc_ptr read_json(const std::string &label, const std::string &text, std::string &error);

// The root object of `text`, parsed into `doc`. Null, with `error` set, when
// the text is not JSON (as read_json tells it) or its root is not an object
// ("LABEL: not a JSON object").
yyjson_val *read_object(const std::string &label, const std::string &text, doc_ptr &doc, std::string &error);

// What is wrong with `text` as a JSON object, as read_object tells it; ""
// when it is one.
std::string object_fault(const std::string &label, const std::string &text);
