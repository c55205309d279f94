// Items that would share a GUID or an enclosure URL: podcast apps take such
// items for one episode and lose the other, so such a feed is not written.
#include <podcastfeed.h>

#include <cstdio>
#include <map>
#include <string>

#include "cli.h"

namespace {

std::string stem_of(const std::string &name) { return name.substr(0, name.find_last_of('.')); }

}  // namespace

bool check_duplicates(const folder_settings &s) {
  std::map<std::string, std::string> guids, urls;  // the value, and the first file that has it
  bool ok = true;
  const int n = feed_episode_count();
  for (int i = 0; i < n; ++i) {
    const char *f = feed_episode_field(i, "file");
    const std::string file = f ? f : "";
    struct check {
      std::map<std::string, std::string> &seen;
      const char *what, *member;
    };
    for (const check &c : {check{guids, "GUID", "guid"}, check{urls, "enclosure URL", "url"}}) {
      const char *v = feed_episode_field(i, c.member);
      if (!v || !*v) continue;
      const auto [at, fresh] = c.seen.emplace(v, file);
      if (fresh) continue;
      ok = false;
      // Two media files of one stem read one sidecar: only a rename parts them.
      const bool shared = stem_of(base_name(at->second)) == stem_of(base_name(file));
      std::fprintf(stderr, "podcastfeed: %s and %s have the same %s %s: %s; nothing written\n",
                   shown_path(s, at->second).c_str(), shown_path(s, file).c_str(), c.what, v,
                   shared ? "they share one sidecar, so rename one of them and give it a sidecar of its own"
                          : (std::string("give one of them its own \"") + c.member + "\" in its sidecar").c_str());
    }
  }
  return ok;
}
