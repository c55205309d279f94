// Safe publishing: before -o replaces a file, it is read as the published
// feed. A file that is not one is kept; the episodes keep the GUIDs their
// files were published with; and a feed that would change an episode's GUID
// or lose most of its items is kept.
#include <malloc.h>
#include <podcastfeed.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"
#include "files.h"
#include "published.h"
#include "scan.h"

int refuse_replace(const std::string &path, const std::string &why) {
  std::fprintf(stderr, "podcastfeed: refusing to replace %s: %s (--force replaces it anyway)\n", path.c_str(),
               why.c_str());
  return EXIT_REFUSED;
}

namespace {

int refuse(const scan_options &o, const std::string &why) { return refuse_replace(o.output, why); }

// Whether what is at the -o name may be replaced: EXIT_OK with `published`
// true when it is a feed to compare with, EXIT_OK with it false when there is
// nothing to compare with, else the exit code of the refusal.
int check_target(const scan_options &o, const feed_read &r, bool &published) {
  published = r.status == feed_read::ok;
  switch (r.status) {
    case feed_read::ok:
    case feed_read::absent:       // a new file; the library reports a name it cannot write
    case feed_read::not_regular:  // the library's writer refuses what it cannot replace
    case feed_read::empty:        // a 0-byte file holds no feed to lose
      return EXIT_OK;
    case feed_read::unreadable:
      if (o.force) return EXIT_OK;
      return refuse(o, "it cannot be read to compare with the new feed: " + r.problem);
    case feed_read::too_big:
      if (o.force) return EXIT_OK;
      return refuse(o, r.problem + ", so it is not compared with the new feed");
    case feed_read::not_rss:
      if (o.force) return EXIT_OK;
      return refuse(o, "it is not an RSS feed (" + r.problem + "), so -o may name the wrong file");
  }
  return EXIT_OK;
}

// The refusals of a feed that would lose what podcast apps hold on to: an
// episode's GUID, or most of the items.
int check_changes(const scan_options &o, const published_feed &feed, const std::vector<episode_row> &rows) {
  const std::vector<guid_change> changes = guid_changes(feed, rows);
  for (const guid_change &c : changes)
    std::fprintf(stderr,
                 "podcastfeed: refusing to replace %s: %s was published with GUID \"%s\" and would now have \"%s\", "
                 "which podcast apps take for a new episode (give its sidecar the published \"guid\", or --force "
                 "publishes the new one)\n",
                 o.output.c_str(), c.file.c_str(), c.published.c_str(), c.now.c_str());
  if (!changes.empty()) return EXIT_REFUSED;
  const std::size_t published = feed.items.size();
  if (published == 0) return EXIT_OK;
  if (rows.empty())
    return refuse(o, "the new feed has no episodes and the published one has " + std::to_string(published) + " items");
  const std::size_t removed = compare_feed(feed, rows).removed.size();
  if (removed * 2 > published)
    return refuse(o, "the new feed would remove " + std::to_string(removed) + " of its " + std::to_string(published) +
                         " published items");
  return EXIT_OK;
}

// How the feed just built with the date of now compares with the published
// file `path` when it keeps the published build date `kept`: same, or other;
// or unknown where building with `kept` could write it otherwise than as it
// reads (a character the writer escapes), or a document lacks the element.
// The file is read again for this, in blocks, so that its bytes are not held
// through the comparisons before it.
enum class date_kept { same, other, unknown };

date_kept compare_keeping_date(const std::string &path, std::string_view doc, const std::string &kept) {
  for (const char ch : kept)
    if (ch < 0x20 || ch > 0x7e || ch == '&' || ch == '<' || ch == '>' || ch == '"' || ch == '\'')
      return date_kept::unknown;
  constexpr std::string_view open = "<lastBuildDate>", close = "</lastBuildDate>";
  const std::size_t at = doc.find(open), end = at == doc.npos ? doc.npos : doc.find(close, at);
  if (end == doc.npos) return date_kept::unknown;
  // The published feed is this document with `kept` in place of the date.
  const std::size_t from = at + open.size();
  return file_holds(path, {doc.substr(0, from), kept, doc.substr(end)}) ? date_kept::same : date_kept::other;
}

int unchanged(const scan_options &o) {
  start_directory_counts(o);  // the summary wants only their numbers
  print_summary(o);
  std::fprintf(stderr, "podcastfeed: %s is unchanged; left as it was\n", o.output.c_str());
  return EXIT_OK;
}

int wrote(const scan_options &o) {
  if (!placeholders_allowed(o)) return EXIT_TROUBLE;
  if (!checks_allow_publish(o)) return EXIT_REFUSED;
  if (feed_generate_to(o.output.c_str()) != 0) return library_failure();
  print_summary(o);
  std::fprintf(stderr, "podcastfeed: wrote %s\n", o.output.c_str());
  return EXIT_OK;
}

// The published feed and the rows, once the comparisons are made, given
// back with the free memory of every heap before the feed is written or
// judged unchanged: the summary's checks then fetch every episode's fields
// where these were, not beside them.
void release(published_feed &feed, std::vector<episode_row> &rows) {
  feed = published_feed();
  std::vector<episode_row>().swap(rows);
#ifdef __GLIBC__
  (void)malloc_trim(0);
#endif
}

}  // namespace

int publish(const scan_options &o) {
  // The new feed is read back while the published one is read, where there
  // is one to read: a kept GUID changes it, and it is then read again.
  rows_ahead ahead;
  if (o.folder.compares_published) ahead.start();
  published_feed feed;
  bool published = false;
  if (const int rc = check_target(o, read_published(o.output, feed), published)) return rc;
  if (!published) return wrote(o);
  const int guids_kept = keep_published_guids(feed, o.found);
  if (guids_kept < 0) return EXIT_TROUBLE;
  std::vector<episode_row> rows;
  std::string err;
  if (!ahead.take(guids_kept == 0, rows, err)) return failure(err);
  if (!o.force)
    if (const int rc = check_changes(o, feed, rows)) return rc;
  // Without a build date, a feed whose content is unchanged keeps its date.
  // The feed built for the rows tells that by itself where the kept date
  // reads as it is written, without building the feed again.
  const char *epoch = std::getenv("SOURCE_DATE_EPOCH");  // empty, as unset, as the build date takes it
  if (!o.have_build_date && !(epoch && *epoch)) {
    const std::string &kept = feed.last_build_date;
    const date_kept k = kept.empty() ? date_kept::other : compare_keeping_date(o.output, feed_generate(), kept);
    if (k == date_kept::same) return release(feed, rows), unchanged(o);
    if (k == date_kept::unknown && feed_channel_set("lastBuildDate", kept.c_str()) == 0) {
      if (file_holds(o.output, {feed_generate()})) return release(feed, rows), unchanged(o);
      feed_channel_set("lastBuildDate", "");  // the library's default: now
    }
  }
  release(feed, rows);
  const char *doc = feed_generate();
  if (!*doc) return library_failure();
  if (file_holds(o.output, {doc})) return unchanged(o);
  return wrote(o);
}
