// Sizes as people read them.
#include <cstdio>

#include "cli.h"

// Steps by 1000, not 1024: 999 gives "999 bytes", 1500 gives "1.5 kB" and 250000 gives "250 kB",
// the decimal being dropped from 100 up.
std::string human_size(std::int64_t bytes) {
  static const char *UNITS[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
  double v = static_cast<double>(bytes);
  int u = 0;
  // The bound on u keeps the index inside the seven units.
  while (v >= 1000 && u < 6) {
    v /= 1000;
    ++u;
  }
  char buf[32];
  if (u == 0) std::snprintf(buf, sizeof buf, "%lld bytes", static_cast<long long>(bytes));
  else std::snprintf(buf, sizeof buf, v < 100 ? "%.1f %s" : "%.0f %s", v, UNITS[u]);
  return buf;
}
