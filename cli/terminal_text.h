// Text from outside the command (file names, tags, sidecars, a published
// feed) as the command prints it: a control byte there, ESC above all, is
// one a terminal would take as a command, so each is shown as '?'.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// `s` with each control character (C0, line ends and tabs too, DEL, and C1
// in UTF-8) as '?': a text printed within a line of the command's own.
std::string printable(std::string_view s);

// Has standard error written through a stream that shows each control
// character but line ends and tabs as '?', so that every message naming a
// file is safe on a terminal. The stream beneath it is kept in `terminal`.
void guard_standard_error();

// Standard error itself, for the escapes the command writes on purpose (the
// progress line's).
extern std::FILE *terminal;
