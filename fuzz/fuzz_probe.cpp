// media_probe on a real file whose extension the first byte picks, checked
// by the probe's oracles (probe_check.h).
#include <podcastfeed.h>

#include <string>

#include "common.h"
#include "internal.h"
#include "lifecycle.h"
#include "probe_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  state_reset();
  const probe_row &r = row_for(data[0]);
  const std::string path = scratch() + "/in." + r.ext;
  put_file(path, data + 1, size - 1);
  check_probe(r, data + 1, size - 1, media_probe(path.c_str()));
  // The same input through the tolerant readers.
  feed_option_set("media", "tolerant");
  check_probe(r, data + 1, size - 1, media_probe(path.c_str()), true);
  return 0;
}
