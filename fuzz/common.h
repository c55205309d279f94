// Shared pieces of the fuzz targets: a scratch folder of the process, the
// oracles every target applies, and a check that stops the run loudly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Aborts with the message when `ok` is false, so that libFuzzer (or the
// replay) reports the input.
void check(bool ok, const char *what, const std::string &detail = "");

// A scratch folder made once per process, removed at exit.
const std::string &scratch();

// Writes bytes to a file, replacing it.
void put_file(const std::string &path, const void *data, std::size_t n);

// The text parses as strict JSON (UTF-8 included) with an object at its top.
bool json_object(const std::string &text);
// The same with an array at its top.
bool json_array(const std::string &text);

// The document is well-formed XML to libxml2's reader; `items` receives the
// number of <item> elements.
bool well_formed_xml(const std::string &doc, int &items);
