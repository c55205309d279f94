// The library's options: what a host asks for beyond the default behaviour,
// through feed_option_set. Each option's first value is the default.
#pragma once

// Which feed layout the writer writes, and what the scan and the episode
// fields know: the default layout, or the podcast profile's richer one.
enum class feed_profile { plain, podcast };

extern feed_profile pf_profile;

inline bool podcast_profile() noexcept { return pf_profile == feed_profile::podcast; }

// Every option back to its default.
void options_state_reset() noexcept;
