// The show's page: a plain HTML page of the loaded feed, with its artwork,
// title, author and description, the links to subscribe and a player for
// each episode. No script; every value escaped for where it stands.
#pragma once

#include <string>

// Text for HTML content: & < > escaped.
std::string html_text(const std::string &s);
// Text for a quoted HTML attribute: & < > " ' escaped.
std::string html_attr(const std::string &s);

// The show's pages in directories, linked when known.
struct directory_links {
  std::string apple_podcasts, antennapod;
};

// What every page carries in its head, so that --page knows a file it wrote
// (and may replace) from any other.
inline constexpr char PAGE_MARK[] = "<meta name=\"generator\" content=\"podcastfeed\">";

// The page of the loaded feed, whose public URL is `feed_url`.
std::string show_page(const std::string &feed_url, const directory_links &links = {});
