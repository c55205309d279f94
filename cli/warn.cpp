// The command's warnings, each printed once per run.
#include "warn.h"

#include <cstdio>
#include <set>

namespace {

std::set<std::string> &said() {
  static std::set<std::string> texts;
  return texts;
}

}  // namespace

void warn(const std::string &text) {
  if (!said().insert(text).second) return;
  std::fprintf(stderr, "podcastfeed: warning: %s\n", text.c_str());
}

std::size_t warning_count() { return said().size(); }
