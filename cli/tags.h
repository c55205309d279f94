// What a media file's own tags say, read with TagLib: ID3v1 and ID3v2.2 to
// 2.4, MP4 atoms and RIFF INFO. Texts come back as UTF-8, trimmed.
#pragma once

#include <sys/stat.h>
#include <yyjson.h>

#include <string>

struct file_tags {
  std::string title, artist, album, album_artist, comment;
  std::string date;               // a full recording date, yyyy-mm-dd[Thh:mm[:ss]]; a bare year is left out
  unsigned track = 0, disc = 0;   // 0: none
  std::string cover, cover_mime;  // the embedded front cover's bytes and the MIME type its tag names
  bool any() const {
    return !title.empty() || !artist.empty() || !album.empty() || !album_artist.empty() || !comment.empty() ||
           !date.empty() || track || disc || !cover.empty();
  }
};

// The tags of the file at `path`, without its cover unless `want_cover`;
// empty when it has none or TagLib does not read its kind. `size` is the
// file's size where its status was read already, else -1. With `opened`,
// the status of the file as it was opened to be read (st_mode 0 when it
// was not), read whatever `size` says.
file_tags read_tags(const std::string &path, bool want_cover, long long size = -1, struct stat *opened = nullptr);

// The tags as one JSON object, its cover as its MIME type and byte count.
std::string tags_json(const file_tags &t);

// The tags' texts and numbers (not the cover) as members of `obj`, each
// only when set; and read back from such an object.
void put_tag_members(yyjson_mut_doc *doc, yyjson_mut_val *obj, const file_tags &t);
file_tags tag_members(yyjson_val *obj);
