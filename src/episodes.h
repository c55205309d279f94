// Record operations that other units use: a fresh record, and a probe result read into one.
#pragma once

struct pf_episode;
struct pf_file_status;
struct stat;

// Empties a new record: every text empty, every number zero. The slot owns
// no texts when it is reset (a slot at or beyond the count never does).
void ep_reset(pf_episode *ep) noexcept;
// Reads a probe result into the record: duration, codec and bit rate, and
// with `with_mime` the MIME type too. false (the record untouched) when the
// result is no JSON object.
bool ep_take_probe(pf_episode *ep, const char *result, bool with_mime) noexcept;
// Keeps `st` as the status of the record's file.
void ep_keep_status(pf_episode *ep, const struct stat &st) noexcept;
// The members of `st` a record keeps, known.
pf_file_status ep_status_of(const struct stat &st) noexcept;
// A kept status as stat(2) gives it: the members it keeps, the rest zero.
struct stat ep_status_stat(const pf_file_status &s) noexcept;
