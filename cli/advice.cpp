// Advice for publishers: what validate has always said passes the 21 rules
// but podcast apps and directories reject or mishandle, taken from the
// directory checks, which find it.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "checks.h"
#include "utf8.h"

std::vector<std::string> feed_advice(const scan_options &o) {
  // The checks validate has always printed as advice; --strict prints every one.
  static const char *const ADVICE[] = {"show-default",      "artwork-missing", "artwork-format",     "resource-fork",
                                       "date-missing",      "date-from-mtime", "episode-unmeasured", "url-not-absolute",
                                       "url-encoded-slash", "title-long",      "text-encoding",      "duplicate-guid",
                                       "duplicate-url",     "url-bad-char"};
  std::vector<std::string> out;
  for (const finding &f : directory_checks(o))
    if (std::any_of(std::begin(ADVICE), std::end(ADVICE), [&](const char *id) { return f.id == id; }))
      out.push_back(f.subject + ": " + std::string(f.what()));
  return out;
}

bool clean_text(std::string_view text) { return xml_chars_ok(text.data(), text.size()); }

std::size_t char_count(const std::string &text) { return utf8_char_count(text.data(), text.size()); }
