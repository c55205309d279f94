// What the media files and their neighbours say beside the sidecars: the
// tags (below the sidecar and the notes, above the file name), an image
// beside the media file (NAME.jpg or NAME.png), an embedded cover written
// once into the folder's artwork/ by its content, and the folder's cover
// image for the show.
#pragma once

#include <string>
#include <vector>

#include "cli.h"

// The folder's cover image: cover, folder, artwork or podcast with .jpg,
// .jpeg or .png (in any case), the first by that order; "" when none.
std::string folder_cover(const std::string &real_dir);

// Fills the members of `m` that its sidecar left unset from the tags and
// images of episode `index`'s media file `file`; false, after saying why,
// when an embedded cover cannot be written.
bool take_file_meta(const folder_settings &s, int index, const std::string &file, episode_meta &m);

// Reads, on s.jobs threads, the tags of the media files of the folder's
// listing, for a scan without a tag cache to answer for them, while the
// library scans: it touches nothing the library holds. What it read serves
// read_tags_ahead for the episodes whose files are as they were read.
void read_tags_early(const folder_settings &s);

// Reads ahead, on s.jobs threads, the tags of the episodes' files that the
// tag cache does not hold (meta_of(metas, i) is episode i's sidecar
// members), so that take_file_meta finds them read.
void read_tags_ahead(const folder_settings &s, const episode_metas &metas);

// Forgets what the early and the ahead passes found: before the tag cache
// their entries point into is saved and emptied, and before the listing the
// early reads name is forgotten or read again.
void forget_tags_ahead();

// The name an embedded cover of these bytes has under artwork/: a UUID
// version 5 of its bytes, then the extension its bytes say; "" when they
// are no JPEG or PNG.
std::string cover_name(const std::string &bytes);
