// What the commands that scan a folder share beyond their options: the
// summary line and safe publishing.
#pragma once

#include "options.h"

// The one-line summary of the loaded feed on standard error: episodes, total
// size, feed type, rules passed, hidden files left out.
void print_summary(const scan_options &o);

// Writes the feed to o.output, guarding the published one; an exit code.
int publish(const scan_options &o);
