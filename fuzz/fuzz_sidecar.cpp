// feed_sidecar_write of arbitrary text: a JSON object is stored and read
// back as the same value; anything else fails with the writer's message and
// leaves the sidecar before it as it was.
#include <podcastfeed.h>
#include <yyjson.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "common.h"
#include "internal.h"
#include "lifecycle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size > 60000) return 0;  // the reader returns sidecars of up to 64 KiB
  state_reset();
  const std::string media = scratch() + "/episode.mp3", side = scratch() + "/episode.json";
  put_file(side, "{\"before\":1}", 12);
  const std::string text(reinterpret_cast<const char *>(data), size);
  const int rc = feed_sidecar_write(media.c_str(), text.c_str());
  const std::string message = feed_last_error();
  const std::string back = feed_sidecar_read(media.c_str());
  if (rc != 0) {
    check(message.rfind("feed_sidecar_write: ", 0) == 0, "a failed write says why", message);
    check(back == "{\"before\":1}", "a failed write keeps the old sidecar", back);
    return 0;
  }
  check(json_object(back), "the stored sidecar is a JSON object", back);
  // The sidecar holds the object as a compact writer writes it: the same
  // members in the same order, duplicates included.
  yyjson_doc *in = yyjson_read(text.c_str(), std::strlen(text.c_str()), 0);
  check(in != nullptr, "a stored text was JSON");
  char *compact = yyjson_write(in, 0, nullptr);
  check(compact && back == compact, "read back as written", back);
  std::free(compact);
  yyjson_doc_free(in);
  return 0;
}
