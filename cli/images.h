// An image file's kind by its bytes, and its pixel size and colour space
// from its header alone, read with libjpeg-turbo and libpng.
#pragma once

#include <string>

struct image_info {
  enum kind_t { unreadable, jpeg, png, other } kind = unreadable;
  unsigned width = 0, height = 0;
  std::string colour;  // "RGB", "grayscale", "CMYK", ...
  long long bytes = 0;
  std::string fault;  // what stopped the header read, when it failed
  bool rgb() const { return colour == "RGB"; }
};

// The header of the image at `path` (kind unreadable when it cannot be
// opened, other when its bytes are neither JPEG nor PNG).
image_info read_image(const std::string &path);

// The kind of the image in `bytes` by its first bytes: ".jpg", ".png" or "".
const char *image_ext_of(const std::string &bytes);
