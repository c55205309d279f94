// The show's page, made of the loaded channel and episodes.
#include "page.h"

#include <podcastfeed.h>
#include <yyjson.h>

#include <ctime>

#include "cli.h"
#include "json.h"
#include "serve_qr.h"

namespace {

// One pass over the input, so the ampersands it adds are not escaped again. Text that already
// holds entities is escaped once more (&amp; becomes &amp;amp;), so callers pass raw text and do
// this once, at the point of output. With `attr` false, quotes stay as they are, which holds
// between tags but not inside a quoted attribute.
std::string escaped(const std::string &s, bool attr) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += attr ? "&quot;" : "\""; break;
      case '\'': out += attr ? "&#39;" : "'"; break;
      default: out += c;
    }
  }
  return out;
}

// A URL the page may link to: http or https only, so that no other scheme
// (javascript:, data:) reaches an attribute.
bool web_url(const std::string &url) { return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0; }

// The feed URL under another scheme, as podcast apps register them.
std::string app_url(const std::string &scheme, const std::string &feed_url) {
  const std::size_t sep = feed_url.find("://");
  return scheme + "://" + (sep == std::string::npos ? feed_url : feed_url.substr(sep + 3));
}

// "4 May 2026" of an RFC 1123 date; the text itself when it does not parse.
std::string short_date(const std::string &rfc) {
  // The time is formatted in UTC, so the day shown does not depend on the time zone of the machine
  // that makes the page.
  std::time_t t = 0;
  if (!parse_date(rfc, t)) return rfc;
  std::tm tm = {};
  gmtime_r(&t, &tm);
  char buf[32];
  // %d pads to two digits, so "04 May 2026" is returned from its second character on. strftime
  // gives 0 when the buffer is too small, and the date's own text is then used.
  return std::strftime(buf, sizeof buf, "%d %b %Y", &tm) ? std::string(buf[0] == '0' ? buf + 1 : buf) : rfc;
}

// Put into the head as it stands. The colours are custom properties, so the dark scheme only
// replaces their values and the rules below need no second set.
constexpr char STYLE[] = R"(<style>
:root { color-scheme: light dark; --bg: #fff; --fg: #1d1d1f; --muted: #6e6e73; --line: #d2d2d7; }
@media (prefers-color-scheme: dark) { :root { --bg: #111; --fg: #f2f2f2; --muted: #a1a1a6; --line: #333; } }
body { margin: 0 auto; max-width: 42rem; padding: 1rem; background: var(--bg); color: var(--fg);
  font: 16px/1.5 system-ui, sans-serif; }
img { max-width: 100%; height: auto; border-radius: 0.5rem; }
header img { width: 12rem; }
.muted { color: var(--muted); }
.subscribe input { width: 100%; box-sizing: border-box; font: inherit; padding: 0.3rem; }
article { border-top: 1px solid var(--line); padding: 1rem 0; }
article img { width: 5rem; float: right; margin-left: 1rem; }
audio, video { width: 100%; margin-top: 0.5rem; }
.qr { width: 10rem; height: 10rem; }
</style>
)";

// Reads the channel from the library, so the feed must be loaded before. Empty members leave out
// their element, and artwork that is no web URL leaves out the image.
std::string header_html(const std::string &feed_url, const directory_links &links) {
  doc_ptr channel = parse_json(feed_channel_json());
  yyjson_val *c = root_of(channel);
  const std::string title = json_str(c, "title"), art = json_str(c, "artwork");
  std::string h = "<header>\n";
  if (web_url(art)) h += "<img src=\"" + html_attr(art) + "\" alt=\"" + html_attr(title) + "\">\n";
  h += "<h1>" + html_text(title) + "</h1>\n";
  if (const std::string a = json_str(c, "author"); !a.empty()) h += "<p class=\"muted\">" + html_text(a) + "</p>\n";
  if (const std::string d = json_str(c, "description"); !d.empty()) h += "<p>" + html_text(d) + "</p>\n";
  h += "<section class=\"subscribe\">\n<h2>Subscribe</h2>\n";
  h += "<p><label>Feed URL <input readonly value=\"" + html_attr(feed_url) + "\"></label></p>\n";
  h += "<p><a href=\"" + html_attr(feed_url) + "\">RSS</a> · <a href=\"" + html_attr(app_url("podcast", feed_url)) +
       "\">Open in a podcast app</a> · <a href=\"" + html_attr(app_url("pcast", feed_url)) + "\">pcast</a>";
  // Both links are empty by default, and an empty string fails web_url, so an unknown directory
  // gets no link and no separator.
  if (web_url(links.apple_podcasts)) h += " · <a href=\"" + html_attr(links.apple_podcasts) + "\">Apple Podcasts</a>";
  if (web_url(links.antennapod)) h += " · <a href=\"" + html_attr(links.antennapod) + "\">AntennaPod</a>";
  h += "</p>\n";
  // The SVG is markup and goes in unescaped; an empty result leaves the paragraph out.
  if (const std::string qr = qr_svg(feed_url); !qr.empty()) h += "<p>" + qr + "</p>\n";
  return h + "</section>\n</header>\n";
}

// `show_art` is the artwork show_page has already checked, or empty. An episode without a usable
// image takes it, and when that is empty too the article has no image.
std::string episode_html(int i, const std::string &show_art) {
  const std::string title = episode_field(i, "title"), url = episode_field(i, "url"), mime = episode_field(i, "mime");
  std::string image = episode_field(i, "image");
  if (!web_url(image)) image = show_art;
  std::string e = "<article>\n";
  if (web_url(image)) e += "<img src=\"" + html_attr(image) + "\" alt=\"\">\n";
  e += "<h3>" + html_text(title) + "</h3>\n<p class=\"muted\">" + html_text(short_date(episode_field(i, "pubDate")));
  if (const std::string d = episode_field(i, "duration"); !d.empty()) e += " · " + html_text(d);
  e += "</p>\n";
  if (const std::string d = episode_field(i, "description"); !d.empty()) e += "<p>" + html_text(d) + "</p>\n";
  // The show notes are HTML already, made by the command alone: cmark's safe
  // rendering (no raw HTML, no script links) or escaped plain text.
  if (const std::string n = episode_field(i, "notes"); !n.empty()) e += "<div class=\"notes\">\n" + n + "</div>\n";
  // The MIME type alone picks the player: video/mp4 gets a video element, and anything else, an
  // empty type included, gets audio.
  const char *tag = mime.rfind("video/", 0) == 0 ? "video" : "audio";
  // preload="none" keeps the browser from fetching media before a listener presses play, which
  // matters on a page with hundreds of episodes.
  if (web_url(url))
    e += std::string("<") + tag + " controls preload=\"none\"><source src=\"" + html_attr(url) + "\" type=\"" +
         html_attr(mime) + "\"></" + tag + ">\n";
  return e + "</article>\n";
}

}  // namespace

// For text between tags only; a value that goes inside an attribute needs html_attr, which escapes
// the quotes too.
std::string html_text(const std::string &s) { return escaped(s, false); }
std::string html_attr(const std::string &s) { return escaped(s, true); }

std::string show_page(const std::string &feed_url, const directory_links &links) {
  // Works on the feed the library holds at this moment, so it is called after the scan and after
  // the folder's settings are applied.
  doc_ptr channel = parse_json(feed_channel_json());
  const std::string title = json_str(root_of(channel), "title");
  std::string art = json_str(root_of(channel), "artwork");
  // Cleared here, so that episode_html gets either a web URL or nothing as its fallback.
  if (!web_url(art)) art.clear();
  // The charset comes before any text from the feed and is needed for the page's own "·" as well.
  // PAGE_MARK goes in unescaped and unchanged, since a page is recognised by that exact text.
  std::string p = "<!DOCTYPE html>\n<html lang=\"" + html_attr(json_str(root_of(channel), "language")) +
                  "\">\n<head>\n<meta charset=\"utf-8\">\n" + PAGE_MARK +
                  "\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
                  html_text(title) + "</title>\n<link rel=\"alternate\" type=\"application/rss+xml\" href=\"" +
                  html_attr(feed_url) + "\">\n" + STYLE + "</head>\n<body>\n" + header_html(feed_url, links) +
                  "<main>\n";
  const int n = feed_episode_count();
  // Episodes keep the library's order, so the page lists them as the loaded feed does.
  for (int i = 0; i < n; ++i) p += episode_html(i, art);
  return p + "</main>\n</body>\n</html>\n";
}
