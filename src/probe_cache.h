// Probe results kept between probes of an unchanged file: an in-process memo
// that media_probe consults, and the scan's cache file that fills it.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

// The largest result text the memo keeps.
constexpr std::size_t PF_MEMO_RESULT_CAP = 512;

// The memo's result for `path` when the file's identity (device, inode,
// size, modification and status-change times to the nanosecond) is the one
// `st` gives: copied into out (room for cap bytes) and true. A hit becomes
// the most recently used entry.
bool probe_memo_find(const char *path, const struct stat &st, char *out, std::size_t cap) noexcept;
// Whether probe_memo_find would answer for the file now, changing nothing
// but what a change of options clears.
bool probe_memo_peek(const char *path, const struct stat &st) noexcept;

// Keeps a successful result for `path` as probed at the identity `st`. A file
// whose content or status changed less than two seconds before the probe is
// not kept: a coarse clock could hide a rewrite of the same size in that time. The least recently
// used entry makes room; without memory nothing is kept.
void probe_memo_keep(const char *path, const struct stat &st, const char *result) noexcept;

// Empties the memo.
void probe_memo_reset() noexcept;

// Seconds added to the clock that dates each probe: 0 but in tests, which
// move the probe later instead of waiting for their new files to settle.
extern std::int64_t pf_probe_clock_shift_s;

// Number of probes that ran a reader since the process started (the memo's
// hits do not count): for tests and benchmarks.
extern std::uint64_t pf_probe_reads;

// Fills the memo from the cache file `path`. A file that is missing, not a
// regular file, of another version or not wholly valid is ignored. Returns
// a token of what was loaded (0 when nothing was), for probe_cache_save.
std::uint64_t probe_cache_load(const char *path) noexcept;

// The load in two steps. probe_cache_read reads and checks the cache file
// whole and touches nothing else, so a scan may run it on a thread while it
// walks the folder; null when the file is to be ignored. probe_cache_take
// then fills the memo from it, as probe_cache_load does, and frees it (null
// loads nothing). probe_cache_free frees a read that is not taken.
struct probe_cache_staged;
probe_cache_staged *probe_cache_read(const char *path) noexcept;
std::uint64_t probe_cache_take(probe_cache_staged *staged) noexcept;
void probe_cache_free(probe_cache_staged *staged) noexcept;
// Maps the memo's pages that taking `staged` will fill, where each first
// write would fault, changing nothing in them: for the thread that read it,
// while the memo is not in use.
void probe_cache_prefault(const probe_cache_staged *staged) noexcept;

// Writes the memo's entries for `files` (n paths, in this order) to the
// cache file `path`, through the atomic replace, unless they are exactly the
// entries that the load `loaded` gave and nothing in the memo changed since.
// Failures are silent: the cache is an aid only.
void probe_cache_save(const char *path, const char *const *files, std::size_t n, std::uint64_t loaded) noexcept;
