// The feed's own URL and the show's podcast GUID, when podcast.json gives
// neither: the public URL of the -o file when it lies in the published
// folder, and the GUID that the podcast namespace derives from the feed URL.
#include <limits.h>
#include <podcastfeed.h>
#include <stdlib.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <string>

#include "cli.h"
#include "json.h"
#include "options.h"
#include "public_url.h"
#include "scan.h"

namespace {

// The podcast namespace's own UUID, under which a show's GUID is the
// version 5 UUID of its feed URL.
constexpr char PODCAST_NAMESPACE[] = "ead4c236-bf58-58c6-a2c6-a6b28d128cb6";

// The public URL of the -o file, or "" when it lies outside the folder that
// the public URL publishes (or its folder cannot be resolved).
std::string output_url(const scan_options &o) {
  if (o.output.empty() || o.url.folder.empty()) return "";
  const std::size_t slash = o.output.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : o.output.substr(0, slash);
  char real[PATH_MAX];
  if (!realpath(dir.c_str(), real)) return "";
  const std::string at = real, root = o.folder.real_dir;
  std::string below;  // the -o file's folder below the published one, each part quoted
  if (at != root) {
    if (at.compare(0, root.size() + 1, root + "/") != 0) return "";
    for (std::size_t from = root.size() + 1; from <= at.size();) {
      const std::size_t end = std::min(at.find('/', from), at.size());
      below += "/" + url_quote(at.substr(from, end - from));
      from = end + 1;
    }
  }
  return o.url.folder + below + "/" + url_quote(base_name(o.output));
}

// A channel key's value as the library holds it, or "".
std::string channel_value(const char *key) {
  const doc_ptr doc = parse_json(feed_channel_json());
  return json_str(root_of(doc), key);
}

}  // namespace

std::string podcast_guid_of(const std::string &feed_url) {
  std::string name = feed_url;
  for (const char *scheme : {"https://", "http://"})
    if (name.compare(0, std::char_traits<char>::length(scheme), scheme) == 0) {
      name.erase(0, std::char_traits<char>::length(scheme));
      break;
    }
  while (!name.empty() && name.back() == '/') name.pop_back();
  uuid_t ns, out;
  if (uuid_parse(PODCAST_NAMESPACE, ns) != 0) return "";
  uuid_generate_sha1(out, ns, name.data(), name.size());
  char text[37];
  uuid_unparse_lower(out, text);
  return text;
}

bool apply_feed_identity(const scan_options &o) {
  const bool has_url = o.found.show_keys.count("feed_url") != 0;
  std::string feed_url = has_url ? channel_value("feed_url") : output_url(o);
  if (!has_url && !feed_url.empty() && feed_channel_set("feed_url", feed_url.c_str()) != 0) return false;
  // The library's own default: the folder's URL and feed.xml. Without a
  // public URL there is no address to derive a lasting GUID from.
  if (feed_url.empty() && !o.url.folder.empty()) feed_url = o.url.folder + "/feed.xml";
  if (o.found.show_keys.count("podcast_guid") != 0 || feed_url.empty()) return true;
  const std::string guid = podcast_guid_of(feed_url);
  return guid.empty() || feed_channel_set("podcast_guid", guid.c_str()) == 0;
}
