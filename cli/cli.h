// Shared pieces of the podcastfeed command. The command uses the library
// through its public header only, as any host does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Exit codes, as diff(1) and most tools use them.
constexpr int EXIT_OK = 0;
constexpr int EXIT_DIFFERENT = 1;  // a rule failed, a probe failed, a diff found changes
constexpr int EXIT_TROUBLE = 2;    // usage errors and library failures
constexpr int EXIT_REFUSED = 3;    // safe publishing kept the published feed

// "12.3 MB": decimal units, one decimal below 100.
std::string human_size(std::int64_t bytes);

// true when the text is well-formed UTF-8 that XML 1.0 allows throughout.
bool clean_text(const std::string &text);
// Number of characters (code points) of a UTF-8 text; bad bytes count one each.
std::size_t char_count(const std::string &text);

// What passes the 21 rules but podcast apps and directories reject or
// mishandle, one line per finding, read from the loaded feed state.
std::vector<std::string> feed_advice();
