// The validator's text scans, for the tests and the fuzz targets.
#pragma once

#include <cstddef>

// The tag balance scan: true when every tag of the text is lexically sound
// and the rss, channel and item elements balance.
bool tags_balance(const char *text, std::size_t len) noexcept;

// The per-item results of the item scan: each true while every item passed.
struct item_flags {
  bool enclosure = true, length = true, type = true, guid = true, pubdate = true, duration = true;
  int items = 0;  // the "<item>" elements found
};

// Tests every stretch from "<item>" to its "</item>" of the text, whole.
// `episodes` is the episode count the number of items must match (0: any).
item_flags scan_items(const char *text, std::size_t len, int episodes) noexcept;

// Both scans in one pass over the text's '<'. With `cdata` (the podcast
// profile's documents) a CDATA section is passed whole, as text.
struct doc_scans {
  bool balanced;
  item_flags items;
};
doc_scans scan_document(const char *text, std::size_t len, int episodes, bool cdata = false) noexcept;

// Empties the rule results.
void rules_state_reset() noexcept;
