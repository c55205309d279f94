// The published feed as the command reads it back: a feed file parsed by an
// XML reader into its items, and what comparing those items with the loaded
// episodes finds: the GUIDs to keep, GUID changes, and what was added,
// removed or changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "threads.h"

// A feed file larger than this is not read: a feed of the most episodes the
// library holds is a few megabytes.
constexpr std::uint64_t FEED_FILE_MAX = std::uint64_t{256} << 20;

// One item of a feed, its texts decoded and trimmed of surrounding white
// space; empty where the item has none.
struct published_item {
  std::string title, guid, url, pub_date;  // url: the enclosure's
};

struct published_names;
struct published_feed {
  std::string last_build_date;
  std::vector<published_item> items;  // in document order
  // The items by the file names of their enclosures, made when first asked
  // for the comparisons (changes.cpp), which change no item.
  mutable std::shared_ptr<const published_names> names;
};

// How reading a feed file ended. `problem` says what is wrong, to follow the
// file's name in a message.
struct feed_read {
  // absent: no file can be reached by the name (stat failed); unreadable:
  // there is a regular file, but it cannot be read.
  enum status_kind { ok, absent, not_regular, unreadable, too_big, empty, not_rss } status = ok;
  std::string problem;
  std::uint64_t size = 0;  // the file's size, when known
};

// Reads `path` as a published feed: a regular file of at most FEED_FILE_MAX
// bytes (its size is checked before it is read) that is an RSS document.
feed_read read_published(const std::string &path, published_feed &feed);

// Readies libxml2 for the readings below, once for the process; the first
// call is made before any thread reads a feed.
void prepare_feed_reading();

// Parses a document in memory; false, with `problem` said, when it is not an
// RSS document (root element rss with a channel). Nothing is fetched and no
// entity but XML's own five and character references is expanded. `items`:
// the items the document is known to hold, room for which is made first.
bool parse_published(std::string_view text, published_feed &feed, std::string &problem, std::size_t items = 0);

// The file name an enclosure URL ends in: its last path component (before
// any query or fragment), percent-decoded.
std::string enclosure_name(const std::string &url);

// A loaded episode as the feed would carry it: the item the writer makes of
// it, read back by the same reader, and its media file.
struct episode_row {
  // The media file's path: the library's text, which stays while the feed
  // holds the episode and its file is not set again.
  const char *file;
  published_item item;
};

// The loaded episodes as rows, in table order; false, with `err` said, when
// the feed cannot be generated or read back.
bool current_rows(std::vector<episode_row> &rows, std::string &err);

// The rows of the feed as generated at start(), read back on a thread of
// their own while the caller reads the published feed and keeps its GUIDs.
// Until take() or the end, nothing may change the feed but a kept GUID
// (told to take()): a change would have the next generation write the
// document anew where the thread reads it. The command's generations are
// shared, so a generation of the feed unchanged only hands it out again.
class rows_ahead {
 public:
  rows_ahead() = default;
  rows_ahead(const rows_ahead &) = delete;
  rows_ahead &operator=(const rows_ahead &) = delete;
  // Generates the feed and starts reading it back; where it cannot, nothing
  // is read ahead.
  void start();
  // Waits for the reading. When the episodes are as they were at start()
  // (`unchanged`), and it was made, true with the rows, as current_rows gives
  // them (or false with its `err`); otherwise, or without one, the rows of
  // current_rows.
  bool take(bool unchanged, std::vector<episode_row> &rows, std::string &err);

 private:
  std::string_view doc_;
  int episodes_ = 0;
  published_feed feed_;
  std::string problem_;
  bool read_ = false;
  std::exception_ptr failed_;
  away_thread thread_;
};

// Gives each episode whose media file name is that of exactly one published
// item's enclosure (and of no other episode) the GUID of that item, unless
// its sidecar gave it one. Returns how many GUIDs were set; -1 on a failure
// of the library, which it prints.
int keep_published_guids(const published_feed &feed, const folder_result &found);

// An episode that would be published with a GUID other than the one its file
// was published with.
struct guid_change {
  std::string file, published, now;
};
std::vector<guid_change> guid_changes(const published_feed &feed, const std::vector<episode_row> &rows);

// What publishing the rows would change in the feed. Episodes and items are
// matched by GUID first, as the library's diff does; an episode left without
// one whose file name matches an item left without one is that item under a
// new GUID (changed, field "guid").
struct feed_changes {
  struct changed_row {
    std::size_t row, item;
    std::vector<std::string> fields;  // "title", "pubDate", "url", "guid", in this order
  };
  std::vector<std::size_t> added;    // rows
  std::vector<std::size_t> removed;  // items
  std::vector<changed_row> changed;
  std::size_t unchanged = 0;
};
feed_changes compare_feed(const published_feed &feed, const std::vector<episode_row> &rows);
