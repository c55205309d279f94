// Filling the episode table directly, for tests of the internals.
#pragma once

#include "episodes.h"
#include "internal.h"

// Appends a zeroed record with the given file and title.
inline pf_episode &add_record(const char *file, const char *title = "") {
  pf_episode &ep = s_eps[s_ep_n++];
  ep_reset(&ep);
  copy_cut(ep.file, file);
  copy_cut(ep.title, title);
  return ep;
}
