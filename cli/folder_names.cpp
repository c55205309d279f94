// One listing per folder, kept for the run.
#include "folder_names.h"

#include <dirent.h>

#include <algorithm>
#include <map>
#include <vector>

namespace {

struct listing {
  bool readable = false;
  std::vector<std::string> names;  // sorted
};

std::map<std::string, listing> s_listings;

const listing &listing_of(const std::string &dir) {
  const auto at = s_listings.find(dir);
  if (at != s_listings.end()) return at->second;
  listing l;
  if (DIR *d = opendir(dir.empty() ? "." : dir.c_str())) {
    l.readable = true;
    while (const dirent *e = readdir(d)) l.names.emplace_back(e->d_name);
    closedir(d);
    std::sort(l.names.begin(), l.names.end());
  }
  return s_listings.emplace(dir, std::move(l)).first->second;
}

}  // namespace

bool listed(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const listing &l = listing_of(dir);
  return !l.readable || std::binary_search(l.names.begin(), l.names.end(), name);
}

void forget_listings() { s_listings.clear(); }
