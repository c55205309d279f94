// The one table of what a file name means: which reader measures it, its MIME
// type, whether the scan makes an episode of it, and whether it makes the feed
// a video feed. Header-only and free of the rest of the project, so that the
// command asks the same table the library does.
#pragma once

#include <strings.h>

#include <cstring>

// Which reader measures a file.
enum class reader_kind { iso, mp3, wav };

struct media_ext {
  const char *ext;  // with its dot, compared ignoring ASCII case
  reader_kind reader;
  const char *mime;
  bool scanned;
  bool video;
};

constexpr media_ext PF_MEDIA_EXTS[] = {
    {".m4a", reader_kind::iso, "audio/x-m4a", true, false},
    {".mp4", reader_kind::iso, "video/mp4", true, true},
    {".mov", reader_kind::iso, "video/quicktime", false, false},
    {".m4v", reader_kind::iso, "audio/x-m4a", false, false},
    {".mp3", reader_kind::mp3, "audio/mpeg", true, false},
    {".wav", reader_kind::wav, "audio/wav", false, false},
    {".wave", reader_kind::wav, "audio/wav", false, false},  // the one five-character row, tried last
};

// The first row, in table order, whose extension ends `name` (ignoring ASCII
// case), or null.
inline const media_ext *media_ext_of(const char *name) noexcept {
  const std::size_t n = name ? std::strlen(name) : 0;
  for (const media_ext &e : PF_MEDIA_EXTS) {
    const std::size_t el = std::strlen(e.ext);
    if (n >= el && strcasecmp(name + n - el, e.ext) == 0) return &e;
  }
  return nullptr;
}

// Whether the scan takes a file of this name (.m4a, .mp3, .mp4).
inline bool is_media_name(const char *name) noexcept {
  const media_ext *e = media_ext_of(name);
  return e && e->scanned;
}

// Whether a file of this name makes a video feed (.mp4).
inline bool is_video_name(const char *name) noexcept {
  const media_ext *e = media_ext_of(name);
  return e && e->video;
}
