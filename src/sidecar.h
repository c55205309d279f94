// The sidecars, as the directory scan loads them.
#pragma once

#include <cstddef>

#include "internal.h"

// Length of the part of a media path that its sidecar's name keeps: the
// path without the extension of its file name (from the name's last '.',
// unless that is the name's first character). The sidecar is that part
// and ".json", in the media file's own folder.
std::size_t sidecar_stem_len(const char *path) noexcept;

constexpr std::size_t PF_SIDECAR_LOAD_MAX = 1048576;  // the scan's loader: larger sidecars count as absent

// Loads the sidecar of media file `path`: fills thumbnail and author from their members when each is a
// non-empty text, and leaves them untouched otherwise. 0 when the sidecar was
// read and holds a JSON object; -1 otherwise (no file, not a regular file,
// empty, over the bound, not an object, or a path too long). Never touches
// the error text.
int sidecar_load(const char *path, char (&thumbnail)[PF_IMAGE_CAP], char (&author)[PF_AUTHOR_CAP]) noexcept;
