// Public URLs and GUIDs of the episode records.
#pragma once

struct pf_episode;

// Fills the record's url and guid from the overrides, the URL settings and
// its file path.
void ep_derive_urls(pf_episode *ep) noexcept;

// Sets the base URL, the local root and the GUID prefix that a directory
// scan derives. 0, or -1 when memory runs out.
int urls_set_derived(const char *base, const char *local_root, const char *guid_prefix) noexcept;

// Forgets the overrides and the URL settings, giving their texts back.
void urls_state_reset() noexcept;
