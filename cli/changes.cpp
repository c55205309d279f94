// The loaded episodes against a published feed: the GUIDs each media file
// was published with, kept; the GUID changes safe publishing refuses; and
// what was added, removed or changed, for diff. Both sides are compared as
// the same reader reads them: the episodes through the document the library
// would write for them, so that its escaping and repairs count for nothing.
#include <podcastfeed.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "published.h"

namespace {

constexpr std::size_t NONE = static_cast<std::size_t>(-1);

}  // namespace

// The published items by the file name of their enclosure, where the name
// tells one item (or items of one GUID) apart; and the GUIDs that more than
// one file name was published with, which no file can claim alone.
// The GUIDs are views of the feed's own texts, which outlive the index.
struct published_names {
  const published_feed *of;                           // the feed made for: a copy makes its own
  std::unordered_map<std::string, std::size_t> item;  // NONE: names of items with different GUIDs
  std::unordered_set<std::string_view> shared_guids;

  explicit published_names(const published_feed &feed) : of(&feed) {
    std::unordered_map<std::string_view, const std::string *> name_of;  // the first name of each GUID, in `item`
    name_of.reserve(feed.items.size());
    item.reserve(feed.items.size());
    for (std::size_t j = 0; j < feed.items.size(); ++j) {
      const published_item &it = feed.items[j];
      std::string name = enclosure_name(it.url);
      if (name.empty() || it.guid.empty()) continue;
      const auto [at, fresh] = item.emplace(std::move(name), j);
      if (!fresh && at->second != NONE && feed.items[at->second].guid != it.guid) at->second = NONE;
      const auto [g, first] = name_of.emplace(it.guid, &at->first);
      if (!first && *g->second != at->first) shared_guids.insert(it.guid);
    }
  }

  // The item published for the file name `name`, or NONE.
  std::size_t find(const published_feed &feed, const std::string &name) const {
    const auto at = item.find(name);
    if (at == item.end() || at->second == NONE || shared_guids.count(feed.items[at->second].guid)) return NONE;
    return at->second;
  }
};

namespace {

// The feed's index, made once for all the comparisons with it.
const published_names &names_of(const published_feed &feed) {
  if (!feed.names || feed.names->of != &feed) feed.names = std::make_shared<const published_names>(feed);
  return *feed.names;
}

// How many of the files' names are each name: a file name that two
// episodes have (in two folders) tells neither apart. `file_of` gives an
// element's path.
template <typename Range, typename File>
std::unordered_map<std::string, int> name_counts(const Range &elements, File file_of) {
  std::unordered_map<std::string, int> n;
  n.reserve(elements.size());
  for (const auto &e : elements) ++n[base_name(file_of(e))];
  return n;
}

std::string row_file(const episode_row &r) { return r.file; }

}  // namespace

namespace {

// The rows of the episodes, of the generated document `doc` read back into
// `feed`, or of the failure to read it back.
bool rows_of(bool read, const std::string &problem, published_feed &feed, std::vector<episode_row> &rows,
             std::string &err) {
  if (!read) return err = "the generated feed does not read back: " + problem, false;
  const int n = feed_episode_count();
  if (feed.items.size() != static_cast<std::size_t>(n))
    return err = "the generated feed has " + std::to_string(feed.items.size()) + " items for " + std::to_string(n) +
                 " episodes",
           false;
  rows.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    rows.push_back({episode_text(i, "file"), std::move(feed.items[static_cast<std::size_t>(i)])});
  return true;
}

}  // namespace

bool current_rows(std::vector<episode_row> &rows, std::string &err) {
  rows.clear();
  const std::string_view doc = feed_generate();  // read before anything generates again
  if (doc.empty()) return err = feed_last_error(), false;
  published_feed feed;
  std::string problem;
  const bool read = parse_published(doc, feed, problem, static_cast<std::size_t>(feed_episode_count()));
  return rows_of(read, problem, feed, rows, err);
}

void rows_ahead::start() {
  if (thread_.joinable()) return;
  doc_ = feed_generate();
  episodes_ = feed_episode_count();
  if (doc_.empty()) return;
  prepare_feed_reading();
  try {
    thread_ = away_thread([this]() noexcept {
      try {
        read_ = parse_published(doc_, feed_, problem_, static_cast<std::size_t>(episodes_));
      } catch (...) {
        failed_ = std::current_exception();
      }
    });
  } catch (const std::system_error &) {  // read when taken
  }
}

bool rows_ahead::take(bool unchanged, std::vector<episode_row> &rows, std::string &err) {
  const bool started = thread_.joinable();
  thread_.join();
  if (failed_) std::rethrow_exception(std::exchange(failed_, nullptr));
  if (!started || !unchanged || feed_episode_count() != episodes_) return current_rows(rows, err);
  rows.clear();
  return rows_of(read_, problem_, feed_, rows, err);
}

int keep_published_guids(const published_feed &feed, const folder_result &found) {
  const published_names &index = names_of(feed);
  const int n = feed_episode_count();
  // The library's texts of the files, which setting a GUID leaves as they are.
  std::vector<std::string_view> files;
  files.reserve(static_cast<std::size_t>(n));
  std::set<std::string> sidecar_guids;  // a published GUID a sidecar now gives is not another file's to keep
  for (int i = 0; i < n; ++i) {
    files.emplace_back(episode_text(i, "file"));
    if (found.guided.count(std::string(files.back()))) sidecar_guids.insert(episode_field(i, "guid"));
  }
  const std::unordered_map<std::string, int> counts =
      name_counts(files, [](std::string_view f) { return std::string(f); });
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    const std::string file(files[static_cast<std::size_t>(i)]);
    const std::string name = base_name(file);
    if (found.guided.count(file) || counts.at(name) > 1) continue;
    const std::size_t j = index.find(feed, name);
    if (j == NONE || sidecar_guids.count(feed.items[j].guid)) continue;
    // Reading the field derives the URL and GUID first, so that the GUID set
    // now is the one that stays.
    if (episode_field(i, "guid") == feed.items[j].guid) continue;
    if (feed_episode_set(i, "guid", feed.items[j].guid.c_str()) != 0) {
      std::fprintf(stderr, "podcastfeed: %s: %s\n", file.c_str(), feed_last_error());
      return -1;
    }
    ++kept;
  }
  return kept;
}

std::vector<guid_change> guid_changes(const published_feed &feed, const std::vector<episode_row> &rows) {
  const published_names &index = names_of(feed);
  const std::unordered_map<std::string, int> counts = name_counts(rows, row_file);
  std::vector<guid_change> out;
  for (const episode_row &r : rows) {
    const std::string name = base_name(r.file);
    if (counts.at(name) > 1) continue;
    const std::size_t j = index.find(feed, name);
    if (j != NONE && feed.items[j].guid != r.item.guid) out.push_back({r.file, feed.items[j].guid, r.item.guid});
  }
  return out;
}

namespace {

std::vector<std::string> changed_fields(const published_item &was, const published_item &now) {
  std::vector<std::string> f;
  if (was.title != now.title) f.emplace_back("title");
  if (was.pub_date != now.pub_date) f.emplace_back("pubDate");
  if (was.url != now.url) f.emplace_back("url");
  if (was.guid != now.guid) f.emplace_back("guid");
  return f;
}

}  // namespace

feed_changes compare_feed(const published_feed &feed, const std::vector<episode_row> &rows) {
  const std::size_t m = feed.items.size();
  // The first item of each GUID stands for all items of that GUID, as in the
  // library's diff: an item is removed when no episode has its GUID.
  std::unordered_map<std::string_view, std::size_t> first;  // views of the feed's own GUIDs
  first.reserve(m);
  for (std::size_t j = 0; j < m; ++j)
    if (!feed.items[j].guid.empty()) first.emplace(feed.items[j].guid, j);
  std::vector<bool> kept(m, false), paired(m, false);
  std::vector<std::size_t> match(rows.size(), NONE);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto at = rows[r].item.guid.empty() ? first.end() : first.find(rows[r].item.guid);
    if (at != first.end()) match[r] = at->second, kept[at->second] = true;
  }
  const auto unclaimed = [&](std::size_t j) {
    return !paired[j] && (feed.items[j].guid.empty() || !kept[first.at(feed.items[j].guid)]);
  };
  // An episode left without an item takes the item of its file name, when
  // that item is left without an episode: the same file under a new GUID.
  const published_names &index = names_of(feed);
  const std::unordered_map<std::string, int> counts = name_counts(rows, row_file);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (match[r] != NONE || counts.at(base_name(rows[r].file)) > 1) continue;
    const std::size_t j = index.find(feed, base_name(rows[r].file));
    if (j != NONE && unclaimed(j)) match[r] = j, paired[j] = true;
  }
  feed_changes out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (match[r] == NONE) {
      out.added.push_back(r);
      continue;
    }
    std::vector<std::string> fields = changed_fields(feed.items[match[r]], rows[r].item);
    if (fields.empty()) ++out.unchanged;
    else out.changed.push_back({r, match[r], std::move(fields)});
  }
  for (std::size_t j = 0; j < m; ++j)
    if (unclaimed(j)) out.removed.push_back(j);
  return out;
}
