// The Range header of a media request.
#include "serve_range.h"

#include <cctype>
#include <limits>

namespace {

// Leading and trailing spaces and tabs off.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A decimal number of digits only; false when empty or over 64 bits.
bool number(std::string_view s, std::uint64_t &out) {
  if (s.empty()) return false;
  out = 0;
  for (const char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (out > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    out = out * 10 + d;
  }
  return true;
}

}  // namespace

byte_range parse_range(std::string_view header, std::uint64_t size) {
  byte_range r;
  header = trim(header);
  constexpr std::string_view unit = "bytes=";
  if (header.size() < unit.size()) return r;
  for (std::size_t i = 0; i < unit.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(header[i])) != unit[i]) return r;
  const std::string_view range_set = trim(header.substr(unit.size()));
  if (range_set.find(',') != std::string_view::npos) return r;  // several ranges: the whole file
  const std::size_t dash = range_set.find('-');
  if (dash == std::string_view::npos) return r;
  const std::string_view a = trim(range_set.substr(0, dash)), b = trim(range_set.substr(dash + 1));
  std::uint64_t first = 0, last = 0;
  if (a.empty()) {  // the last N bytes
    if (!number(b, last)) return r;
    if (last == 0 || size == 0) return r.kind = byte_range::unsatisfiable, r;
    r.kind = byte_range::partial;
    r.first = last >= size ? 0 : size - last;
    r.last = size - 1;
    return r;
  }
  if (!number(a, first)) return r;
  if (b.empty()) last = std::numeric_limits<std::uint64_t>::max();
  else if (!number(b, last)) return r;
  if (last < first) return r;  // not a range at all: ignored
  if (first >= size) return r.kind = byte_range::unsatisfiable, r;
  r.kind = byte_range::partial;
  r.first = first;
  r.last = last >= size ? size - 1 : last;
  return r;
}
