// The episode table's operations that other units use.
#pragma once

struct pf_episode;

// Empties a new record: every text empty, every number zero. The slot owns
// no texts when it is reset (a slot at or beyond the count never does).
void ep_reset(pf_episode *ep) noexcept;
// Reads a probe result into the record: duration, codec and bit rate, and
// with `with_mime` the MIME type too. false (the record untouched) when the
// result is no JSON object.
bool ep_take_probe(pf_episode *ep, const char *result, bool with_mime) noexcept;

// Empties the table, giving every record's texts back.
void ep_table_clear() noexcept;
// Makes the first n slots, filled in place, the table's episodes.
void ep_table_commit(int n) noexcept;

// Empties the table and the record texts' store.
void episodes_state_reset() noexcept;
