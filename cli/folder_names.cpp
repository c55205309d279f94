// One listing per folder, kept for the run.
#include "folder_names.h"

#include <dirent.h>

#include <map>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// Looks names up by view, so that a lookup copies nothing.
struct name_hash {
  using is_transparent = void;
  // Hashes as the standard hash of a string_view does, so a name hashes alike whether its view
  // points into a listing or into a caller's path.
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// One folder's names in several indexes. A folder that could not be opened keeps readable false
// and everything else empty, so each query must look at readable before it trusts a missing name.
struct listing {
  bool readable = false;
  // Owns the text that the views in names, image_stems and endings point into, so it must not
  // grow, shrink or be reordered once they are built.
  std::vector<listed_entry> entries;  // in the listing's order
  // Views of the entries' names, made once the entries are all there.
  std::unordered_set<std::string_view, name_hash> names;
  std::unordered_set<std::string_view, name_hash> image_stems;  // the names of images, without extension
  // The names that end so, per ending, made when first asked.
  mutable std::map<std::string, std::unordered_set<std::string_view, name_hash>, std::less<>> endings;
};

// The length test comes first because substr throws when its start lies past the end, which the
// subtraction would give for a name shorter than the ending.
bool ends_in(std::string_view name, std::string_view ending) {
  return name.size() >= ending.size() && name.substr(name.size() - ending.size()) == ending;
}

// Builds the set for one ending by a single pass over the entries and keeps it even when empty, so
// a folder without such names is not searched again. The reference stays good while further
// endings are added, since a map never moves its nodes.
const std::unordered_set<std::string_view, name_hash> &names_ending(const listing &l, std::string_view ending) {
  auto at = l.endings.find(ending);
  if (at == l.endings.end()) {
    std::unordered_set<std::string_view, name_hash> names;
    for (const listed_entry &e : l.entries)
      if (ends_in(e.name, ending)) names.emplace(e.name);
    at = l.endings.emplace(std::string(ending), std::move(names)).first;
  }
  return at->second;
}

constexpr const char *IMAGE_EXTS[] = {".jpg", ".jpeg", ".png", ".JPG", ".JPEG", ".PNG"};

// Files "ep1.jpg" under "ep1". The case must match one of the six spellings, so "ep1.Jpg" is
// passed over.
void note_image(listing &l, std::string_view name) {
  for (const char *ext : IMAGE_EXTS) {
    const std::string_view e(ext);
    // Strictly longer, so that a file named just ".jpg" does not become an image with an empty
    // stem.
    if (name.size() > e.size() && ends_in(name, e)) {
      l.image_stems.emplace(name.substr(0, name.size() - e.size()));
      return;
    }
  }
}

std::map<std::string, listing, std::less<>> s_listings;
// May point into s_listings because inserting into a map leaves its other elements where they are;
// only clearing the map ends that, and forget_listings resets both.
const listing *s_last = nullptr;  // the listing looked up last, and its folder
std::string s_last_dir;

// Reads a folder on the first request and answers later ones from memory. A folder that failed to
// open is kept too, so it is not tried again until forget_listings. The key is the text of dir as
// given: two spellings of one folder get two listings.
const listing &listing_of(std::string_view dir) {
  if (s_last && dir == s_last_dir) return *s_last;
  auto at = s_listings.find(dir);
  if (at == s_listings.end()) {
    listing l;
    // An empty dir comes from a path without a slash and means the current directory, which
    // opendir needs spelled out.
    const std::string path(dir.empty() ? "." : dir);
    if (DIR *d = opendir(path.c_str())) {
      l.readable = true;
      while (const dirent *e = readdir(d)) l.entries.push_back({e->d_name, e->d_type});
      closedir(d);
      l.names.reserve(l.entries.size());
      // A second pass, after the last push_back: a growing vector moves its strings, and a short
      // string carries its characters inside itself, so views taken earlier would dangle.
      for (const listed_entry &e : l.entries) {
        l.names.emplace(e.name);
        note_image(l, e.name);
      }
    }
    // Moving the listing hands over the vector's storage without moving the strings in it, so the
    // views made above stay valid. A copy would leave them pointing into the local one.
    at = s_listings.emplace(std::string(dir), std::move(l)).first;
  }
  s_last = &at->second;
  s_last_dir = dir;
  return *s_last;
}

// The listing of `path`'s folder, and `path`'s base name.
std::pair<const listing &, std::string_view> listing_and_name(std::string_view path) {
  // Splits at the last slash: "show/ep1.mp3" asks the listing of "show" for "ep1.mp3", and a bare
  // "ep1.mp3" asks the listing of the empty folder name. The returned name is a view into path,
  // which must outlive it.
  const std::size_t slash = path.rfind('/');
  const std::string_view whole(path);
  if (slash == std::string::npos) return {listing_of(std::string_view()), whole};
  return {listing_of(whole.substr(0, slash)), whole.substr(slash + 1)};
}

}  // namespace

bool listed(const std::string &path) {
  const auto [l, name] = listing_and_name(path);
  return !l.readable || l.names.find(name) != l.names.end();
}

const std::vector<listed_entry> *folder_entries(const std::string &dir) {
  const listing &l = listing_of(dir);
  return l.readable ? &l.entries : nullptr;
}

bool any_listed_ending(std::string_view dir, std::string_view ending) {
  const listing &l = listing_of(dir);
  return !l.readable || !names_ending(l, ending).empty();
}

bool listed_ending(const std::string &path, std::string_view ending) {
  const auto [l, name] = listing_and_name(path);
  if (!l.readable) return true;
  // A name without the ending can't be in the narrower set, so it is looked up among all names and
  // the answer still agrees with listed.
  if (!ends_in(name, ending)) return l.names.find(name) != l.names.end();
  const auto &names = names_ending(l, ending);
  // The empty test spares hashing the name in the common case of a folder with no such files.
  return !names.empty() && names.find(name) != names.end();
}

bool image_listed(std::string_view stem) {
  // Splits the stem like a path: "show/ep1" looks for "ep1" among the image stems of "show". The
  // caller must have taken the media extension off already.
  const auto [l, name] = listing_and_name(stem);
  if (!l.readable) return true;
  return !l.image_stems.empty() && l.image_stems.find(name) != l.image_stems.end();
}

// Ends the life of every pointer that folder_entries gave out, so callers must drop theirs first.
// The last-lookup pair has to go with the map, or the next lookup of the same folder would follow
// a pointer to a destroyed listing.
void forget_listings() {
  s_listings.clear();
  s_last = nullptr;
  s_last_dir.clear();
}
