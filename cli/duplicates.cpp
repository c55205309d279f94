// Items that would share a GUID or an enclosure URL: podcast apps take such
// items for one episode and lose the other, so such a feed is not written.
#include <podcastfeed.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "checks.h"
#include "cli.h"
#include "first_with.h"

namespace {

std::string stem_of(const std::string &name) { return name.substr(0, name.find_last_of('.')); }

}  // namespace

bool check_duplicates(const folder_settings &s, const std::vector<episode_fields> *fetched) {
  // The value, as the library's own text (which stays while nothing changes
  // the feed), and the first episode that has it.
  bool ok = true;
  const int n = feed_episode_count();
  // Values that rise from episode to episode come once each.
  const auto field = [fetched](const char *name, const char *episode_fields::*member) {
    return [=](std::size_t i) { return episode_value(fetched, static_cast<int>(i), name, member); };
  };
  if (rising(static_cast<std::size_t>(n), field("guid", &episode_fields::guid)) &&
      rising(static_cast<std::size_t>(n), field("url", &episode_fields::url)))
    return true;
  first_with guids(static_cast<std::size_t>(n)), urls(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    struct check {
      first_with &seen;
      const char *what, *member;
    };
    for (const check &c : {check{guids, "GUID", "guid"}, check{urls, "enclosure URL", "url"}}) {
      const char *v = feed_episode_field(i, c.member);
      if (!v || !*v) continue;
      const int number = c.seen.add(v, i + 1);
      if (number == 0) continue;
      ok = false;
      const std::string first = episode_field(number - 1, "file"), file = episode_field(i, "file");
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
