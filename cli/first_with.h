// The first of a run of numbered items that has each value of one member:
// one open-addressed table, sized once for the items, where the duplicate
// checks would otherwise allocate a node for every value. A slot holds a
// part of the value's hash and the item's number, 8 bytes, so that the
// table of a full feed stays in the cache; the values are compared only
// where those parts agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

class first_with {
 public:
  explicit first_with(std::size_t n) {
    std::size_t cap = 16;
    while (cap < 2 * n) cap <<= 1;
    slots_.resize(cap);
    values_.reserve(n);
  }
  // 0 when `v` is new, which is then kept as item `number`'s (at least 1);
  // else the number of the item that had it first. `v` must stay while the
  // table is used.
  int add(std::string_view v, int number) {
    const std::size_t mask = slots_.size() - 1, h = std::hash<std::string_view>{}(v);
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    for (std::size_t at = h & mask;; at = (at + 1) & mask) {
      slot &s = slots_[at];
      if (s.value == 0) {
        values_.emplace_back(v, number);
        s = {tag, static_cast<std::uint32_t>(values_.size())};
        return 0;
      }
      if (s.tag == tag && values_[s.value - 1].first == v) return values_[s.value - 1].second;
    }
  }

 private:
  struct slot {
    std::uint32_t tag = 0;    // the hash's high half
    std::uint32_t value = 0;  // 1 + where its value is kept; 0: empty
  };
  std::vector<slot> slots_;
  std::vector<std::pair<std::string_view, int>> values_;  // each value and its first item, as they came
};

// Whether the values value(i) for i below n that are not empty rise
// strictly in byte order from one to the next, so that none comes twice:
// the URLs and GUIDs made of a folder's file names mostly do, and those
// need no table.
template <typename F>
bool rising(std::size_t n, const F &value) {
  const char *last = nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    const char *v = value(i);
    if (!v || !*v) continue;
    if (last && std::strcmp(last, v) >= 0) return false;
    last = v;
  }
  return true;
}
