// The Range header of a media request, read against the file's size.
#pragma once

#include <cstdint>
#include <string_view>

struct byte_range {
  enum kind_t {
    whole,          // no usable range: send the whole file (no header, another unit, several ranges)
    partial,        // one satisfiable range: first..last, both inclusive
    unsatisfiable,  // one well-formed range that lies past the end: 416
  } kind = whole;
  std::uint64_t first = 0, last = 0;
};

// Reads "bytes=A-B", "bytes=A-" and "bytes=-N" for a file of `size` bytes;
// B past the end is cut to it. A malformed header is ignored (whole), as is
// a list of several ranges, which the whole file answers.
byte_range parse_range(std::string_view header, std::uint64_t size);
