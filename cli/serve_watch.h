// serve's watch of the folder: until SIGINT or SIGTERM, a change to the
// folder (a file made, written, moved or removed) is answered once the
// folder has been still for a while, so that a file being copied in is
// taken whole.
#pragma once

#include <csignal>
#include <functional>
#include <string>

// Blocks until one of the signals in `stop` (blocked by the caller) comes.
// Meanwhile each burst of changes in `dir` calls `changed` once no change
// has come for `still_ms` milliseconds. Without inotify it only waits.
void watch_until_stopped(const std::string &dir, long long still_ms, const sigset_t &stop,
                         const std::function<void()> &changed);
