// The library's options: what a host asks for beyond the default behaviour,
// through feed_option_set. Each option's first value is the default.
#pragma once

// Which feed layout the writer writes, and what the scan and the episode
// fields know: the default layout, or the podcast profile's richer one.
enum class feed_profile { plain, podcast };

extern feed_profile pf_profile;

inline bool podcast_profile() noexcept { return pf_profile == feed_profile::podcast; }

// How the media readers take what encoders and taggers leave in files: as
// the default readers always have, or tolerant of damage, stray tags and
// lost sync, reading the encoders' own headers where they can be checked.
enum class media_mode { strict, tolerant };

extern media_mode pf_media;

inline bool tolerant_media() noexcept { return pf_media == media_mode::tolerant; }

// How feed_episode_field keeps the texts it hands out: a copy at the field's
// full width per slot, or a copy sized to the text, moved when a longer one
// no longer fits.
enum class view_mode { wide, compact };

extern view_mode pf_views;

inline bool compact_views() noexcept { return pf_views == view_mode::compact; }

// Whether each generation builds the document anew, or one document is
// shared by the generations, checks and reports until the state changes.
enum class generation_mode { each, shared };

extern generation_mode pf_generation;

// Whether each generation looks up every episode's file, or takes the status
// a scan or an add read of it, kept with the record.
enum class status_mode { each, kept };

extern status_mode pf_status;

inline bool kept_status() noexcept { return pf_status == status_mode::kept; }

// Every option back to its default.
void options_state_reset() noexcept;
