// Advice for publishers: what passes the 21 rules but podcast apps and
// directories reject or mishandle. It reads the feed state through the
// public functions and never changes it.
#include <podcastfeed.h>
#include <strings.h>
#include <yyjson.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "cli.h"
#include "json.h"
#include "public_url.h"
#include "utf8.h"

namespace {

constexpr std::size_t TITLE_MAX_CHARS = 255;  // what directories show and accept

std::string field(int i, const char *name) {
  const char *v = feed_episode_field(i, name);
  return v ? v : "";
}

bool starts_with_ci(const std::string &s, const char *prefix) {
  const std::size_t n = std::strlen(prefix);
  return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

bool is_web_url(const std::string &url) { return starts_with_ci(url, "http://") || starts_with_ci(url, "https://"); }

// The path of a URL without its query or fragment ends in .jpg or .png.
bool is_jpeg_or_png(const std::string &url) {
  const std::string path = url.substr(0, url.find_first_of("?#"));
  const auto ends = [&](const char *ext) {
    const std::size_t n = std::strlen(ext);
    return path.size() >= n && strcasecmp(path.c_str() + path.size() - n, ext) == 0;
  };
  return ends(".jpg") || ends(".jpeg") || ends(".png");
}

// A raw '"', '<', '>', tab, carriage return or line feed in a URL: the feed
// carries it escaped, but readers take the URL to end there, or fold the
// white space, and ask for another one. Said with the percent-encodings.
void raw_char_advice(const std::string &who, const char *what, const std::string &url, std::vector<std::string> &out) {
  struct raw {
    char c;
    const char *name, *code;
  };
  const raw chars[] = {{'"', "'\"'", "%22"},
                       {'<', "'<'", "%3C"},
                       {'>', "'>'", "%3E"},
                       {'\t', "a tab", "%09"},
                       {'\r', "a carriage return", "%0D"},
                       {'\n', "a line feed", "%0A"}};
  std::vector<const raw *> found;
  for (const raw &r : chars)
    if (url.find(r.c) != std::string::npos) found.push_back(&r);
  if (found.empty()) return;
  std::string names, codes;
  for (std::size_t i = 0; i < found.size(); ++i) {
    names += (i == 0 ? "" : i + 1 == found.size() ? " and " : ", ") + std::string(found[i]->name);
    codes += (i == 0 ? "" : ", ") + std::string(found[i]->code);
  }
  out.push_back(who + ": " + what + " holds " + names + ", which feed readers take for its end or drop; write " +
                (found.size() == 1 ? "it as " : "them as ") + codes);
}

void artwork_advice(const std::string &who, const std::string &url, std::vector<std::string> &out) {
  if (url.empty()) return;
  raw_char_advice(who, "artwork URL", url, out);
  if (!is_web_url(url)) out.push_back(who + ": artwork URL is not an absolute http(s) URL: " + url);
  else if (!is_jpeg_or_png(url)) out.push_back(who + ": artwork is not a .jpg or .png image: " + url);
}

// The channel's settings, from the library's JSON of them.
std::map<std::string, std::string> channel_values() {
  std::map<std::string, std::string> out;
  const doc_ptr doc = parse_json(feed_channel_json());
  yyjson_val *key;
  yyjson_obj_iter it = yyjson_obj_iter_with(root_of(doc));
  while ((key = yyjson_obj_iter_next(&it))) {
    yyjson_val *v = yyjson_obj_iter_get_val(key);
    if (yyjson_is_str(v)) out.emplace(yyjson_get_str(key), yyjson_get_str(v));
  }
  return out;
}

// The show texts the scan sets when the folder says nothing: directories
// list such a show under someone else's name, or not at all. The invented
// texts (description, author) are named wherever they came from, podcast.json
// included, where init writes them to be edited; the category only when the
// scan chose it, since "Music" in podcast.json is a real category chosen. The
// library's placeholder artwork is named too.
void show_advice(const folder_result &folder, std::vector<std::string> &out) {
  const std::map<std::string, std::string> channel = channel_values();
  struct default_text {
    const char *key, *audio, *video;
    bool invented;
  };
  const default_text defaults[] = {{"description", "Personal audio playlist", "Personal video playlist", true},
                                   {"author", "My Music", "My Music", true},
                                   {"category", "Music", "TV & Film", false}};
  for (const default_text &d : defaults) {
    const auto at = channel.find(d.key);
    const std::string v = at == channel.end() ? "" : at->second;
    if (!v.empty() && v != d.audio && v != d.video) continue;
    const std::string shown = v.empty() ? d.audio : v;
    if (folder.show_keys.count(d.key) && !d.invented) continue;
    if (folder.show_keys.count(d.key))
      out.push_back(std::string("channel: ") + d.key + " in podcast.json is still the scan's default \"" + shown +
                    "\"; write the show's own there");
    else
      out.push_back(std::string("channel: ") + d.key + " is the scan's default \"" + shown + "\"; set \"" + d.key +
                    "\" in podcast.json");
  }
  const auto art = channel.find("artwork");
  const std::string artwork = art == channel.end() ? "" : art->second;
  if (url_host(artwork) == PLACEHOLDER_HOST)
    out.push_back("channel: artwork is the library's placeholder " + artwork +
                  ", which no app can show; set \"artwork\" in podcast.json to the show's image");
  else artwork_advice("channel", artwork, out);
}

}  // namespace

std::vector<std::string> feed_advice(const folder_result &folder) {
  std::vector<std::string> out;
  show_advice(folder, out);
  std::map<std::string, int> guids, urls;
  const int n = feed_episode_count();
  for (int i = 0; i < n; ++i) {
    const std::string file = field(i, "file"), name = base_name(file);
    const std::string who = "episode " + std::to_string(i + 1) + " (" + name + ")";
    const long long size = std::strtoll(field(i, "size").c_str(), nullptr, 10);
    const std::string url = field(i, "url"), guid = field(i, "guid"), title = field(i, "title");
    if (name.rfind("._", 0) == 0) out.push_back(who + ": a macOS resource fork (._ file), not media");
    if (field(i, "pubDate").empty()) out.push_back(who + ": no publication date; apps sort it last or hide it");
    else if (!folder.dated.count(file))
      out.push_back(who +
                    ": its date is the file's modification time, which a copy changes; give its sidecar a "
                    "\"pubDate\"");
    if (size == 0) out.push_back(who + ": enclosure length is 0");
    if (size > 0 && field(i, "codec").empty())
      out.push_back(who + ": the probe found no audio or video in its " + std::to_string(size) + " bytes");
    else if (size > 0 && field(i, "duration_s") == "0")
      out.push_back(who + ": duration 0:00 for a file of " + std::to_string(size) + " bytes");
    if (!is_web_url(url)) out.push_back(who + ": enclosure URL is not an absolute http(s) URL: " + url);
    raw_char_advice(who, "enclosure URL", url, out);
    if (url.find("%2F") != std::string::npos || url.find("%2f") != std::string::npos)
      out.push_back(who +
                    ": enclosure URL holds %2F (an encoded '/'); web servers such as Apache refuse it by default");
    artwork_advice(who, field(i, "image"), out);
    if (char_count(title) > TITLE_MAX_CHARS)
      out.push_back(who + ": title of " + std::to_string(char_count(title)) + " characters; directories cut at 255");
    for (const char *f : {"title", "author", "file", "image", "url", "guid"})
      if (!clean_text(field(i, f)))
        out.push_back(who + ": " + f + " holds bytes that are not UTF-8 or characters XML forbids (written as U+FFFD)");
    if (!guid.empty()) {
      auto [it, fresh] = guids.emplace(guid, i + 1);
      if (!fresh) out.push_back(who + ": same GUID as episode " + std::to_string(it->second));
    }
    if (!url.empty()) {
      auto [it, fresh] = urls.emplace(url, i + 1);
      if (!fresh) out.push_back(who + ": same enclosure URL as episode " + std::to_string(it->second));
    }
  }
  return out;
}

bool clean_text(const std::string &text) { return xml_chars_ok(text.data(), text.size()); }

std::size_t char_count(const std::string &text) { return utf8_char_count(text.data(), text.size()); }
