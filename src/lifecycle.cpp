// The top floor: the library's state as a whole. Every unit that keeps state
// resets its own; this calls them all, for the tests and at unload.
#include "lifecycle.h"

#include "channel.h"
#include "episodes.h"
#include "feed_check.h"
#include "feed_output.h"
#include "file_io.h"
#include "frame.h"
#include "internal.h"
#include "feed_options.h"
#include "probe_cache.h"
#include "urls.h"

extern "C" const char *feed_last_error(void) noexcept { return s_err; }

void state_reset() noexcept {
  options_state_reset();
  channel_state_reset();
  episodes_state_reset();
  urls_state_reset();
  rules_state_reset();
  output_state_reset();
  probe_memo_reset();
  file_io_reset();
  frame_reset();
}

// A host that unloads the library gets its heap texts back.
__attribute__((destructor)) static void release_at_unload() { state_reset(); }
