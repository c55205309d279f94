// The three readers on bytes in memory (no file, so many more inputs a
// second), under the extension the first byte picks, checked by the probe's
// oracles (probe_check.h), with the media option strict and then tolerant.
#include <podcastfeed.h>

#include <string>

#include "internal.h"
#include "lifecycle.h"
#include "media_probe.h"
#include "probe_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  state_reset();
  const probe_row &r = row_for(data[0]);
  const std::string name = std::string("/in-memory/in.") + r.ext;
  check_probe(r, data + 1, size - 1, media_probe_bytes(name.c_str(), data + 1, size - 1));
  // The same input through the tolerant readers.
  feed_option_set("media", "tolerant");
  check_probe(r, data + 1, size - 1, media_probe_bytes(name.c_str(), data + 1, size - 1), true);
  return 0;
}
