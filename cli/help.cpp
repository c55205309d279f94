// The command's help and usage texts, and the messages it ends a run with.
#include <podcastfeed.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli.h"

namespace {

// Serves two readers: print_help sets it between the heading and the long text, and usage_error
// prints it after its message. It therefore has to read well alone, and ends with its own newline
// because neither caller adds one. The pieces are adjacent literals that the compiler joins with
// nothing between them, so each line must carry its own \n. Lines after the first are indented by
// seven spaces, the width of "usage: ", to keep the command names in one column.
const char USAGE[] =
    "usage: podcastfeed scan DIR [-o FEED.xml] [SCAN OPTIONS] [--force]\n"
    "       podcastfeed validate DIR [SCAN OPTIONS] [--json]\n"
    "       podcastfeed diff DIR FEED.xml [SCAN OPTIONS] [--json]\n"
    "       podcastfeed stats DIR [SCAN OPTIONS] [--json]\n"
    "       podcastfeed probe FILE...\n"
    "       podcastfeed sidecar get MEDIA | sidecar set [--replace] MEDIA JSON\n"
    "       podcastfeed init DIR [--title T] [--base-url URL] [--force]\n"
    "       podcastfeed serve DIR [--listen ADDR:PORT] [--base-url URL | --private] [-q]\n"
    "       podcastfeed --help | --version\n";

// Kept apart from HELP so that the usage lines can stand between the two, and from USAGE so that a
// usage error does not print it. The second newline makes the blank line before "usage:".
const char HELP_HEAD[] =
    "podcastfeed - build, check and publish a podcast feed from a folder of media files\n"
    "\n";

// Opens with a newline to leave a blank line after the usage text. "Scan options:" holds what
// USAGE abbreviates as [SCAN OPTIONS] for scan, validate, diff and stats, while "scan options:" in
// lower case belongs to the scan command alone; a new option goes under the heading that matches
// the commands accepting it. Figures such as the 21 rules, the 256 MiB limit, the default address
// and the exit statuses are plain text here, tied to no constant, so a change to the behaviour
// they describe has to be carried over by hand. Quotes inside the text need a backslash.
const char HELP[] =
    "\n"
    "Commands:\n"
    "  scan DIR        Scan the folder (.mp3, .m4a and .mp4 files, in name order) and\n"
    "                  write the RSS feed to FEED.xml (-o), atomically, or to standard\n"
    "                  output. A one-line summary goes to standard error: episodes,\n"
    "                  total size, feed type, rules passed out of 21, what was\n"
    "                  left out and why (hidden names, kinds of media the scan does\n"
    "                  not take, subfolders, names that are no regular file, files\n"
    "                  still changing, episodes not due yet) and warnings. -o needs a public URL\n"
    "                  (--base-url or podcast.json's base_url); the library's\n"
    "                  placeholder host podcasts.example.com (its default artwork)\n"
    "                  is written only with --force. Two items with one GUID or one\n"
    "                  enclosure URL are refused, both files named (exit 2).\n"
    "  validate DIR    Scan and check the feed against the 21 rules: a table of\n"
    "                  mark, rule and detail, then advice on what passes the rules\n"
    "                  but podcast apps or directories reject or mishandle. Exit 0\n"
    "                  when every rule passes, 1 otherwise; the advice never changes it.\n"
    "  diff DIR FEED   Scan and compare the episodes with the published FEED: the\n"
    "                  counts of added, removed, changed and unchanged episodes and\n"
    "                  the newest date, then the episodes added, removed and changed\n"
    "                  by title, each change with its fields (title, pubDate, url,\n"
    "                  guid) as published and as now. The episodes keep their\n"
    "                  published GUIDs first, as -o would. Exit 0 when nothing was\n"
    "                  added, removed or changed, 1 when something was, 2 on error\n"
    "                  (a FEED that is not an RSS feed among them).\n"
    "  stats DIR       Scan and print the statistics.\n"
    "  probe FILE...   Print one probe result per file, as a line of JSON (duration,\n"
    "                  size, MIME type, bit rate, codec). Exit 1 if a file failed.\n"
    "  sidecar get MEDIA        Print the JSON sidecar of a media file.\n"
    "  sidecar set [--replace] MEDIA JSON\n"
    "                  Merge a JSON object's members into the sidecar of a media\n"
    "                  file (MEDIA without its extension, plus .json): each replaces\n"
    "                  the member of its name in place or is appended, and one set\n"
    "                  to null is removed; --replace writes the object, less its\n"
    "                  nulls, as the whole sidecar. The episode members below are\n"
    "                  checked first. MEDIA must be an existing file; a sidecar\n"
    "                  that would be podcast.json or MEDIA itself, or one there\n"
    "                  that is not a JSON object (without --replace), is refused\n"
    "                  (exit 2), and so is a \"guid\" that another media file of\n"
    "                  the folder has in its sidecar, or that a file sharing this\n"
    "                  sidecar (ep1.mp3 and ep1.m4a both read ep1.json) would get\n"
    "                  too; a shared sidecar is warned of.\n"
    "  init DIR        Write DIR/podcast.json with what the scan would set, to edit:\n"
    "                  the title from the folder's real name, no placeholder artwork,\n"
    "                  and \"base_url\" from --base-url, or \"\" to fill in (scan -o\n"
    "                  refuses it empty). --force replaces an existing file; exit 3\n"
    "                  without it.\n"
    "  serve DIR       Scan the folder and serve it over HTTP until SIGINT or\n"
    "                  SIGTERM (exit 0): /feed.xml (its URLs under --base-url, or\n"
    "                  else the server's own address), / (the show's page) and the\n"
    "                  media and artwork at the paths of their URLs in the feed;\n"
    "                  nothing else of the folder. Media answer Range, HEAD and\n"
    "                  conditional requests. --listen ADDR:PORT (IPv4; default\n"
    "                  127.0.0.1:0, any free port; 0.0.0.0 needs --base-url) says\n"
    "                  where; --private serves it all under a random path of\n"
    "                  128 bits, new each run, instead of /. The start line\n"
    "                  names the feed's URL, after its QR code when standard error\n"
    "                  is a terminal. One line per request (method, path,\n"
    "                  status, bytes) goes to standard error; -q silences it.\n"
    "\n"
    "What the folder says:\n"
    "  DIR/podcast.json   the show: \"title\", \"description\", \"language\",\n"
    "                  \"author\", \"category\", \"explicit\" (true or false) and\n"
    "                  \"artwork\" (an image URL), each replacing what the scan sets,\n"
    "                  none of them empty or blank; --title and --config's\n"
    "                  playlist_name replace its title. \"base_url\": the folder's\n"
    "                  public URL, read by every scanning command.\n"
    "  MEDIA.json      one episode, beside its media file: \"thumbnail\" (image URL),\n"
    "                  \"author\", \"title\", \"pubDate\" (RFC 1123, or ISO 8601 such\n"
    "                  as 2026-06-01 or 2026-06-01T10:00:00+02:00; written as RFC\n"
    "                  1123; a date in the future holds the episode back until then),\n"
    "                  \"guid\" (keeps the episode's identity across renames and\n"
    "                  moves; without it the GUID is the file's public URL) and\n"
    "                  \"url\" (the enclosure URL).\n"
    "  An unknown member gets a warning; a member of the wrong type or a bad date\n"
    "  is an error naming the file and member (exit 2, nothing written). A file\n"
    "  that is not JSON is named with the line and column of the fault\n"
    "  (podcast.json:3:18: ...). Each warning is said once, and the summary line\n"
    "  counts them.\n"
    "\n"
    "Scan options:\n"
    "  --title T            channel title (default: derived from the folder name)\n"
    "  --base-url URL       public URL under which the folder is served: absolute\n"
    "                       http(s) with a host; no doubled or trailing '/' is\n"
    "                       kept. It wins over --config's base_url, which wins\n"
    "                       over podcast.json's. A reserved example domain\n"
    "                       (example.com, .org, .net) gets a warning\n"
    "  --local-root DIR     local folder that --base-url publishes (default: DIR);\n"
    "                       DIR's path below it follows the base in the URLs\n"
    "  --config FILE.json   scan configuration object (playlist_name, base_url,\n"
    "                       local_root); the options above override its members\n"
    "  --build-date DATE    the channel's lastBuildDate: RFC 1123 text or @EPOCH;\n"
    "                       SOURCE_DATE_EPOCH is used when it is set\n"
    "  --cache FILE         keep probe results in FILE, so that a rescan reads\n"
    "                       only new or changed media (default: one file per\n"
    "                       folder under $XDG_CACHE_HOME/podcastfeed or\n"
    "                       ~/.cache/podcastfeed; never inside the folder)\n"
    "  --no-cache           probe every file afresh, and keep nothing\n"
    "  --keep-hidden        keep media whose names start with '.' (macOS \"._\"\n"
    "                       files among them); they are left out by default\n"
    "  --min-age SECONDS    leave out files modified less than SECONDS ago, such\n"
    "                       as files still being copied (default: 0, none)\n"
    "  --include-future     publish episodes whose sidecar pubDate lies in the\n"
    "                       future; by default they wait until it has come\n"
    "  --order ORDER        name (the default), newest or oldest: the item order,\n"
    "                       by the publication date in effect\n"
    "  -q, --quiet          no progress display\n"
    "\n"
    "scan options:\n"
    "  -o, --output FEED.xml  write the feed to this file\n"
    "  --force                replace the feed even when safe publishing refuses\n"
    "  --page FILE            also write the show's page (HTML: artwork, title,\n"
    "                         subscribe links and the feed URL's QR code, a\n"
    "                         player per episode) to FILE\n"
    "\n"
    "Safe publishing: before -o replaces an existing file, it is read as the\n"
    "published feed. A file that is not an RSS feed (a media file, an image,\n"
    "podcast.json), or one over 256 MiB, is kept (exit 3); an empty file is\n"
    "replaced. An episode whose file name is that of a published item's enclosure\n"
    "keeps that item's GUID, so that a new base URL, a moved folder or another\n"
    "default GUID never announces the old episodes again; a sidecar \"guid\" wins.\n"
    "The feed is kept (exit 3) when an episode would change the GUID its file was\n"
    "published with, when the new feed has no episodes while the old one had\n"
    "some, or when it would remove more than half of the published items; --force\n"
    "replaces it anyway. A new document that is byte for byte the file already\n"
    "there leaves the file untouched, modification time included. Without a build\n"
    "date, an unchanged feed keeps its lastBuildDate.\n"
    "\n"
    "The feed's item layout is fixed: title, enclosure, GUID, publication date,\n"
    "duration, explicit flag, image and author. It has no item description, season\n"
    "or episode number, so no sidecar member sets them.\n"
    "\n"
    "Exit status: 0 success, 1 a difference or failed rule or probe, 2 usage or\n"
    "library errors (the library's message follows \"podcastfeed: \") or a diff\n"
    "FEED that is not a feed, 3 a file kept: safe publishing refused, or init\n"
    "found podcast.json.\n";

}  // namespace

// Writes to standard output, since here the help is the result that was asked for, whereas the
// error functions below use standard error. It neither exits nor returns a status, so ending the
// run is left to the caller.
void print_help() {
  // fputs adds no newline and reads no format, so the blank lines between the three parts come
  // from the texts themselves, and a percent sign in them would print as it stands. The order
  // matters for the same reason: the heading ends with a blank line for the usage to follow, and
  // HELP starts with one.
  std::fputs(HELP_HEAD, stdout);
  std::fputs(USAGE, stdout);
  std::fputs(HELP, stdout);
}

// For a command line that can't be carried out as written: the message, then the usage lines, then
// the end of the process. Being noreturn, it can stand where a value would otherwise have to be
// returned. It leaves through std::exit, which does not destroy the local objects of the functions
// that called it, so anything relying on a destructor, such as a file to be closed or removed,
// must be dealt with before the call.
[[noreturn]] void usage_error(const std::string &msg) {
  // The message goes in as an argument, never as the format, so that a percent sign in an option
  // or file name the user typed is printed and not interpreted. Callers pass the bare sentence:
  // the prefix and the newline are added here, so "no folder given" comes out as "podcastfeed: no
  // folder given" with the usage starting on the next line.
  std::fprintf(stderr, "podcastfeed: %s\n%s", msg.c_str(), USAGE);
  // The same status that failure and library_failure return, so a script sees one code for trouble
  // of either kind. The exit status section of HELP states it as a number, and the two have to
  // agree.
  std::exit(EXIT_TROUBLE);
}

// Prints the library's own text for an error and hands back the status to end with, so a command
// can finish with "return library_failure();" and its local objects are still destroyed on the way
// out. The text is fetched at this moment and not passed in, so the call belongs directly after
// the library call that failed, before another one can change what is reported.
int library_failure() {
  std::fprintf(stderr, "podcastfeed: %s\n", feed_last_error());
  return EXIT_TROUBLE;
}

// The counterpart of library_failure for errors that the command finds itself, with the text
// supplied by the caller. Unlike usage_error it leaves out the usage lines, which would bury the
// message when the command line was fine, and it returns, so the caller must pass the status on:
// calling it without using the result reports the error but lets the run continue.
int failure(const std::string &msg) {
  // Takes the message without prefix or final newline, as usage_error does, so that errors from
  // all three functions begin alike on standard error and leave standard output to the feed or
  // JSON a command may be writing there.
  std::fprintf(stderr, "podcastfeed: %s\n", msg.c_str());
  return EXIT_TROUBLE;
}
