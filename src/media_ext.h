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
  const char *mime;       // the MIME type the plain profile reports
  bool scanned;           // the plain profile's scan makes an episode of it
  bool video;             // in the plain profile, it makes the feed a video feed
  bool plain;             // known to the plain profile at all
  const char *real_mime;  // the podcast profile's type, which also says whether it is video
};

constexpr media_ext PF_MEDIA_EXTS[] = {
    {".m4a", reader_kind::iso, "audio/x-m4a", true, false, true, "audio/x-m4a"},
    {".mp4", reader_kind::iso, "video/mp4", true, true, true, "video/mp4"},
    {".mov", reader_kind::iso, "video/quicktime", false, false, true, "video/quicktime"},
    {".m4v", reader_kind::iso, "audio/x-m4a", false, false, true, "video/x-m4v"},
    {".mp3", reader_kind::mp3, "audio/mpeg", true, false, true, "audio/mpeg"},
    {".wav", reader_kind::wav, "audio/wav", false, false, true, "audio/wav"},
    {".m4b", reader_kind::iso, "audio/mp4", false, false, false, "audio/mp4"},  // audiobooks: the podcast profile's
    {".wave", reader_kind::wav, "audio/wav", false, false, true,
     "audio/wav"},  // the one five-character row, tried last
};

// The first row, in table order, whose extension ends `name` (ignoring ASCII
// case) and that the profile knows (`podcast`: the podcast profile), or null.
inline const media_ext *media_ext_of(const char *name, bool podcast = false) noexcept {
  const std::size_t n = name ? std::strlen(name) : 0;
  for (const media_ext &e : PF_MEDIA_EXTS) {
    const std::size_t el = std::strlen(e.ext);
    if ((podcast || e.plain) && n >= el && strcasecmp(name + n - el, e.ext) == 0) return &e;
  }
  return nullptr;
}

// The MIME type a profile reports for a row.
inline const char *media_mime(const media_ext &e, bool podcast = false) noexcept {
  return podcast ? e.real_mime : e.mime;
}

// Whether the scan takes a file of a row: .m4a, .mp3, .mp4 in the plain
// profile, every extension of the table in the podcast profile.
inline bool scanned_by(const media_ext &e, bool podcast = false) noexcept { return podcast || e.scanned; }

// Whether a file of a row makes a video feed: .mp4 in the plain profile,
// every video type in the podcast profile.
inline bool makes_video(const media_ext &e, bool podcast = false) noexcept {
  return podcast ? std::strncmp(e.real_mime, "video/", 6) == 0 : e.video;
}

// The same, by the file's name.
inline bool is_media_name(const char *name, bool podcast = false) noexcept {
  const media_ext *e = media_ext_of(name, podcast);
  return e && scanned_by(*e, podcast);
}
inline bool is_video_name(const char *name, bool podcast = false) noexcept {
  const media_ext *e = media_ext_of(name, podcast);
  return e && makes_video(*e, podcast);
}
