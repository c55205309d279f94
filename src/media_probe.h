// Probe internals: the extension table that says what a file name means, and
// the ISO base media helpers that the tests reach directly.
#pragma once

#include <sys/stat.h>

#include <cstdint>

class file_reader;

// Which reader measures a file.
enum class reader_kind { iso, mp3, wav };

// One row per extension the library knows: the reader, the MIME type the
// probe and the scan report, whether the scan makes an episode of such a file,
// and whether such a file makes the feed a video feed.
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
const media_ext *media_ext_of(const char *name) noexcept;

// media_probe with the file's status already at hand (`known`, as stat(2)
// gave it for `path` a moment ago), so that a caller that has just read it
// saves the second query; null queries it as media_probe does.
const char *media_probe_known(const char *path, const struct stat *known) noexcept;

// media_probe of n bytes in memory, as if they were a file named `name`:
// the same readers, results and messages. For the fuzz targets.
const char *media_probe_bytes(const char *name, const unsigned char *data, std::size_t n) noexcept;

// 1 when `name` ends in an extension the scan takes (.m4a, .mp3, .mp4).
int is_media_name(const char *name) noexcept;
// 1 when `name` ends in an extension that makes a video feed (.mp4).
int is_video_name(const char *name) noexcept;

// Reads 4 bytes at the position as a big-endian value; 1, or 0 (out untouched)
// when fewer could be read.
int rd_u32(file_reader &f, std::uint32_t *out);
// Reads the box header at `start` of a parent ending at `parent_end`
// (exclusive). 1: no further box; 0: a box ending within the parent; -1: an
// unusable header (64-bit size unreadable or below 16, or past the parent).
int pf_box_header(file_reader &f, std::int64_t start, std::int64_t parent_end,
                  std::uint32_t *size32, std::uint32_t *type, std::int64_t *box_end);
// Equal ignoring ASCII case over at most eight characters.
int hex4_eq(const char *a, const char *b);
