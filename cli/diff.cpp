// diff: the loaded episodes against a published feed file. The counts and
// the newest date come first, as the library's summary has them; then the
// episodes added, removed and changed, by title, with the fields that
// changed. The episodes keep their published GUIDs first, as -o would.
#include <podcastfeed.h>
#include <sys/stat.h>
#include <yyjson.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "json.h"
#include "published.h"
#include "scan.h"
#include "terminal_text.h"

namespace {

std::string shown(const std::string &v) { return v.empty() ? "(none)" : printable(v); }

std::string item_label(const published_item &it, const std::string &file) {
  if (!it.title.empty()) return printable(it.title);
  const std::string name = file.empty() ? enclosure_name(it.url) : base_name(file);
  return "(untitled) " + printable(name.empty() ? it.guid : name);
}

const std::string &field_of(const published_item &it, const std::string &field) {
  return field == "title" ? it.title : field == "pubDate" ? it.pub_date : field == "url" ? it.url : it.guid;
}

void print_lists(const published_feed &feed, const std::vector<episode_row> &rows, const feed_changes &c) {
  if (!c.added.empty()) std::printf("added:\n");
  for (std::size_t r : c.added) std::printf("  %s\n", item_label(rows[r].item, rows[r].file).c_str());
  if (!c.removed.empty()) std::printf("removed:\n");
  for (std::size_t j : c.removed) std::printf("  %s\n", item_label(feed.items[j], "").c_str());
  if (!c.changed.empty()) std::printf("changed:\n");
  for (const feed_changes::changed_row &ch : c.changed) {
    const published_item &was = feed.items[ch.item], &now = rows[ch.row].item;
    std::string names;
    for (const std::string &f : ch.fields) names += (names.empty() ? "" : ", ") + f;
    std::printf("  %s: %s\n", item_label(now, rows[ch.row].file).c_str(), names.c_str());
    for (const std::string &f : ch.fields)
      std::printf("    %s: %s -> %s\n", f.c_str(), shown(field_of(was, f)).c_str(), shown(field_of(now, f)).c_str());
  }
}

yyjson_mut_val *item_json(yyjson_mut_doc *d, const published_item &it, const std::string &file) {
  yyjson_mut_val *o = yyjson_mut_obj(d);
  yyjson_mut_obj_add_strcpy(d, o, "title", it.title.c_str());
  yyjson_mut_obj_add_strcpy(d, o, "guid", it.guid.c_str());
  yyjson_mut_obj_add_strcpy(d, o, "url", it.url.c_str());
  yyjson_mut_obj_add_strcpy(d, o, "pubDate", it.pub_date.c_str());
  if (!file.empty()) yyjson_mut_obj_add_strcpy(d, o, "file", file.c_str());
  return o;
}

// The library's summary with the counts found here (the same for the feeds
// it writes), then the lists: added_episodes, removed_episodes and
// changed_episodes (each with its "fields" and the "published" item).
bool print_json(yyjson_val *summary, const published_feed &feed, const std::vector<episode_row> &rows,
                const feed_changes &c) {
  const mut_doc_ptr doc{yyjson_mut_doc_new(nullptr)};
  if (!doc) return false;
  yyjson_mut_doc *d = doc.get();
  yyjson_mut_val *root = yyjson_mut_obj(d);
  yyjson_mut_doc_set_root(d, root);
  const struct {
    const char *key;
    std::size_t n;
  } counts[] = {{"added", c.added.size()},
                {"removed", c.removed.size()},
                {"changed", c.changed.size()},
                {"unchanged", c.unchanged}};
  yyjson_obj_iter it = yyjson_obj_iter_with(summary);
  while (yyjson_val *k = yyjson_obj_iter_next(&it)) {
    yyjson_mut_val *value = yyjson_val_mut_copy(d, yyjson_obj_iter_get_val(k));
    for (const auto &count : counts)
      if (yyjson_equals_str(k, count.key)) value = yyjson_mut_uint(d, count.n);
    yyjson_mut_obj_add(root, yyjson_val_mut_copy(d, k), value);
  }
  yyjson_mut_val *added = yyjson_mut_obj_add_arr(d, root, "added_episodes");
  for (std::size_t r : c.added) yyjson_mut_arr_append(added, item_json(d, rows[r].item, rows[r].file));
  yyjson_mut_val *removed = yyjson_mut_obj_add_arr(d, root, "removed_episodes");
  for (std::size_t j : c.removed) yyjson_mut_arr_append(removed, item_json(d, feed.items[j], ""));
  yyjson_mut_val *changed = yyjson_mut_obj_add_arr(d, root, "changed_episodes");
  for (const feed_changes::changed_row &ch : c.changed) {
    yyjson_mut_val *o = item_json(d, rows[ch.row].item, rows[ch.row].file);
    yyjson_mut_val *fields = yyjson_mut_obj_add_arr(d, o, "fields");
    for (const std::string &f : ch.fields) yyjson_mut_arr_add_strcpy(d, fields, f.c_str());
    yyjson_mut_obj_add_val(d, o, "published", item_json(d, feed.items[ch.item], ""));
    yyjson_mut_arr_append(changed, o);
  }
  char *json = yyjson_mut_write(d, 0, nullptr);
  if (!json) return false;
  std::printf("%s\n", json);
  std::free(json);
  return true;
}

}  // namespace

int diff_published(const scan_options &o, const std::string &path) {
  rows_ahead ahead;  // the feed of the episodes, read back while the published one is read
  ahead.start();
  // The library compares first, where the file is one it may read whole, so
  // that what it takes for that is given back before the published feed is
  // read here, not held beside it; its text stays until its next call.
  struct stat st {};
  const bool compared_first = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                              static_cast<std::uint64_t>(st.st_size) <= FEED_FILE_MAX;
  const char *summary_text = compared_first ? feed_diff(path.c_str()) : nullptr;
  published_feed feed;
  const feed_read r = read_published(path, feed);
  if (r.status == feed_read::too_big) return failure("cannot compare with " + path + ": " + r.problem);
  if (r.status == feed_read::not_rss) return failure(path + " is not an RSS feed: " + r.problem);
  // Missing, empty or unreadable files get the library's word for them.
  if (!compared_first) summary_text = feed_diff(path.c_str());
  if (!*summary_text) return library_failure();
  if (r.status != feed_read::ok) return failure("cannot read " + path + ": " + r.problem);
  const doc_ptr summary = parse_json(summary_text);
  if (!yyjson_is_obj(root_of(summary))) return failure("out of memory");
  const int guids_kept = keep_published_guids(feed, o.found);
  if (guids_kept < 0) return EXIT_TROUBLE;
  std::vector<episode_row> rows;
  std::string err;
  if (!ahead.take(guids_kept == 0, rows, err)) return failure(err);
  const feed_changes c = compare_feed(feed, rows);
  if (o.json) {
    if (!print_json(root_of(summary), feed, rows, c)) return failure("out of memory");
  } else {
    std::printf("added %zu, removed %zu, changed %zu, unchanged %zu\n", c.added.size(), c.removed.size(),
                c.changed.size(), c.unchanged);
    const std::string newest = json_str(root_of(summary), "newest_pubDate");
    std::printf("newest episode: %s\n", newest.empty() ? "(no dated episode)" : newest.c_str());
    print_lists(feed, rows, c);
  }
  return c.added.empty() && c.removed.empty() && c.changed.empty() ? EXIT_OK : EXIT_DIFFERENT;
}
