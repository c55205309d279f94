// The table of what the server answers, built from the feed's own URLs.
#include "serve_routes.h"

#include <podcastfeed.h>
#include <sys/stat.h>
#include <yyjson.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "json.h"
#include "public_url.h"

namespace {

// The image types artwork is served as, by lower-case extension.
std::string image_mime(const std::string &path) {
  // The dot may belong to a folder: "art.d/cover" gives the extension "d/cover", which matches no
  // type.
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos) return "";
  std::string ext = path.substr(dot + 1);
  for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "webp") return "image/webp";
  if (ext == "gif") return "image/gif";
  return "";
}

// A relative path made of plain names: none empty, none starting with '.'.
bool plain_relative(const std::string &rel) {
  // The bound includes rel.size(), so an empty path and a trailing '/' each meet an empty last
  // name and fail.
  std::size_t at = 0;
  while (at <= rel.size()) {
    const std::size_t slash = rel.find('/', at);
    const std::size_t end = slash == std::string::npos ? rel.size() : slash;
    if (end == at || rel[at] == '.') return false;
    at = end + 1;
  }
  return true;
}

// The artwork file an artwork URL names below the folder, when it is one.
void add_artwork(route_table &t, const std::string &url, const std::string &folder_url, const std::string &real_dir) {
  // With its slash, the prefix of ".../pod" does not match ".../podcast/a.png".
  const std::string prefix = folder_url + "/";
  if (url.compare(0, prefix.size(), prefix) != 0) return;
  std::string path, folder_path, rel;
  if (!url_path(url, path) || !url_path(prefix, folder_path) || !decode_path(url.substr(prefix.size()), rel)) return;
  // Tested after decoding, so "%2e%2e/a.png" is judged as "../a.png", and an escaped '?' or '#' in
  // a name refuses the artwork too.
  if (rel.find('?') != std::string::npos || rel.find('#') != std::string::npos || !plain_relative(rel)) return;
  const std::string mime = image_mime(rel);
  if (mime.empty()) return;
  // Symbolic links are resolved here, so the prefix test below sees where the file really is; it
  // needs `real_dir` to be resolved already. The buffer is realpath's own and is freed once
  // copied.
  char *real = realpath((real_dir + "/" + rel).c_str(), nullptr);
  if (!real) return;
  const std::string file = real;
  std::free(real);
  struct stat st = {};
  if (file.compare(0, real_dir.size() + 1, real_dir + "/") != 0 || stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return;
  // emplace keeps an entry already there, so artwork never replaces an episode's file at the same
  // path.
  t.files.emplace(path, served_file{file, mime});
}

}  // namespace

bool decode_path(std::string_view raw, std::string &out) {
  out.clear();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    int c = static_cast<unsigned char>(raw[i]);
    if (c == '%') {
      // Both digits must be present: "%4" fails, while "%41" gives 4 * 16 + 1 = 65, 'A'.
      if (i + 2 >= raw.size()) return false;
      const int hi = hex_digit(raw[i + 1]), lo = hex_digit(raw[i + 2]);
      if (hi < 0 || lo < 0) return false;
      c = hi * 16 + lo;
      i += 2;
    }
    // Checked on the decoded byte, so "%00" fails like a raw NUL. Bytes from 0x80 up pass, which
    // keeps UTF-8 names. After a failure `out` holds the part decoded so far.
    if (c < 0x20 || c == 0x7f) return false;
    out += static_cast<char>(c);
  }
  return true;
}

bool url_path(const std::string &url, std::string &path) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return false;
  const std::size_t slash = url.find('/', scheme + 3);
  if (slash == std::string::npos) return false;
  const std::size_t end = url.find_first_of("?#", slash);
  // The query is cut off before decoding, so an escaped "%3F" stays part of the path.
  return decode_path(std::string_view(url).substr(slash, end == std::string::npos ? end : end - slash), path);
}

route_table build_routes(const std::string &folder_url, const std::string &real_dir) {
  route_table t;
  const int n = feed_episode_count();
  for (int i = 0; i < n; ++i) {
    std::string path;
    const std::string url = episode_field(i, "url"), file = episode_field(i, "file");
    // An episode whose URL has no decodable path gets no route; of two with the same path, the
    // first stays.
    if (url_path(url, path)) t.files.emplace(path, served_file{file, episode_field(i, "mime")});
  }
  // A second pass, so that every enclosure is in the table before any artwork.
  for (int i = 0; i < n; ++i) add_artwork(t, episode_field(i, "image"), folder_url, real_dir);
  doc_ptr channel = parse_json(feed_channel_json());
  add_artwork(t, json_str(root_of(channel), "artwork"), folder_url, real_dir);
  return t;
}

// Decoding the request as the keys were decoded lets differently escaped spellings find the same
// file. The result points into `t` and lasts only as long as that entry does.
const served_file *find_route(const route_table &t, std::string_view raw_path) {
  std::string path;
  if (!decode_path(raw_path, path)) return nullptr;
  const auto it = t.files.find(path);
  return it == t.files.end() ? nullptr : &it->second;
}
