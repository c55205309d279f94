// The channel's texts when one is not UTF-8 (the title the scan derives from
// a folder whose name is not): the library's JSON of the channel then holds
// none of them, so the title is taken back from the feed the library writes,
// where the writer has repaired it, and set again so repaired.
#include <podcastfeed.h>
#include <yyjson.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli.h"
#include "json.h"
#include "utf8.h"

namespace {

// Appends the UTF-8 form of code point `cp`.
void put_code_point(std::uint32_t cp, std::string &out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Character data of the writer's output decoded: XML's five entities and
// character references; anything else is kept as written.
std::string xml_decoded(const std::string &in) {
  static const struct {
    const char *name, *text;
  } entities[] = {{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}};
  std::string out;
  for (std::size_t i = 0; i < in.size();) {
    bool done = false;
    for (const auto &e : entities)
      if (in.compare(i, std::strlen(e.name), e.name) == 0) {
        out += e.text, i += std::strlen(e.name), done = true;
        break;
      }
    if (!done && in.compare(i, 2, "&#") == 0) {
      const bool hex = i + 2 < in.size() && in[i + 2] == 'x';
      char *end = nullptr;
      const unsigned long cp = std::strtoul(in.c_str() + i + (hex ? 3 : 2), &end, hex ? 16 : 10);
      if (end && *end == ';' && cp > 0 && cp <= 0x10FFFF) {
        put_code_point(static_cast<std::uint32_t>(cp), out);
        i = static_cast<std::size_t>(end - in.c_str()) + 1;
        done = true;
      }
    }
    if (!done) out += in[i++];
  }
  return out;
}

}  // namespace

bool utf8_valid(const std::string &text) { return utf8_repaired(text) == text; }

std::string utf8_repaired(const std::string &text) {
  std::string out;
  const auto *p = reinterpret_cast<const unsigned char *>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t bad = 1;
    const std::size_t n = utf8_char_len(p + i, text.size() - i, &bad);
    if (n > 0) out.append(text, i, n), i += n;
    else out += PF_REPLACEMENT, i += bad;
  }
  return out;
}

bool repair_channel_title() {
  if (yyjson_is_str(yyjson_obj_get(root_of(parse_json(feed_channel_json())), "title"))) return true;
  const std::string doc = feed_generate();
  const std::size_t channel = doc.find("<channel>");
  const std::size_t open = channel == std::string::npos ? channel : doc.find("<title>", channel);
  const std::size_t close = open == std::string::npos ? open : doc.find("</title>", open);
  if (close == std::string::npos) return true;  // nothing to take back: left as the library has it
  const std::size_t from = open + std::strlen("<title>");
  const std::string title = xml_decoded(doc.substr(from, close - from));
  if (!xml_chars_ok(title.data(), title.size())) return true;
  if (feed_channel_set("title", title.c_str()) == 0) return true;
  std::fprintf(stderr, "podcastfeed: %s\n", feed_last_error());
  return false;
}
