// The names in a folder, listed once per run, so that looking for the files
// beside each media file (sidecar, notes, image) costs no system call when
// they are not there.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// An entry of a folder's listing: its name and the type the listing gives
// (a DT_ value of readdir, DT_UNKNOWN where it does not say).
struct listed_entry {
  std::string name;
  unsigned char type;
};

// The entries of the folder `dir` in the listing's order, "." and ".."
// among them; null when the folder cannot be listed. They stay until the
// listings are forgotten.
const std::vector<listed_entry> *folder_entries(const std::string &dir);

// Whether `path`'s folder lists its base name (any kind of entry, a dangling
// link included). A folder that cannot be listed lists everything, so that
// the caller goes on to open the file and says what is wrong.
bool listed(const std::string &path);

// Whether the folder `dir` lists any name that ends in `ending` (true as
// for `listed` when the folder cannot be listed), each ending looked for once.
bool any_listed_ending(std::string_view dir, std::string_view ending);

// `listed`, asked of a name that ends in `ending` (".json"), among the
// folder's names of that ending alone: most folders hold few.
bool listed_ending(const std::string &path, std::string_view ending);

// Whether `stem`'s folder lists an image named like it: its base name and
// one of .jpg .jpeg .png in either case as written (true as for `listed`
// when the folder cannot be listed).
bool image_listed(std::string_view stem);

// Forgets every listing, for a new scan of a folder that changed.
void forget_listings();
