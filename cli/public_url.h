// Where the show is published: the base URL, checked and normalized, the
// local folder it publishes, and the folder's own public URL made of them,
// from which every enclosure URL and default GUID follows.
#pragma once

#include <string>
#include <string_view>

// The host and base URL the library's scan falls back on when it is told
// none, and its artwork when no sidecar names a thumbnail: placeholders that
// no podcast app can reach.
constexpr char PLACEHOLDER_HOST[] = "podcasts.example.com";
constexpr char PLACEHOLDER_BASE[] = "https://podcasts.example.com";

// Where the show is published, resolved once per run.
struct public_url {
  std::string base;         // the normalized base URL; "" when none was given
  std::string from;         // where it came from, as messages name it
  std::string folder;       // the folder's public URL: the base, then its path below the local root
  bool unfilled = false;    // podcast.json holds the empty "base_url" that init writes
  std::string show_file;    // podcast.json's path, for the messages that name it
  std::string unused_root;  // a local root given with no base URL it goes with
};

// The URL checked and normalized: the scheme and host in lower case, no
// doubled '/' in the path and no trailing one. false, with the reason in
// `why`, when it is not an absolute http(s) URL with a host.
bool normalize_base_url(const std::string &in, std::string &out, std::string &why);

// The host of an absolute URL in lower case, without user, port or a
// trailing '.'; "" when there is none.
std::string url_host(const std::string &url);

// example.com, example.org, example.net and their subdomains: reserved for
// documentation and tests, reachable by no podcast app.
bool is_example_host(const std::string &host);

// url_host of many URLs, most of them on one host: the host is worked out
// again only when the URL's text between "://" and its path, query or
// fragment (all that url_host reads) differs from the last one's.
class host_reader {
 public:
  const std::string &host_of(std::string_view url);

 private:
  std::string raw_, host_;
  bool known_ = false;
};

// A file name as the library writes it into a URL: every byte but letters,
// digits and "-._~" percent-encoded. Inline, for the page's links too.
inline std::string url_quote(const std::string &text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) out += ch;
    else out += {'%', hex[c >> 4], hex[c & 15]};
  }
  return out;
}

// The value of a hex digit of a percent-encoding, or -1.
inline int hex_digit(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}
