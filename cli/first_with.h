// The first of a run of numbered items that has each value of one member:
// one open-addressed table of views, sized once for the items, where the
// duplicate checks would otherwise allocate a node for every value.
#pragma once

#include <cstddef>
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
  }
  // 0 when `v` is new, which is then kept as item `number`'s (at least 1);
  // else the number of the item that had it first. `v` must stay while the
  // table is used.
  int add(std::string_view v, int number) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = std::hash<std::string_view>{}(v)&mask;; at = (at + 1) & mask) {
      auto &[value, first] = slots_[at];
      if (first == 0) {
        value = v, first = number;
        return 0;
      }
      if (value == v) return first;
    }
  }

 private:
  std::vector<std::pair<std::string_view, int>> slots_;
};
