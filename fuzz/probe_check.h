// The probe's oracles, shared by the targets that probe a file and bytes in
// memory: the result's keys, the last-error text, and models of the MP4
// family's box walk, of MP3 Layer III streams and of WAV written from the
// format rules.
#pragma once

#include <cstddef>
#include <string>

// The extension (without its dot) that the first byte of an input picks,
// and that extension's MIME type (null for one the probe does not know).
struct probe_row {
  const char *ext, *mime;
};
const probe_row &row_for(unsigned char first);

// Checks a probe result for `body` (n bytes) probed under the row's extension,
// with the media option strict or, when `tolerant`, tolerant.
void check_probe(const probe_row &r, const unsigned char *body, std::size_t n, const std::string &result,
                 bool tolerant = false);
