// The channel settings, for the units that read them.
#pragma once

// Value of the first channel entry whose key equals `key`, or null.
const char *channel_value(const char *key) noexcept;

// Empties the channel table.
void channel_state_reset() noexcept;
