// The library's state as a whole.
#pragma once

// Returns the library to its state at load: channel, episodes, URL settings
// and overrides, rule results, generation buffer, probe memo and error text
// emptied, heap texts released, the fault hooks disarmed. For tests, and for
// the library's unloading; a host cannot reach it.
void state_reset() noexcept;
