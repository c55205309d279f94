// The library's options, set by name and value through feed_option_set.
#include "feed_options.h"

#include <cstring>

#include "internal.h"

// Holds each option as a global that starts at its default and is read directly elsewhere.
// feed_option_set looks the name and value up in OPTIONS and lets the matching row store the enum.
// The defaults stand in the initialisers, as the first value of each row and in
// options_state_reset, so a changed default must be edited in all three.
feed_profile pf_profile = feed_profile::plain;
media_mode pf_media = media_mode::strict;
view_mode pf_views = view_mode::wide;
generation_mode pf_generation = generation_mode::each;
status_mode pf_status = status_mode::each;

namespace {

struct option_value {
  const char *name;
  int value;
};

// One row per option: its name, its values in order (the first is the
// default), and where the chosen value goes.
struct option_row {
  const char *name;
  // Every row must fill both entries: a missing one would have a null name, which the strcmp in
  // feed_option_set would read.
  option_value values[2];
  void (*apply)(int value);
};

constexpr option_row OPTIONS[] = {
    {"profile",
     {{"plain", static_cast<int>(feed_profile::plain)}, {"podcast", static_cast<int>(feed_profile::podcast)}},
     [](int v) { pf_profile = static_cast<feed_profile>(v); }},
    {"media",
     {{"strict", static_cast<int>(media_mode::strict)}, {"tolerant", static_cast<int>(media_mode::tolerant)}},
     [](int v) { pf_media = static_cast<media_mode>(v); }},
    {"views",
     {{"wide", static_cast<int>(view_mode::wide)}, {"compact", static_cast<int>(view_mode::compact)}},
     [](int v) { pf_views = static_cast<view_mode>(v); }},
    {"generation",
     {{"each", static_cast<int>(generation_mode::each)}, {"shared", static_cast<int>(generation_mode::shared)}},
     [](int v) { pf_generation = static_cast<generation_mode>(v); }},
    {"status",
     {{"each", static_cast<int>(status_mode::each)}, {"kept", static_cast<int>(status_mode::kept)}},
     [](int v) { pf_status = static_cast<status_mode>(v); }},
};

}  // namespace

extern "C" int feed_option_set(const char *name, const char *value) noexcept {
  // Runs before the arguments are checked, so even a rejected call makes a shared document be
  // built again.
  feed_state_changed();
  if (!name || !value) {
    set_err("feed_option_set: NULL args");
    return -1;
  }
  for (const option_row &o : OPTIONS) {
    if (std::strcmp(o.name, name) != 0) continue;
    for (const option_value &v : o.values) {
      if (std::strcmp(v.name, value) != 0) continue;
      // For "media" and "tolerant", the second row's second value passes 1, stored as
      // media_mode::tolerant. Matching is case-sensitive.
      o.apply(v.value);
      clear_err();
      return 0;
    }
    set_err("feed_option_set: unknown value '%s' for '%s'", value, name);
    return -1;
  }
  set_err("feed_option_set: unknown option '%s'", name);
  return -1;
}

// Touches only the option globals; output_state_reset separately drops the shared document.
void options_state_reset() noexcept {
  pf_profile = feed_profile::plain;
  pf_media = media_mode::strict;
  pf_views = view_mode::wide;
  pf_generation = generation_mode::each;
  pf_status = status_mode::each;
}
