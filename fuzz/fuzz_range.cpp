// serve's Range parser on any header and file size. The first byte picks the
// form: free text, or "bytes=A-B", "bytes=A-" or "bytes=-N" made of numbers
// from the input, whose answers follow from the rules of a single byte range
// (an end past the file is cut to it; a start past the end cannot be met; a
// suffix of N takes the last N bytes, and of 0 none).
#include <cstdint>
#include <cstring>
#include <string>

#include "../cli/serve_range.h"
#include "common.h"

namespace {

std::uint64_t take64(const std::uint8_t *&p, std::size_t &n) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8 && n > 0; ++i, ++p, --n) v = v << 8 | *p;
  return v;
}

// Every answer is one of three shapes, and a partial one lies in the file.
void check_shape(const byte_range &r, std::uint64_t size, const std::string &h) {
  if (r.kind == byte_range::partial)
    check(r.first <= r.last && r.last < size, "a partial range lies in the file", h + " of " + std::to_string(size));
}

void check_formed(int form, std::uint64_t a, std::uint64_t b, std::uint64_t size) {
  std::string h = "bytes=";
  byte_range want;
  if (form == 1) {  // A-B
    h += std::to_string(a) + "-" + std::to_string(b);
    if (a > b) want.kind = byte_range::whole;
    else if (a >= size) want.kind = byte_range::unsatisfiable;
    else want = {byte_range::partial, a, b < size ? b : size - 1};
  } else if (form == 2) {  // A-
    h += std::to_string(a) + "-";
    if (a >= size) want.kind = byte_range::unsatisfiable;
    else want = {byte_range::partial, a, size - 1};
  } else {  // -N
    h += "-" + std::to_string(b);
    if (b == 0 || size == 0) want.kind = byte_range::unsatisfiable;
    else want = {byte_range::partial, b < size ? size - b : 0, size - 1};
  }
  const byte_range got = parse_range(h, size);
  const std::string what = h + " of " + std::to_string(size);
  check(got.kind == want.kind, "the kind the rules give", what);
  if (want.kind == byte_range::partial)
    check(got.first == want.first && got.last == want.last, "the bytes the rules give", what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 9) return 0;
  const int form = data[0] % 4;
  const std::uint8_t *p = data + 1;
  std::size_t n = size - 1;
  const std::uint64_t file_size = take64(p, n) >> (data[0] >> 4);  // small sizes too
  if (form == 0) {
    const std::string h(reinterpret_cast<const char *>(p), n);
    check_shape(parse_range(h, file_size), file_size, h);
    return 0;
  }
  const std::uint64_t a = take64(p, n) >> (data[0] >> 4 & 3) * 16, b = take64(p, n) >> (data[0] >> 6) * 16;
  check_formed(form, a, b, file_size);
  return 0;
}
