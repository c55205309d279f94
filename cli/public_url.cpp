// Where the show is published: the base URL checked and normalized, the local
// root it publishes, the folder's public URL, and what scan says or refuses
// about them before a feed is written.
#include "public_url.h"

#include <podcastfeed.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "checks.h"
#include "scan.h"
#include "warn.h"

namespace {

// Quoted by the messages that ask for a base URL, so that they all show the same form.
constexpr char URL_EXAMPLE[] = "such as https://media.example.org/show";

std::string lower(std::string s) {
  // tolower is defined only for unsigned char values and EOF, so a byte from 0x80 up, negative
  // where char is signed, has to be cast first.
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A host name or an IPv6 literal in brackets, then an optional ":PORT",
// whose digits go to `port`.
bool valid_authority(const std::string &a, std::string &port) {
  std::size_t host_end;
  if (!a.empty() && a[0] == '[') {
    host_end = a.find(']');
    // No closing bracket, or nothing between the brackets, counts as no host. What stands between
    // them is not checked further.
    if (host_end == std::string::npos || host_end == 1) return false;
    // Moves past the ']', so that host_end is one past the host in both branches and the port
    // check below can be shared.
    ++host_end;
  } else {
    // Without a ':' find gives npos, which min turns into the whole length: "host:8080" gives 4,
    // "host" gives 4 too.
    host_end = std::min(a.find(':'), a.size());
    if (host_end == 0) return false;
    for (std::size_t i = 0; i < host_end; ++i) {
      const auto c = static_cast<unsigned char>(a[i]);
      // Bytes from 0x80 up pass, so a host name written in UTF-8 is accepted as it stands.
      if (!std::isalnum(c) && c != '-' && c != '.' && c != '_' && c < 0x80) return false;
    }
  }
  port.clear();
  if (host_end == a.size()) return true;
  if (a[host_end] != ':') return false;
  port = a.substr(host_end + 1);
  // Only the characters are checked here. An empty port after the ':' passes, and the range is
  // left to port_too_high.
  return port.find_first_not_of("0123456789") == std::string::npos;
}

// Whether a port's digits say more than 65535.
bool port_too_high(const std::string &port) {
  // Leading zeros are skipped before digits are counted, so "00080" is 80 and not a number too
  // long. A port that is empty or all zeros gives npos and is not too high.
  const std::size_t digits = port.find_first_not_of('0');
  // The length is tested first: stol sees at most five digits, so it can neither overflow nor
  // throw, however long the port is.
  return digits != std::string::npos && (port.size() - digits > 5 || std::stol(port.substr(digits)) > 65535);
}

// Whether `s` holds a '%' that two hex digits do not follow.
bool stray_percent(const std::string &s) {
  for (std::size_t at = s.find('%'); at != std::string::npos; at = s.find('%', at + 1))
    if (at + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[at + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[at + 2])))
      return true;
  return false;
}

// The path with each run of '/' made one, and no trailing '/'.
std::string clean_path(const std::string &path) {
  // "//a///b/" becomes "/a/b", and "/" becomes empty. A base therefore never ends in '/', which
  // folder_url relies on when it puts a '/' before each segment.
  std::string out;
  for (char c : path)
    if (c != '/' || out.empty() || out.back() != '/') out += c;
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

// true when `dir` is `root` or lies below it; `rel` is then its path below it.
bool below(const std::string &dir, const std::string &root, std::string &rel) {
  if (dir == root) return rel.clear(), true;
  // The '/' at the end keeps a sibling out: "/srv/show2" is not below "/srv/show". The root "/"
  // already ends in one, and a second would match nothing.
  const std::string prefix = root == "/" ? "/" : root + "/";
  if (dir.compare(0, prefix.size(), prefix) != 0) return false;
  rel = dir.substr(prefix.size());
  return true;
}

// The folder's public URL: the base, then each segment of `rel` quoted.
std::string folder_url(const std::string &base, const std::string &rel) {
  std::string out = base;
  for (std::size_t at = 0; at < rel.size();) {
    const std::size_t slash = std::min(rel.find('/', at), rel.size());
    // Each segment is quoted alone, so the '/' between segments stays a separator. With base B,
    // "a/b" gives B/a/b, and an empty `rel` gives B unchanged.
    if (slash > at) out.append(1, '/').append(url_quote(rel.substr(at, slash - at)));
    at = slash + 1;
  }
  return out;
}

// The local root resolved, and the folder's path below it; false with the
// message when it cannot be resolved or does not hold the folder.
bool resolve_root(const scan_options &o, const std::string &text, const std::string &from, std::string &rel,
                  std::string &err) {
  // Links and ".." are resolved first because below() compares plain text. With a null second
  // argument realpath allocates the result, which is freed here once copied.
  char *real = realpath(text.c_str(), nullptr);
  if (!real) {
    err = from + " " + text + ": " + std::strerror(errno) + "; give the local folder that the base URL publishes";
    return false;
  }
  const std::string root = real;
  std::free(real);
  if (below(o.folder.real_dir, root, rel)) return true;
  err = o.dir + " is not inside the local root " + text + " (" + from +
        "); give the local folder that the base URL publishes, which holds the scanned folder";
  return false;
}

}  // namespace

// Checks run from the general to the particular, and the first that fails sets `why` and returns
// false. `out` is written only when all have passed, so a caller's value survives a refusal.
bool normalize_base_url(const std::string &in, std::string &out, std::string &why) {
  const std::size_t sep = in.find("://");
  const std::string scheme = sep == std::string::npos ? "" : lower(in.substr(0, sep));
  if (scheme != "http" && scheme != "https")
    return why = std::string("not an absolute http(s) URL with a host (") + URL_EXAMPLE + ")", false;
  for (const char c : in)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
      return why = "holds a space or a control character; write a space as %20", false;
  if (in.find_first_of("?#") != std::string::npos)
    return why = "holds a query or a fragment ('?' or '#'), which no file name can follow", false;
  // With '?' and '#' already refused, only a '/' can end the authority. Without one, path_at is
  // the length of `in` and the path is empty.
  const std::size_t host_at = sep + 3, path_at = std::min(in.find('/', host_at), in.size());
  const std::string authority = in.substr(host_at, path_at - host_at);
  // This comes before valid_authority, which would take the text after the first ':' of
  // "user:pw@host" for a bad port and report a missing host name instead.
  if (authority.find('@') != std::string::npos)
    return why = "holds a user name or password, which a public feed shows to everyone", false;
  std::string port;
  if (!valid_authority(authority, port)) return why = std::string("has no host name (") + URL_EXAMPLE + ")", false;
  if (port_too_high(port)) return why = "has a port above 65535", false;
  if (stray_percent(in)) return why = "holds a '%' that two hex digits do not follow; write '%' as %25", false;
  // Scheme and host are lower-cased since case means nothing in them; the path keeps its case, as
  // a server may tell "/Show" from "/show". A port is kept as written.
  out = scheme + "://" + lower(authority) + clean_path(in.substr(path_at));
  return true;
}

// Unlike normalize_base_url this refuses nothing: it takes any text, such as a URL out of a
// sidecar, and gives an empty host when it finds none.
std::string url_host(const std::string &url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string::npos) return "";
  const std::size_t at = sep + 3, end = std::min(url.find_first_of("/?#", at), url.size());
  std::string host = url.substr(at, end - at);
  // The last '@' ends the user part, so one inside a password does not cut the host short.
  if (const std::size_t user = host.rfind('@'); user != std::string::npos) host.erase(0, user + 1);
  // A bracketed host is cut at its ']' before the ':' rule below, which would split an IPv6
  // literal. If the ']' is missing, npos + 1 is 0 and the host is empty.
  if (!host.empty() && host[0] == '[') return lower(host.substr(0, host.find(']') + 1));
  host = lower(host.substr(0, host.find(':')));
  while (!host.empty() && host.back() == '.') host.pop_back();
  // Trailing dots are gone by now, so "example.org." compares equal to "example.org".
  return host;
}

// Expects a host as url_host returns it, in lower case. The leading dot makes "media.example.org"
// match while "myexample.org" does not; substr(1) matches the bare domain.
bool is_example_host(const std::string &host) {
  const std::string_view h = host;
  for (const std::string_view domain : {".example.com", ".example.org", ".example.net"})
    if (h == domain.substr(1) || (h.size() >= domain.size() && h.substr(h.size() - domain.size()) == domain))
      return true;
  return false;
}

// Remembers the last host, so a run of URLs on one host is parsed by url_host once. The reference
// returned is to that member, and a later call with another host changes what it refers to.
const std::string &host_reader::host_of(std::string_view url) {
  std::string_view raw;
  if (const std::size_t sep = url.find("://"); sep != std::string_view::npos) {
    raw = url.substr(sep + 3);
    // The end is found at the same characters as in url_host, so equal raw text is sure to mean an
    // equal host.
    std::size_t end = 0;
    while (end < raw.size() && raw[end] != '/' && raw[end] != '?' && raw[end] != '#') ++end;
    raw = raw.substr(0, end);
  }
  // known_ forces the first call through, even when that URL has no "://" and its raw text is
  // empty.
  if (!known_ || raw != raw_) {
    raw_ = raw;
    host_ = url_host(std::string(url));
    known_ = true;
  }
  return host_;
}

// The first source that has a base URL wins: the option, then the config file, then the show file.
// Fills o.url, which the functions below read, so it has to run before them.
bool resolve_public_url(scan_options &o, const show_file &show, const config_urls &cfg, std::string &err) {
  public_url &u = o.url;
  u.show_file = show.path;
  std::string text, shown;  // the base URL as given, and how a message names it
  bool with_root = true;    // a base URL from podcast.json is the folder's own
  if (o.have_base) {
    text = o.base_url, u.from = "--base-url", shown = "--base-url " + text;
  } else if (cfg.has_base) {
    // An empty base_url in the config file still counts as given and is refused below, while an
    // empty one in the show file is passed over and marked as unfilled.
    text = cfg.base, u.from = o.config + ": member \"base_url\"", shown = u.from + " (" + text + ")";
  } else if (show.has_base && !show.base_url.empty()) {
    text = show.base_url, u.from = show.path + ": member \"base_url\"", shown = u.from + " (" + text + ")";
    // Such a base already names the folder itself, so the path below a local root must not be
    // appended to it.
    with_root = false;
  } else {
    u.unfilled = show.has_base;
  }
  // u.from is set exactly when a source was chosen, so it is tested in place of the text, which
  // may be empty and must then be refused.
  if (!u.from.empty()) {
    std::string why;
    if (!normalize_base_url(text, u.base, why)) return err = shown + ": " + why, false;
  }
  const bool root_given = o.have_root || cfg.has_root;
  const std::string root = o.have_root ? o.local_root : cfg.root;
  const std::string root_from = o.have_root ? "--local-root" : o.config + ": member \"local_root\"";
  std::string rel;
  if (root_given && !u.base.empty() && with_root) {
    // With the root "/srv/shows" and the folder "/srv/shows/news", `rel` becomes "news" and is
    // later appended to the base.
    if (!resolve_root(o, root, root_from, rel, err)) return false;
  } else if (root_given && !u.base.empty()) {
    u.unused_root = root_from;
  }
  // `rel` is still empty unless a root was resolved, and then the folder's URL is the base itself.
  u.folder = u.base.empty() ? PLACEHOLDER_BASE : folder_url(u.base, rel);
  return true;
}

bool require_public_url(const scan_options &o) {
  if (!o.url.base.empty()) return true;
  if (o.url.unfilled)
    std::fprintf(stderr,
                 "podcastfeed: %s: member \"base_url\" is empty: fill in the public URL under which the folder is "
                 "served (%s), or give --base-url URL; nothing written\n",
                 o.url.show_file.c_str(), URL_EXAMPLE);
  else
    std::fprintf(stderr,
                 "podcastfeed: no public URL for the feed: give --base-url URL, or set \"base_url\" in %s (or in the "
                 "--config file); nothing written\n",
                 o.url.show_file.c_str());
  return false;
}

void url_warnings(const scan_options &o) {
  const public_url &u = o.url;
  // A missing base and an example domain exclude each other; the unused root is tested apart, as
  // it can come with the latter.
  if (u.base.empty())
    warn(std::string("no public URL: the enclosure URLs and GUIDs use the placeholder ") + PLACEHOLDER_BASE + "; " +
         (u.unfilled ? "fill in \"base_url\" in " + u.show_file + " or give --base-url URL"
                     : "give --base-url URL or set \"base_url\" in " + u.show_file) +
         " before the feed is written");
  else if (is_example_host(url_host(u.base)))
    warn("the base URL " + u.base + " (from " + u.from +
         ") is on a reserved example domain, which no podcast app can reach");
  if (!u.unused_root.empty())
    warn(u.unused_root + " is not used: the base URL comes from " + u.from + ", the folder's own public URL");
}

namespace {

// What in the loaded feed carries the library's placeholder host, each with its fix.
std::vector<std::string> placeholder_findings(const scan_options &o) {
  std::vector<std::string> out;
  if (o.url.base.empty()) return out;  // the missing URL is said on its own
  // Returns with this one finding, so that the artwork and episodes are not looked at until the
  // base itself is put right.
  if (url_host(o.url.base) == PLACEHOLDER_HOST) {
    out.push_back("the base URL " + o.url.base + " (from " + o.url.from +
                  ") is the library's placeholder host: give the public URL under which the folder is served");
    return out;
  }
  // Reads the channel and the episodes from the library's current feed, so a feed has to be loaded
  // before this is called.
  const doc_ptr channel = parse_json(feed_channel_json());
  const std::string art = json_str(root_of(channel), "artwork");
  if (url_host(art) == PLACEHOLDER_HOST)
    out.push_back("the channel artwork is the library's placeholder " + art + ": set \"artwork\" in " +
                  o.url.show_file + " to the show's image");
  std::size_t found = 0;
  std::string first;
  host_reader image_hosts, url_hosts;  // one for each member, whose URLs each share a host
  const int n = feed_episode_count();
  const std::vector<episode_fields> *fetched = fetched_fields(o);
  for (int i = 0; i < n; ++i) {
    for (const auto &[field, kept] :
         {std::pair{"image", &episode_fields::image}, std::pair{"url", &episode_fields::url}}) {
      const char *v = episode_value(fetched, i, field, kept);
      host_reader &hosts = field[0] == 'i' ? image_hosts : url_hosts;
      // The null test has to come first, since a string_view cannot be made from a null pointer.
      if (!v || hosts.host_of(v) != PLACEHOLDER_HOST) continue;
      if (found++ == 0)
        first = shown_path(o.folder, feed_episode_field(i, "file")) + " has its " + field + " " + v +
                " on the library's placeholder host: change its sidecar's \"" +
                (std::strcmp(field, "image") == 0 ? "thumbnail" : "url") + "\"";
    }
  }
  // Only the first URL is described, the rest are counted over both members: three hits give "(and
  // 2 more such URLs)".
  if (found > 1) first += " (and " + std::to_string(found - 1) + " more such URLs)";
  if (found > 0) out.push_back(first);
  return out;
}

}  // namespace

bool placeholders_allowed(const scan_options &o) {
  const std::vector<std::string> found = placeholder_findings(o);
  // Only a feed going to an output without --force is refused; otherwise the same findings become
  // warnings and the result is true. Every finding is printed before returning, so all can be
  // mended in one go.
  const bool refuse = !o.output.empty() && !o.force;
  for (const std::string &f : found) {
    if (refuse) std::fprintf(stderr, "podcastfeed: %s (--force writes it anyway); nothing written\n", f.c_str());
    else warn(f);
  }
  return !refuse || found.empty();
}
