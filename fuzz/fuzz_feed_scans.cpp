// The validator's two scans on arbitrary text, with a count of items that
// the text can hold.
#include <string>

#include "common.h"
#include "feed_check.h"
#include "internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  (void)tags_balance(text, size);
  const item_flags f = scan_items(text, size, static_cast<int>(size % 5));
  std::size_t opens = 0;
  const std::string s(text, size);
  for (std::size_t at = s.find("<item>"); at != std::string::npos; at = s.find("<item>", at + 1)) ++opens;
  check(f.items >= 0 && static_cast<std::size_t>(f.items) <= opens, "items found are items of the text");
  for (int flag : {f.enclosure, f.length, f.type, f.guid, f.pubdate, f.duration})
    check(flag == 0 || flag == 1, "each flag is 0 or 1");
  return 0;
}
