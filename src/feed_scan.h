// Walkers over a feed document, for the validator and the diff: every '<'
// of the text in order, and the items those '<' open and close.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd.h"
#include "text.h"

// Calls at(pos) for each '<' of the text, in order, while it returns true.
// The scanners of whole documents run on it: one pass finds every '<' in
// blocks of 64 bytes, where a search per tag would start again each time.
template <class F>
void for_each_lt(const char *text, std::size_t len, F &&at) noexcept {
  std::size_t base = 0;
  const auto mask16 = [&](std::size_t i) { return std::uint64_t{simd::eq_mask(text + i, '<')}; };
  for (; base + 64 <= len; base += 64) {
    std::uint64_t m = mask16(base) | mask16(base + 16) << 16 | mask16(base + 32) << 32 | mask16(base + 48) << 48;
    for (; m != 0; m &= m - 1)
      if (!at(base + static_cast<std::size_t>(__builtin_ctzll(m)))) return;
  }
  for (; base < len; ++base)
    if (text[base] == '<' && !at(base)) return;
}

// The items of a text, fed its '<' in order: each "<item>" outside an item
// opens one, and every '<' after it up to the first that starts "</item>"
// is one of its tags. A tag found this way that starts before the end of
// the item also ends before it when its text holds a '<' only at its start,
// as a search of the item's text would require.
enum class item_step {
  outside,       // a '<' between items
  open,          // the "<item>" of a new item
  tag,           // a '<' inside the item
  close,         // the "</item>" that ends it
  unterminated,  // a '<' that ends the text inside an item: the item has no end
  data,          // a '<' inside a CDATA section of an item: character data, no tag
};
struct item_walk {
  bool cdata = false;         // CDATA sections in items are text (the podcast profile's show notes)
  bool inside = false;        // still true after the last '<': the item has no end
  std::size_t cdata_end = 0;  // the end of the CDATA section last met in an item
  item_step at(const char *text, std::size_t len, std::size_t pos) noexcept {
    const char *t = text + pos;
    const std::size_t rest = len - pos;
    if (pos < cdata_end) return item_step::data;
    if (!inside) {
      if (!starts_with_literal(t, rest, "<item>")) return item_step::outside;
      inside = true;
      return item_step::open;
    }
    if (rest < 2) return item_step::unterminated;
    if (cdata && t[1] == '!' && starts_with_literal(t, rest, "<![CDATA[")) {
      // Its '<' up to the "]]>" that ends it are text: an item's show notes.
      const char *end = find_literal(t, rest, "]]>");
      cdata_end = end ? static_cast<std::size_t>(end - text) + 3 : len;
      return item_step::data;
    }
    if (!starts_with_literal(t, rest, "</item>")) return item_step::tag;
    inside = false;
    return item_step::close;
  }
};
