// The media files' tags kept between runs beside the probe cache, so that a
// rescan reads the tags of the files that changed alone. An entry holds the
// file's identity (device, inode, size, modification and status-change
// times to the nanosecond), its tags without the cover's bytes, and what its
// embedded cover is named under artwork/.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "tags.h"

struct kept_tags {
  file_tags tags;               // without the cover's bytes
  bool covered = false;         // the cover was looked for
  std::string cover;            // its name under artwork/; "" when none or unusable
  bool cover_unusable = false;  // an embedded cover that is neither JPEG nor PNG
  // No tags, no cover: what most files hold, kept as that alone.
  bool holds_nothing() const { return !tags.any() && tags.cover_mime.empty() && cover.empty() && !cover_unusable; }
};

// Loads the cache file `path` ("" for none) in place of what was loaded;
// a missing, unreadable or foreign file loads nothing.
void tag_cache_load(const std::string &path);

// The kept entry of `file` when its identity is still `st` and it looked
// for the cover where `want_cover` asks it to, else null. It holds the
// cover's name even when not asked for it. The entry stays until the cache
// is saved or loaded, or `file` is kept again.
const kept_tags *tag_cache_find(const std::string &file, const struct stat &st, bool want_cover);
// tag_cache_find with the identity as the library's file_status text, which
// the cache's entries keep: a file the cache answers for needs no status.
const kept_tags *tag_cache_find_by_id(const std::string &file, std::string_view id, bool want_cover);

// The identity `st` as the cache keeps it: the library's file_status text.
std::string file_status_text(const struct stat &st);

// Keeps what `file` was read to hold at the identity `st`, unless the file
// changed in the last two seconds, where a coarse clock could hide a rewrite.
void tag_cache_keep(const std::string &file, const struct stat &st, const kept_tags &k);

// Whether a cache file was named at the load: without one, nothing is found
// or kept.
bool tag_cache_open();

// Writes the entries of the files found or kept since the load, when they
// differ from what was loaded, and forgets them all. Failures are silent:
// the cache is an aid only.
void tag_cache_save();
