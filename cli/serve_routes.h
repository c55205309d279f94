// What the server answers: the feed, the page, and the files the feed names,
// each looked up by its exact path. Nothing else of the folder is reachable.
#pragma once

#include <map>
#include <string>
#include <string_view>

// A file the feed names, and the type it is served as.
struct served_file {
  std::string file;  // the path the library scanned it at
  std::string mime;
};

struct route_table {
  std::map<std::string, served_file> files;  // by the decoded path of its URL
};

// The percent-decoded form of a request or URL path; false when an escape
// is malformed or a byte is NUL or another control character.
bool decode_path(std::string_view raw, std::string &out);

// The decoded path of an absolute URL ("/a/b.mp3" of "http://h:1/a/b.mp3?x");
// false when it is not an absolute URL with a path that decodes.
bool url_path(const std::string &url, std::string &path);

// The table of the loaded feed: each episode's enclosure URL to its file,
// and each artwork URL (the channel's, an episode's image) that lies under
// the folder's public URL `folder_url` to the file below `real_dir` it
// names, when that is a regular file inside the folder.
route_table build_routes(const std::string &folder_url, const std::string &real_dir);

// The file of a raw request path, or nullptr.
const served_file *find_route(const route_table &t, std::string_view raw_path);
