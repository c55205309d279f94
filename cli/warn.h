// The command's warnings: each text said once per run, and counted, so that
// a member read in several steps does not push the real error out of sight.
#pragma once

#include <cstddef>
#include <string>

// "podcastfeed: warning: TEXT" on standard error, the first time this run
// gives TEXT; the same text again prints nothing.
void warn(const std::string &text);

// How many different warnings this run has printed.
std::size_t warning_count();
