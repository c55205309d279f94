// Whole-file reads and writes of the command. Two read policies: a file the
// user names on the command line may be a FIFO or another stream (--config
// <(...)), and is read until its writer closes it; a file inside the scanned
// folder (podcast.json, the published feed) must be a regular file, and is
// opened so that a FIFO in its place can never stall the command.
#pragma once

#include <cstddef>
#include <string>

// How a whole-file read ended; `error` is the errno of a failed open or read.
struct read_result {
  enum status_kind { ok, open_failed, not_regular, too_big, read_failed } status = ok;
  int error = 0;
};

// Reads a file named on the command line, whatever kind it is: a FIFO or a
// pipe is read until its writer closes it.
read_result read_stream(const std::string &path, std::string &out);

// Reads a regular file of at most `max` bytes, opened without blocking; a
// FIFO, device or directory is refused unread (not_regular).
read_result read_regular(const std::string &path, std::string &out, std::size_t max = static_cast<std::size_t>(-1));
