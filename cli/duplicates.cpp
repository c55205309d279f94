// Items that would share a GUID or an enclosure URL: podcast apps take such
// items for one episode and lose the other, so such a feed is not written.
#include <podcastfeed.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cli.h"

namespace {

std::string stem_of(const std::string &name) { return name.substr(0, name.find_last_of('.')); }

}  // namespace

bool check_duplicates(const folder_settings &s) {
  // The value, as the library's own text (which stays while nothing changes
  // the feed), and the first episode that has it.
  std::unordered_map<std::string_view, int> guids, urls;
  bool ok = true;
  const int n = feed_episode_count();
  guids.reserve(static_cast<std::size_t>(n));
  urls.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    struct check {
      std::unordered_map<std::string_view, int> &seen;
      const char *what, *member;
    };
    for (const check &c : {check{guids, "GUID", "guid"}, check{urls, "enclosure URL", "url"}}) {
      const char *v = feed_episode_field(i, c.member);
      if (!v || !*v) continue;
      const auto [at, fresh] = c.seen.emplace(v, i);
      if (fresh) continue;
      ok = false;
      const std::string first = episode_field(at->second, "file"), file = episode_field(i, "file");
      // Two media files of one stem read one sidecar: only a rename parts them.
      const bool shared = stem_of(base_name(first)) == stem_of(base_name(file));
      std::fprintf(stderr, "podcastfeed: %s and %s have the same %s %s: %s; nothing written\n",
                   shown_path(s, first).c_str(), shown_path(s, file).c_str(), c.what, v,
                   shared ? "they share one sidecar, so rename one of them and give it a sidecar of its own"
                          : (std::string("give one of them its own \"") + c.member + "\" in its sidecar").c_str());
    }
  }
  return ok;
}
