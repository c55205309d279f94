// Probe internals: the probe with a status at hand or of bytes in memory, and
// the ISO base media helpers that the tests reach directly.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "media_ext.h"

class file_reader;

// media_probe with the file's status already at hand (`known`, as stat(2)
// gave it for `path` a moment ago), so that a caller that has just read it
// saves the second query; null queries it as media_probe does.
const char *media_probe_known(const char *path, const struct stat *known) noexcept;

// media_probe_known of each of n files with their statuses, in order, each
// result handed to done(k, result, ctx) before the next probe; with jobs > 1
// the files the probe memo does not answer are read ahead on that many
// threads. status(k, st) gives file k's status; it is called from those
// threads too. Results, messages and the memo are those of n probes in turn.
void media_probe_batch(const char *const *paths, void (*status)(int k, struct stat &st), int n, int jobs,
                       void (*done)(int k, const char *result, void *ctx), void *ctx) noexcept;

// media_probe of n bytes in memory, as if they were a file named `name`:
// the same readers, results and messages. For the fuzz targets.
const char *media_probe_bytes(const char *name, const unsigned char *data, std::size_t n) noexcept;

// Reads 4 bytes at the position as a big-endian value; 1, or 0 (out untouched)
// when fewer could be read.
int rd_u32(file_reader &f, std::uint32_t *out);
// Reads the box header at `start` of a parent ending at `parent_end`
// (exclusive). 1: no further box; 0: a box ending within the parent; -1: an
// unusable header (64-bit size unreadable or below 16, or past the parent).
int pf_box_header(file_reader &f, std::int64_t start, std::int64_t parent_end, std::uint32_t *size32,
                  std::uint32_t *type, std::int64_t *box_end);
// Equal ignoring ASCII case over at most eight characters.
int hex4_eq(const char *a, const char *b);
