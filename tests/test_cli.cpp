// The podcastfeed command end to end: each case runs the built program on a
// copy of the bundled sample media and checks what it prints, writes and
// exits with against what the library itself returns for the same folder.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <podcastfeed.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../cli/cli.h"
#include "cli_support.h"
#include "support.h"

// The expected text is made by calling the library in this process, so the command is held to the
// library's own bytes and not to a copy of the feed kept in the test. The build date must be
// pinned in every run compared here, because the feed carries it.
TEST(Cli, ScanWritesWhatTheLibraryGenerates) {
  temp_dir root;
  const std::string dir = copy_examples(root), feed = root / "feed.xml";
  const std::string want = library_feed(dir);
  ASSERT_EQ(feed_episode_count(), 3);

  // @1700000000 counts seconds since the epoch and stands for Tue, 14 Nov 2023 22:13:20 GMT. The
  // runs below give the same moment in two other ways, and all of them must match the one string
  // in want.
  const result r = run(scan_to(dir, feed, {"--build-date", "@1700000000"}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_file(feed), want);
  EXPECT_EQ(r.out, "");
  // The whole of standard error is compared, so an extra line or a changed count fails here.
  // BASE_WARNING comes first, then the summary, whose last part counts that one warning, and the
  // line naming the written file comes last.
  EXPECT_EQ(
      r.err,
      BASE_WARNING +
          "podcastfeed: 3 episodes, 80.7 kB, audio feed, 21/21 rules passed (checks: 0 errors, 11 warnings; validate --strict lists them), 1 warning\n"
          "podcastfeed: wrote " +
          feed + "\n");
  // The titles come cleaned from the file names.
  EXPECT_NE(want.find("<title>The Band - Opening Theme</title>"), std::string::npos);

  // Without -o the same document goes to standard output; the RFC 1123 form
  // and SOURCE_DATE_EPOCH give the same date.
  const result to_stdout = run({"scan", dir, "--base-url", BASE, "--build-date", BUILD_DATE});
  EXPECT_EQ(to_stdout.code, 0) << to_stdout.err;
  EXPECT_EQ(to_stdout.out, want);
  const result from_env = run({"scan", dir, "--base-url", BASE}, {"SOURCE_DATE_EPOCH=1700000000"});
  EXPECT_EQ(from_env.code, 0) << from_env.err;
  EXPECT_EQ(from_env.out, want);

  // So does -o /dev/stdout, standard output a pipe.
  const std::string piped = std::string(PF_CLI_PATH) + " scan '" + dir + "' --base-url " + BASE +
                            " --build-date @1700000000 --no-cache -q -o /dev/stdout 2>/dev/null";
  // popen goes through a shell, hence the single quotes around the folder in the command line. The
  // messages are sent to /dev/null, so what arrives in the pipe is the document alone.
  FILE *p = popen(piped.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string got;
  char block[4096];
  // The pipe is read until fread returns 0, which is the end of the command's output. Closing it
  // earlier could end the command with SIGPIPE in the middle of the feed.
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, p)) > 0;) got.append(block, n);
  // pclose waits for the shell and returns a wait status, not an exit code, so it has to be taken
  // apart with WIFEXITED before WEXITSTATUS means anything.
  const int status = pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(got, want);
}

TEST(Cli, ConfigFileAndOptions) {
  temp_dir root;
  const std::string dir = copy_examples(root), config = root / "config.json";
  write_file(config, R"({"playlist_name":"From the File","base_url":"https://old.example.org/x"})");
  // The options override the file's members; the rest of the file holds.
  const result r = run({"scan", dir, "--config", config, "--base-url", BASE, "--build-date", "@1700000000"});
  ASSERT_EQ(r.code, 0) << r.err;
  command_options();
  // The library gets by hand what the command should have merged: the playlist name from the file
  // and the base URL from the option. If the file's old.example.org address won, the enclosure
  // URLs in the two feeds would differ.
  ASSERT_EQ(feed_episode_scan(dir.c_str(),
                              R"({"playlist_name":"From the File","base_url":"https://media.example.org/demo"})"),
            0);
  // These two come after the scan, since they work on the episodes and channel it has just set up,
  // and before feed_generate, whose text is what gets compared.
  guids_from_urls();
  feed_channel_set("lastBuildDate", BUILD_DATE);
  EXPECT_EQ(r.out, feed_generate());

  // The title holds two quotes and a backslash, which would break a JSON text they were pasted
  // into unescaped. They must come out as &quot; and a plain backslash. No --base-url is given
  // this time, so the file's own address has to show up in the feed.
  const result titled = run({"scan", dir, "--config", config, "--title", "Quoted \"Show\"\\", "--build-date", "@0"});
  ASSERT_EQ(titled.code, 0) << titled.err;
  EXPECT_NE(titled.out.find("<title>Quoted &quot;Show&quot;\\</title>"), std::string::npos);
  EXPECT_NE(titled.out.find("https://old.example.org/x/"), std::string::npos);
  EXPECT_NE(titled.out.find("<lastBuildDate>Thu, 01 Jan 1970 00:00:00 GMT</lastBuildDate>"), std::string::npos);

  // An array is valid JSON but holds no members to read settings from. It is refused with exit
  // code 2 and nothing on standard output, so a redirected feed does not end up half made.
  write_file(config, "[1, 2]");
  const result bad = run({"scan", dir, "--config", config});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err, "podcastfeed: " + config + " does not hold a JSON object\n");
  EXPECT_EQ(bad.out, "");
}

// The probes are printed one a line in the order of the arguments, each exactly as media_probe
// returns it. A file that cannot be probed still gets its line, on standard output like the
// others, and shows in the exit code: 1, where wrong usage gives 2.
TEST(Cli, Probe) {
  temp_dir root;
  const std::string dir = copy_examples(root);
  const std::string a = dir + "/" + THEME, b = dir + "/" + RAIN, missing = dir + "/gone.mp3";
  const std::string want_a = media_probe(a.c_str()), want_b = media_probe(b.c_str());
  const result ok = run({"probe", a, b});
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(ok.out, want_a + "\n" + want_b + "\n");
  EXPECT_NE(want_b.find("\"mime\":\"audio/x-m4a\""), std::string::npos) << want_b;

  const std::string want_missing = media_probe(missing.c_str());
  const result failed = run({"probe", a, missing});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.out, want_a + "\n" + want_missing + "\n");
}

TEST(Cli, ValidateTableJsonAndAdvice) {
  temp_dir root;
  const std::string dir = copy_examples(root, metadata::full);
  const result table = run({"validate", dir, "--base-url", BASE});
  EXPECT_EQ(table.code, 0) << table.err;
  const std::vector<std::string> rows = lines(table.out);
  // The scan's summary counts 21 rules, which fit rows 0 to 20, and row 22 is the closing advice.
  // This is an ASSERT because the lines below index into rows, and a shorter table would be read
  // out of bounds.
  ASSERT_EQ(rows.size(), 23u) << table.out;
  EXPECT_EQ(rows[0], "ok    xml_generated      ok");
  EXPECT_EQ(rows[6], "ok    <title>            channel required tag");
  EXPECT_EQ(rows[20], "ok    duration_format    H:MM:SS or M:SS");
  EXPECT_EQ(rows[22], "advice: none");

  // The report speaks of the library's current state, so the scan and the validation have to run
  // in this order before it is taken. The string is then compared whole with what --json prints.
  library_scan(dir);
  ASSERT_EQ(feed_validate(), 0);
  const std::string report = feed_validate_report_json();
  const result json = run({"validate", dir, "--base-url", BASE, "--json"});
  EXPECT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out, report + "\n");

  // Without the show's metadata and the sidecars' dates, the advice says so.
  temp_dir bare_root;
  // Without metadata::full the samples come without the show's details and dates. The rules still
  // pass, so the exit code stays 0, and what the defaults leave to be desired is told as advice
  // only.
  const std::string bare = copy_examples(bare_root);
  const result defaults = run({"validate", bare, "--base-url", BASE});
  EXPECT_EQ(defaults.code, 0) << defaults.err;
  for (const std::string &want : std::vector<std::string>{
           "  channel: description is the scan's default \"Personal audio playlist\"; set \"description\" in "
           "podcast.json",
           "  channel: author is the scan's default \"My Music\"; set \"author\" in podcast.json",
           "  channel: category is the scan's default \"Music\"; set \"category\" in podcast.json",
           "  episode 2 (" + std::string(WALK) +
               "): its date is the file's modification time, which a copy changes; give its sidecar a \"pubDate\"",
       })
    EXPECT_NE(defaults.out.find(want + "\n"), std::string::npos) << "missing: " << want << "\n" << defaults.out;

  // A folder of what passes the rules but apps mishandle: a resource fork, an
  // empty file, a file with no audio in it, and a base URL with an encoded slash.
  write_file(dir + "/._" + WALK, std::string("\x00\x05\x16\x07", 4) + std::string(60, '\0'));
  write_file(dir + "/empty.mp3", "");
  // These are 22 bytes with the line end, the number the advice for notes.mp3 quotes. The empty
  // files get another message, since their enclosure length of 0 is a problem of its own.
  write_file(dir + "/notes.mp3", "plain text, not audio\n");
  write_file(dir + "/week\\end.mp3", "");  // a backslash is part of a POSIX name
  // Without --keep-hidden the ._ file would be left out of the scan and get no advice. The %2F in
  // the base URL ends up in each enclosure address; the line checked for it below is the one of
  // the theme.
  const result advice = run({"validate", dir, "--keep-hidden", "--base-url", "https://x.example.org/a%2Fb"});
  EXPECT_EQ(advice.code, 0) << advice.err;
  // Episode numbers in the advice count from 1 in name order: the ._ file is 1, the three samples
  // are 2 to 4 and the files added here are 5 to 7. The library's own index, as in
  // feed_episode_set, counts from 0.
  const std::string fork = "episode 1 (._" + std::string(WALK) + ")";
  for (
      const std::string &want : std::vector<std::string>{
          "advice (passes the rules, but podcast apps or directories reject or mishandle it):",
          "  " + fork + ": a macOS resource fork (._ file), not media",
          "  " + fork + ": the probe found no audio or video in its 64 bytes (podcastfeed probe: no valid MP3 frames)",
          "  episode 5 (empty.mp3): enclosure length is 0 (podcastfeed probe: no valid MP3 frames)",
          "  episode 6 (notes.mp3): the probe found no audio or video in its 22 bytes (podcastfeed probe: no valid MP3 frames)",
          "  episode 7 (week\\end.mp3): enclosure length is 0 (podcastfeed probe: no valid MP3 frames)",
          "  episode 4 (" + std::string(THEME) +
              "): enclosure URL holds %2F (an encoded '/'); web servers such as Apache refuse it by default",
      })
    EXPECT_NE(advice.out.find(want + "\n"), std::string::npos) << "missing: " << want << "\n" << advice.out;
  // The closing line for a clean folder and a list of advice exclude each other.
  EXPECT_EQ(advice.out.find("advice: none"), std::string::npos);
  // The advice leaves the rules, and their report, as they are.
  const result advice_json =
      run({"validate", dir, "--keep-hidden", "--base-url", "https://x.example.org/a%2Fb", "--json"});
  EXPECT_EQ(advice_json.code, 0);
  EXPECT_EQ(advice_json.out.find("advice"), std::string::npos);
}

// The exit codes follow the diff tool: 0 when nothing differs, 1 when something does, 2 when the
// comparison could not be made. The three runs below take them in that order.
TEST(Cli, DiffAgainstThePublishedFeed) {
  temp_dir root;
  const std::string dir = copy_examples(root), feed = root / "feed.xml";
  ASSERT_EQ(run(scan_to(dir, feed)).code, 0);

  const result same = run({"diff", dir, feed, "--base-url", BASE});
  EXPECT_EQ(same.code, 0) << same.err;
  EXPECT_EQ(same.out,
            "added 0, removed 0, changed 0, unchanged 3\n"
            "newest episode: Mon, 01 Jun 2026 10:00:02 GMT\n");

  // A touched file has a new date; a copy under a new name is a new episode.
  set_mtime(dir + "/" + RAIN, JUNE_1 + 86400);
  write_file(dir + "/Episode 04 - Encore.mp3", read_file(dir + "/" + WALK));
  // 90000 seconds are 25 hours, so the copy is dated Tue, 02 Jun 2026 11:00:00 GMT, an hour after
  // the touched file at 86400 seconds. That makes it the newest episode in the output below.
  set_mtime(dir + "/Episode 04 - Encore.mp3", JUNE_1 + 90000);
  // The files have changed since the last scan, and feed_diff compares the published feed with the
  // episodes the library holds. It has to scan again or the summary would describe the old folder.
  library_scan(dir);
  const std::string summary = feed_diff(feed.c_str());
  EXPECT_NE(summary.find("\"added\":1,"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"changed\":1,"), std::string::npos) << summary;

  const result changed = run({"diff", dir, feed, "--base-url", BASE});
  EXPECT_EQ(changed.code, 1) << changed.err;
  // The counts and the date as the library has them, then the episodes.
  EXPECT_EQ(changed.out,
            "added 1, removed 0, changed 1, unchanged 2\n"
            "newest episode: Tue, 02 Jun 2026 11:00:00 GMT\n"
            "added:\n"
            "  Episode 04 - Encore\n"
            "changed:\n"
            "  Episode 02 - Rain on the Roof: pubDate\n"
            "    pubDate: Mon, 01 Jun 2026 10:00:00 GMT -> Tue, 02 Jun 2026 10:00:00 GMT\n");
  // The library's summary, its members as they are, before the lists.
  const result json = run({"diff", dir, feed, "--base-url", BASE, "--json"});
  EXPECT_EQ(json.code, 1);
  // The closing brace is cut off the library's summary and the first list is joined on with a
  // comma. rfind with position 0 matches only at the start, so the command's JSON must begin with
  // the library's members, unaltered and in their order.
  EXPECT_EQ(json.out.rfind(summary.substr(0, summary.size() - 1) + ",\"added_episodes\":[", 0), 0u) << json.out;

  // A feed that cannot be read is trouble, with the library's message.
  const std::string gone = root / "gone.xml";
  // Called for its error message alone, which must be copied before another library call can
  // replace it. The command, given the same path, has to pass it on behind its own prefix.
  feed_diff(gone.c_str());
  const std::string message = feed_last_error();
  const result missing = run({"diff", dir, gone, "--base-url", BASE});
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "podcastfeed: " + message + "\n");
}

TEST(Cli, Stats) {
  temp_dir root;
  const std::string dir = copy_examples(root);
  library_scan(dir);
  const std::string stats = feed_stats_json();
  const result json = run({"stats", dir, "--base-url", BASE, "--json"});
  EXPECT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out, stats + "\n");
  const result text = run({"stats", dir});
  EXPECT_EQ(text.code, 0) << text.err;
  // The size is rounded in units of 1000: 80679 bytes are 80.679 kB, shown as 80.7. In units of
  // 1024 it would read 78.8.
  EXPECT_EQ(text.out,
            "title:     Media\n"
            "episodes:  3\n"
            "total:     80.7 kB (80679 bytes)\n"
            "newest:    Mon, 01 Jun 2026 10:00:02 GMT\n"
            "feed type: audio\n");
}

TEST(Cli, SidecarGetAndSet) {
  temp_dir root;
  const std::string dir = copy_examples(root);
  const std::string media = dir + "/" + WALK;
  // A media file without a sidecar is an answer and not a misuse, so the code is 1 and not 2, and
  // the message names the media file as it was given.
  const result none = run({"sidecar", "get", media});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "podcastfeed: " + media + " has no sidecar\n");

  // The argument is spaced out on purpose. What is read back has no spaces between the tokens and
  // keeps the members in their order, so the text is taken in as JSON and written anew.
  const result set = run({"sidecar", "set", media, R"({ "author" : "Night Crew", "thumbnail" : "walk.png" })"});
  EXPECT_EQ(set.code, 0) << set.err;
  EXPECT_STREQ(feed_sidecar_read(media.c_str()), R"({"author":"Night Crew","thumbnail":"walk.png"})");
  const result get = run({"sidecar", "get", media});
  EXPECT_EQ(get.code, 0) << get.err;
  EXPECT_EQ(get.out, std::string(feed_sidecar_read(media.c_str())) + "\n");

  // The scan takes the sidecar's author.
  const result stats = run({"scan", dir, "--build-date", "@0"});
  EXPECT_NE(stats.out.find("<itunes:author>Night Crew</itunes:author>"), std::string::npos);

  // JSON that is not JSON is told where it goes wrong.
  const result bad = run({"sidecar", "set", media, "not json"});
  EXPECT_EQ(bad.code, 2);
  // Only the start of the message is checked, up to the line and column of the error, here 1:1 for
  // a text that goes wrong at its first character. The wording after it is left open.
  EXPECT_EQ(bad.err.rfind("podcastfeed: sidecar set: JSON argument:1:1: ", 0), 0u) << bad.err;
  // The refused text must leave the sidecar of the earlier call as it was, so the argument has to
  // be checked before the file is touched.
  EXPECT_STREQ(feed_sidecar_read(media.c_str()), R"({"author":"Night Crew","thumbnail":"walk.png"})");
}

TEST(Cli, SafePublishingRefusesAndForceReplaces) {
  temp_dir root;
  const std::string dir = copy_examples(root), feed = root / "feed.xml";
  ASSERT_EQ(run(scan_to(dir, feed, {"--build-date", "@1700000000"})).code, 0);
  const std::string published = read_file(feed);
  // The feed is given an old modification time so that any later write shows, even one that puts
  // back the same bytes.
  set_mtime(feed, JUNE_1);

  // Removing one of three items is ordinary publishing.
  unlink((dir + "/" + WALK).c_str());
  // Two of three would be more than half.
  unlink((dir + "/" + RAIN).c_str());
  // Both files are gone before this run, so 2 of 3 items would be removed, which is more than
  // half. The refusal has an exit code of its own, 3, so that a script can tell it from a failure,
  // and both bytes and time of the feed must stay.
  const result refused = run(scan_to(dir, feed));
  EXPECT_EQ(refused.code, 3);
  EXPECT_EQ(refused.err, BASE_WARNING + "podcastfeed: refusing to replace " + feed +
                             ": the new feed would remove 2 of its 3 published items (--force replaces it anyway)\n");
  EXPECT_EQ(read_file(feed), published);
  EXPECT_EQ(mtime_of(feed), JUNE_1);

  // A folder emptied of media.
  unlink((dir + "/" + THEME).c_str());
  // With the last file gone the new feed has no items at all, and this gets its own message in
  // place of the count of removed items.
  const result emptied = run(scan_to(dir, feed));
  EXPECT_EQ(emptied.code, 3);
  EXPECT_EQ(emptied.err, BASE_WARNING + "podcastfeed: refusing to replace " + feed +
                             ": the new feed has no episodes and the published one has 3 items (--force replaces it "
                             "anyway)\n");
  EXPECT_EQ(read_file(feed), published);

  // --force lets even an empty feed replace the three items. The library's feed for the emptied
  // folder is the expected text, and the episode count after it shows that it really had none.
  const result forced = run(scan_to(dir, feed, {"--force", "--build-date", "@1700000000"}));
  EXPECT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(read_file(feed), library_feed(dir));
  EXPECT_EQ(feed_episode_count(), 0);
}

TEST(Cli, SafePublishingAllowsRemovingUpToHalf) {
  temp_dir root;
  const std::string dir = copy_examples(root), feed = root / "feed.xml";
  // A fourth episode makes the numbers come out at exactly half: 4 items are published and 2
  // removed. That must pass without --force, while the 2 of 3 in the case before is refused, so
  // the limit is more than half and not half or more.
  write_file(dir + "/Episode 04 - Encore.mp3", read_file(dir + "/" + WALK));
  ASSERT_EQ(run(scan_to(dir, feed)).code, 0);
  unlink((dir + "/" + WALK).c_str());
  unlink((dir + "/" + RAIN).c_str());
  const result r = run(scan_to(dir, feed, {"--build-date", "@1700000000"}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_file(feed), library_feed(dir));
}

TEST(Cli, UnchangedRebuildLeavesTheFileAlone) {
  temp_dir root;
  const std::string dir = copy_examples(root), feed = root / "feed.xml";
  ASSERT_EQ(run(scan_to(dir, feed, {"--build-date", "@1700000000"})).code, 0);
  // Set back in time so that a rewrite by the next run cannot hide behind a time in the same
  // second.
  set_mtime(feed, JUNE_1);
  struct stat before = {};
  ASSERT_EQ(stat(feed.c_str(), &before), 0);

  const result same = run(scan_to(dir, feed, {"--build-date", "@1700000000"}));
  EXPECT_EQ(same.code, 0) << same.err;
  EXPECT_EQ(
      same.err,
      BASE_WARNING +
          "podcastfeed: 3 episodes, 80.7 kB, audio feed, 21/21 rules passed (checks: 0 errors, 11 warnings; validate --strict lists them), 1 warning\n"
          "podcastfeed: " +
          feed + " is unchanged; left as it was\n");
  struct stat after = {};
  ASSERT_EQ(stat(feed.c_str(), &after), 0);
  // Inode and time together cover both ways of writing: a new file renamed into place would have
  // another inode, and one written in place would have a new modification time.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, JUNE_1);

  // Without a build date, an unchanged folder keeps the published date, so
  // the file is still left alone; a changed one gets a new date.
  const result undated = run(scan_to(dir, feed));
  EXPECT_EQ(undated.code, 0) << undated.err;
  EXPECT_NE(undated.err.find(" is unchanged; left as it was\n"), std::string::npos) << undated.err;
  EXPECT_EQ(mtime_of(feed), JUNE_1);

  // A later file time changes the episode's own date, so the feed differs in more than its build
  // date. It must be written, and the old build date must not be carried into it.
  set_mtime(dir + "/" + WALK, JUNE_1 + 3600);
  const result changed = run(scan_to(dir, feed));
  EXPECT_EQ(changed.code, 0) << changed.err;
  EXPECT_NE(changed.err.find("podcastfeed: wrote " + feed + "\n"), std::string::npos) << changed.err;
  EXPECT_EQ(read_file(feed).find(BUILD_DATE), std::string::npos);
}

// A published date that the writer would escape ("&" as "&amp;") is tried
// in the feed built again: the file that holds it is still left alone.
TEST(Cli, AnUnchangedFeedKeepsADateTheWriterEscapes) {
  temp_dir root;
  const std::string dir = copy_examples(root), feed = root / "feed.xml";
  ASSERT_EQ(run(scan_to(dir, feed, {"--build-date", "@1700000000"})).code, 0);
  std::string published = read_file(feed);
  // The opening tag is part of the text searched for, so the match can only be in the channel's
  // build date and not in an episode's date.
  const std::string date = "<lastBuildDate>" + std::string(BUILD_DATE);
  const std::size_t at = published.find(date);
  ASSERT_NE(at, std::string::npos);
  // The element now reads as the date followed by an escaped ampersand and a word. It is put in
  // before the closing tag, so the feed stays well-formed XML.
  published.insert(at + date.size(), " &amp; later");
  write_file(feed, published);
  set_mtime(feed, JUNE_1);

  const result same = run(scan_to(dir, feed));
  EXPECT_EQ(same.code, 0) << same.err;
  EXPECT_NE(same.err.find(" is unchanged; left as it was\n"), std::string::npos) << same.err;
  EXPECT_EQ(read_file(feed), published);
  EXPECT_EQ(mtime_of(feed), JUNE_1);

  set_mtime(dir + "/" + WALK, JUNE_1 + 3600);
  const result changed = run(scan_to(dir, feed));
  EXPECT_EQ(changed.code, 0) << changed.err;
  EXPECT_NE(changed.err.find("podcastfeed: wrote " + feed + "\n"), std::string::npos) << changed.err;
  // With the folder changed, the edited date is dropped together with its tail, and the feed gets
  // a new one.
  EXPECT_EQ(read_file(feed).find("&amp; later"), std::string::npos);
}

// Each case is a command line that is wrong before any work is done. The code is 2, standard
// output stays empty, and the message is followed by the usage text.
TEST(Cli, UsageErrorsExit2WithTheUsage) {
  temp_dir root;
  const std::string dir = copy_examples(root);
  struct usage_case {
    std::vector<std::string> args;
    const char *message;
  };
  // The table covers no command at all, an unknown one, too few and too many operands, and options
  // that are unknown, lack a value or belong to another command. An option such as --json is good
  // for validate but unknown to scan, so each command has to keep its own list.
  const usage_case cases[] = {
      {{}, "missing command"},
      {{"publish", dir}, "unknown command 'publish'"},
      {{"scan"}, "scan: missing DIR"},
      {{"scan", dir, dir}, "scan: too many operands"},
      {{"scan", dir, "--bogus"}, "scan: unknown option --bogus"},
      {{"scan", dir, "--title"}, "scan: option --title needs a value"},
      {{"scan", dir, "-o"}, "scan: option -o needs a value"},
      // An empty file name names no file: not taken as the option left out.
      {{"scan", dir, "-o", ""}, "scan: -o takes a file name, not an empty text"},
      {{"scan", dir, "--output="}, "scan: -o takes a file name, not an empty text"},
      {{"scan", dir, "--page", ""}, "scan: --page takes a file name, not an empty text"},
      {{"validate", dir, "--config="}, "validate: --config takes a file name, not an empty text"},
      {{"stats", dir, "--cache", ""}, "stats: --cache takes a file name, not an empty text"},
      {{"serve", dir, "-o", ""}, "serve: -o takes a file name, not an empty text"},
      {{"scan", dir, "--json"}, "scan: unknown option --json"},
      {{"validate", dir, "-o", "x.xml"}, "validate: unknown option -o"},
      {{"stats", dir, "--force"}, "stats: unknown option --force"},
      {{"diff", dir}, "diff: missing DIR or FEED.xml"},
      {{"probe"}, "probe: missing FILE"},
      {{"sidecar"}, "sidecar: missing get or set"},
      {{"sidecar", "put", "a.mp3"}, "sidecar: unknown action 'put' (get or set)"},
      {{"sidecar", "set", "a.mp3"}, "sidecar set: missing MEDIA or JSON"},
  };
  for (const usage_case &c : cases) {
    const result r = run(c.args);
    EXPECT_EQ(r.code, 2) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    // The match is tied to position 0, so the message must come first and the usage right after
    // it. The rest of the usage text may change without touching this test.
    EXPECT_EQ(r.err.rfind("podcastfeed: " + std::string(c.message) + "\nusage: podcastfeed scan DIR", 0), 0u) << r.err;
  }
  // A bad value for a known option is told without the usage text, and so the whole of standard
  // error can be compared.
  const result date = run({"scan", dir, "--build-date", "yesterday"});
  EXPECT_EQ(date.code, 2);
  EXPECT_EQ(date.err, "podcastfeed: not a build date (RFC 1123 text or @EPOCH): yesterday\n");
  EXPECT_EQ(date.out, "");
}

TEST(Cli, HelpVersionAndLibraryFailures) {
  // Help is an answer to a question: code 0, on standard output, with standard error empty. The
  // same section is looked for in each, whichever command asks.
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"--help"}, {"scan", "--help"}, {"probe", "--help"}, {"sidecar", "--help"}}) {
    const result r = run(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("Safe publishing:"), std::string::npos) << args[0];
    EXPECT_EQ(r.err, "");
  }
  const result version = run({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out.rfind("podcastfeed ", 0), 0u);

  temp_dir root;
  const std::string missing = root / "nowhere";
  // The library is made to fail first on the same missing folder, so its message can be compared
  // with the command's. A failed scan gives code 2 from the command.
  ASSERT_EQ(feed_episode_scan(missing.c_str(), nullptr), -1);
  const std::string message = feed_last_error();
  const result r = run({"scan", missing});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "podcastfeed: " + message + "\n");
  EXPECT_EQ(r.out, "");
}

TEST(Cli, HelpOnlyBeforeTheEndOfOptions) {
  // The full help text is kept, so the cases that ask for help can be compared to the last byte.
  // The ASSERT guards against comparing with an empty or wrong text.
  const std::string help = run({"--help"}).out;
  ASSERT_NE(help.find("Safe publishing:"), std::string::npos);
  temp_dir root;
  const std::string dir = copy_examples(root), theme = dir + "/" + THEME;
  // What the library's probe says of each file; the command runs in this
  // process's working directory.
  const auto probed = [](const std::vector<std::string> &files) {
    std::string out;
    for (const std::string &f : files) out += std::string(media_probe(f.c_str())) + "\n";
    return out;
  };
  struct help_case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  // The double dash ends the options wherever it stands, also before the sidecar action. The names
  // after it are files that are not there, so probe prints their failure and gives 1, and sidecar
  // get finds no sidecar and gives 1 as well.
  const help_case cases[] = {
      // After "--", "--help" and "-h" are operands: files to probe, media files.
      {{"probe", "--", "--help"}, 1, probed({"--help"}), ""},
      {{"probe", "--", "-h"}, 1, probed({"-h"}), ""},
      {{"probe", theme, "--", "--help"}, 1, probed({theme, "--help"}), ""},
      {{"sidecar", "get", "--", "-h"}, 1, "", "podcastfeed: -h has no sidecar\n"},
      {{"sidecar", "--", "get", "--help"}, 1, "", "podcastfeed: --help has no sidecar\n"},
      // Before it they still ask for the help.
      {{"probe", theme, "--help", "--", "x"}, 0, help, ""},
      {{"sidecar", "get", "-h", "--"}, 0, help, ""},
  };
  for (const help_case &c : cases) {
    std::string label;
    // The arguments are joined into one label, since several cases share the same code and output
    // and a failure would not tell them apart.
    for (const std::string &a : c.args) label += a + " ";
    const result r = run(c.args);
    EXPECT_EQ(r.code, c.code) << label;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
  }
}

// Readers that nobody here wrote take the command's feed.
TEST(Cli, ReadersTakeTheFeed) {
  temp_dir root;
  const std::string dir = copy_examples(root), feed = root / "feed.xml";
  ASSERT_EQ(run(scan_to(dir, feed)).code, 0);
  const std::string check = root / "check.sh";
  // set -e stops the script when xmllint rejects the feed, so Python only sees well-formed XML.
  // The titles are sorted before printing, which keeps the expected line free of the order in
  // which the parser returns the episodes.
  write_file(check,
             "set -e\nxmllint --noout \"$1\"\n"
             "/usr/bin/python3 -c 'import sys, podcastparser\n"
             "with open(sys.argv[1], \"rb\") as f: p = podcastparser.parse(\"file:\" + sys.argv[1], f)\n"
             "print(len(p[\"episodes\"]), sorted(e[\"title\"] for e in p[\"episodes\"]))' \"$1\"\n");
  temp_dir io;
  const std::string out = io / "out";
  const std::string cmd = "sh " + check + " " + feed + " >" + out + " 2>&1";
  // std::system returns a wait status, and 0 means the script ran to its end without an error.
  // Both output streams go into one file, so a failure shows what the tools had to say.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file(out);
  EXPECT_EQ(read_file(out),
            "3 ['Episode 02 - Rain on the Roof', 'Episode 03 - Night Walk', 'The Band - Opening Theme']\n");
}

// ---------------------------------------------------------------------------
// What the folder says: podcast.json, the sidecars' episode members, hidden
// names and the item order.

TEST(CliFolder, ShowAndEpisodeMetadataReachTheReaders) {
  temp_dir root;
  const std::string dir = copy_examples(root, metadata::full), feed = root / "feed.xml";
  const result r = run(scan_to(dir, feed, {"--build-date", "@1700000000"}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(
      r.err,
      BASE_WARNING +
          "podcastfeed: 3 episodes, 80.7 kB, audio feed, 21/21 rules passed (checks: 0 errors, 5 warnings; validate --strict lists them), 1 warning\n"
          "podcastfeed: wrote " +
          feed + "\n");
  // 2026-05-04 00:00 UTC, 2026-05-11 07:30 +02:00 and Mon, 18 May 2026 21:00 GMT.
  EXPECT_EQ(read_back(feed),
            "Music\n"
            "show Field Notes | Short recordings from the field: rain, night walks and the band's theme. | The Band | "
            "https://media.example.org/demo/art/show.jpg\n"
            "item field-notes-001 | The Band - Opening Theme | 1777852800\n"
            "item field-notes-002 | Rain on the Roof | 1778477400\n"
            "item field-notes-003 | Night Walk (live) | 1779138000\n");

  // The same through the library's setters, as the folder says it.
  library_scan(dir);
  for (const auto &[k, v] : std::vector<std::pair<const char *, const char *>>{
           {"title", "Field Notes"},
           {"description", "Short recordings from the field: rain, night walks and the band's theme."},
           {"language", "en"},
           {"author", "The Band"},
           {"category", "Music"},
           {"explicit", "false"},
           {"artwork", "https://media.example.org/demo/art/show.jpg"},
           {"lastBuildDate", BUILD_DATE}})
    ASSERT_EQ(feed_channel_set(k, v), 0);
  // Indexes follow the name order: 0 is the rain, 1 the walk and 2 the theme. The theme has no
  // title entry because the one from its file name is already right. The rain's date is the
  // sidecar's 07:30 at +02:00 turned into 05:30 GMT.
  const char *const sets[][3] = {
      {"0", "title", "Rain on the Roof"},
      {"0", "pubDate", "Mon, 11 May 2026 05:30:00 GMT"},
      {"0", "guid", "field-notes-002"},
      {"1", "title", "Night Walk (live)"},
      {"1", "pubDate", "Mon, 18 May 2026 21:00:00 GMT"},
      {"1", "guid", "field-notes-003"},
      {"2", "pubDate", "Mon, 04 May 2026 00:00:00 GMT"},
      {"2", "guid", "field-notes-001"},
  };
  for (const auto &s : sets) {
    feed_episode_field(std::atoi(s[0]), "guid");
    ASSERT_EQ(feed_episode_set(std::atoi(s[0]), s[1], s[2]), 0);
  }
  // Equal bytes show that the metadata took effect as the setters would have it, with nothing else
  // changed in the feed on the way.
  EXPECT_EQ(read_file(feed), feed_generate());

  // The title on the command line wins over the file's.
  const result titled = run({"scan", dir, "--title", "Other Title", "--build-date", "@0"});
  EXPECT_NE(titled.out.find("<title>Other Title</title>"), std::string::npos);
  EXPECT_EQ(titled.out.find("<title>Field Notes</title>"), std::string::npos);
}

TEST(CliFolder, ASidecarGuidSurvivesARename) {
  temp_dir root;
  const std::string dir = copy_examples(root, metadata::full), feed = root / "feed.xml";
  ASSERT_EQ(run(scan_to(dir, feed)).code, 0);
  const std::string renamed = "Rain, remastered.m4a";
  ASSERT_EQ(rename((dir + "/" + RAIN).c_str(), (dir + "/" + renamed).c_str()), 0);
  // The sidecar has to be renamed along with its media file, because it is found by the name
  // without the extension. Left behind, it would no longer supply the GUID.
  ASSERT_EQ(rename((dir + "/" + stem_of(RAIN) + ".json").c_str(), (dir + "/Rain, remastered.json").c_str()), 0);
  // Same GUID, same title and date: only its URL changed.
  const result d = run({"diff", dir, feed, "--base-url", BASE});
  EXPECT_EQ(d.code, 1) << d.err;
  // Episodes are matched by GUID, so the rename counts as 1 changed. With a GUID taken from the
  // URL it would be 1 added and 1 removed.
  EXPECT_EQ(lines(d.out)[0], "added 0, removed 0, changed 1, unchanged 2");
  const result after = run(scan_to(dir, feed));
  EXPECT_EQ(after.code, 0) << after.err;
  const std::string text = read_file(feed);
  EXPECT_NE(text.find("<guid isPermaLink=\"false\">field-notes-002</guid>"), std::string::npos);
  // The comma and the spaces of the new name are percent-encoded in the URL, as %2C and %20.
  EXPECT_NE(text.find("/Rain%2C%20remastered.m4a"), std::string::npos);
}

TEST(CliFolder, Dates) {
  struct date_case {
    const char *in, *want;  // want "" when the text is not a date
  };
  // Offsets are taken off to reach GMT, which can move the day: 01:30 at +02:00 becomes 23:30 the
  // day before, and 23:30 at -0330 becomes 03:00 the day after. Fractions of a second are dropped,
  // so 10:00:00.750 gives 10:00:00. A weekday that does not fit the date makes the text invalid.
  const date_case cases[] = {
      {"2026-06-01", "Mon, 01 Jun 2026 00:00:00 GMT"},
      {"2026-06-01T10:00:00Z", "Mon, 01 Jun 2026 10:00:00 GMT"},
      {"2026-06-01t10:00z", "Mon, 01 Jun 2026 10:00:00 GMT"},
      {"2026-06-01 10:00:00.750Z", "Mon, 01 Jun 2026 10:00:00 GMT"},
      {"2026-06-01T01:30:00+02:00", "Sun, 31 May 2026 23:30:00 GMT"},
      {"2026-06-01T23:30:00-0330", "Tue, 02 Jun 2026 03:00:00 GMT"},
      {"2026-06-01T10:00:00+05", "Mon, 01 Jun 2026 05:00:00 GMT"},
      {"2024-02-29", "Thu, 29 Feb 2024 00:00:00 GMT"},
      {"1969-12-31T23:59:59Z", "Wed, 31 Dec 1969 23:59:59 GMT"},
      {"Mon, 01 Jun 2026 10:00:00 GMT", "Mon, 01 Jun 2026 10:00:00 GMT"},
      {"1 Jun 2026 10:00 +0200", "Mon, 01 Jun 2026 08:00:00 GMT"},
      {"Mon, 01 Jun 2026 10:00:00 UTC", "Mon, 01 Jun 2026 10:00:00 GMT"},
      {"2026-06-01T10:00:00", ""},  // a local time: no offset
      {"2025-02-29", ""},
      {"2026-13-01", ""},
      {"2026-06-31", ""},
      {"2026-06-01T24:00:00Z", ""},
      {"2026-06-01T10:60:00Z", ""},
      {"2026-06-01T10:00:00+24:00", ""},
      {"2026-06-01Z", ""},
      {"2026-6-1", ""},
      {"0999-06-01", ""},  // four-digit years from 1000 only: a feed writes the year as it is
      {"Tue, 01 Jun 0999 10:00:00 GMT", ""},
      {"1000-01-01", "Wed, 01 Jan 1000 00:00:00 GMT"},
      {"9999-12-31T23:59:59Z", "Fri, 31 Dec 9999 23:59:59 GMT"},
      {"20260601", ""},
      {"2026-06-01T10:00:00Z junk", ""},
      {"Tue, 01 Jun 2026 10:00:00 GMT", ""},  // 1 June 2026 is a Monday
      {"Mon, 01 Jun 2026 10:00:00 PST", ""},
      {"Mon, 01 Foo 2026 10:00:00 GMT", ""},
      {"yesterday", ""},
      {"", ""},
  };
  for (const date_case &c : cases) {
    std::time_t t = 0;
    const bool ok = parse_date(c.in, t);
    // Success is a separate bool because every time value can be a real date: 1969-12-31T23:59:59Z
    // is -1, the value that C library calls use for an error.
    EXPECT_EQ(ok, *c.want != '\0') << c.in;
    if (ok) {
      EXPECT_EQ(rfc1123(t), c.want) << c.in;
    }
  }
  // Which refused texts are dates but for their year, which the error then names.
  for (const char *in :
       {"0999-06-01", "999-06-01T10:00:00Z", "10000-01-01", "Sat, 01 Jun 0999 10:00:00 GMT", "1 Jun 12026 10:00 +0200"})
    EXPECT_TRUE(date_but_for_its_year(in)) << in;
  // These fail for another reason than the year or do not fail at all. 2026-06-01 is a good date,
  // 0999-13-01 has no such month, and 1 June 0999 is a Saturday, as the list above has it, so Mon
  // is wrong on top of the year.
  for (const char *in : {"2026-06-01", "0999-13-01", "Mon, 01 Jun 0999 10:00:00 GMT", "Tue, 01 Jun 0999 10:00:00 PST",
                         "yesterday", "", "-999-06-01"})
    EXPECT_FALSE(date_but_for_its_year(in)) << in;
}

TEST(CliFolder, BadMembersFailAndWriteNothing) {
  temp_dir root;
  const std::string dir = copy_examples(root, metadata::full), feed = root / "feed.xml";
  // A misspelt member warns and the feed is written.
  write_file(dir + "/podcast.json", R"({"title":"Field Notes","descripton":"typo"})");
  const result warned = run(scan_to(dir, feed));
  EXPECT_EQ(warned.code, 0) << warned.err;
  // The misspelt name is quoted as it stands, so that it can be found in the file. It is a warning
  // and not an error, since the other members can still be used.
  EXPECT_EQ(lines(warned.err)[0],
            "podcastfeed: warning: " + dir + "/podcast.json: unknown member \"descripton\" (ignored)");
  const std::string published = read_file(feed);

  struct bad_case {
    std::string file, json, message;
  };
  const std::string walk_json = dir + "/" + stem_of(WALK) + ".json";
  const bad_case cases[] = {
      {dir + "/podcast.json", R"({"title":7})", dir + "/podcast.json: member \"title\" must be a string"},
      {dir + "/podcast.json", R"({"explicit":"maybe"})",
       dir + "/podcast.json: member \"explicit\" must be true, false, \"yes\", \"no\" or \"clean\""},
      {dir + "/podcast.json", "[\"not\", \"an object\"]", dir + "/podcast.json: not a JSON object"},
      {walk_json, R"({"pubDate":"2026-06-01T10:00:00"})",
       walk_json + ": member \"pubDate\" is not an RFC 1123 or ISO 8601 date: 2026-06-01T10:00:00"},
      {walk_json, R"({"guid":""})", walk_json + ": member \"guid\" is empty"},
      {walk_json, R"({"title":["x"]})", walk_json + ": member \"title\" must be a string"},
      {walk_json, R"({"author":false})", walk_json + ": member \"author\" must be a string"},
  };
  // The texts are kept to be put back before each case. The show's file here is the one with the
  // misspelt member, so its warning also appears in the runs where only the sidecar is bad.
  const std::string show = read_file(dir + "/podcast.json"), side = read_file(walk_json);
  for (const bad_case &c : cases) {
    // Both files are restored first, then one is spoilt. Without this the bad file of an earlier
    // case would still be there and its message could come in place of the one expected.
    write_file(dir + "/podcast.json", show);
    write_file(walk_json, side);
    write_file(c.file, c.json);
    // --force is given to show that it lifts the refusal to remove items and not the check of the
    // metadata. validate has to fail on the same members, with the same message.
    for (const std::vector<std::string> &args :
         {scan_to(dir, feed, {"--force"}), std::vector<std::string>{"validate", dir}}) {
      const result r = run(args);
      EXPECT_EQ(r.code, 2) << c.json;
      // Searched for and not compared whole, because other warnings may stand before the error.
      EXPECT_NE(r.err.find("podcastfeed: " + c.message + "\n"), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(read_file(feed), published);
  }
  // The bad sidecar of the last case is still in place. With no feed published yet, the failed run
  // must not create one either, not even an empty file.
  unlink(feed.c_str());
  const result fresh = run(scan_to(dir, feed));
  EXPECT_EQ(fresh.code, 2);
  EXPECT_FALSE(file_exists(feed));

  // sidecar set checks the same members before it writes.
  const std::string media = dir + "/" + WALK;
  // The good sidecar is put back first, so that what sidecar set does can be seen against a known
  // text.
  write_file(walk_json, side);
  const result bad_set = run({"sidecar", "set", media, R"({"pubDate":"soon"})"});
  EXPECT_EQ(bad_set.code, 2);
  EXPECT_EQ(bad_set.err, "podcastfeed: sidecar set: member \"pubDate\" is not an RFC 1123 or ISO 8601 date: soon\n");
  EXPECT_EQ(read_file(walk_json), side);
  // The unknown member is stored all the same: the warning says that the scan ignores it, not that
  // it is thrown away. pubDate and guid replace the values there, the title is kept though the
  // argument does not name it, and rating is added at the end.
  const result good_set = run({"sidecar", "set", media, R"({"pubDate":"2026-06-01","guid":"g","rating":2})"});
  EXPECT_EQ(good_set.code, 0) << good_set.err;
  EXPECT_EQ(good_set.err, "podcastfeed: warning: sidecar set: unknown member \"rating\" (ignored)\n");
  // Merged into the sidecar there: its members keep their places, new ones follow.
  const std::string merged = R"j({"pubDate":"2026-06-01","guid":"g","title":"Night Walk (live)","rating":2})j";
  EXPECT_EQ(read_file(walk_json), merged);
}

TEST(CliFolder, InitThenScan) {
  temp_dir root;
  const std::string dir = copy_examples(root), feed = root / "feed.xml";
  const result init = run({"init", dir});
  EXPECT_EQ(init.code, 0) << init.err;
  // The text is compared whole, with its indentation, since people are meant to edit it. The
  // values are the defaults the scan would use by itself.
  EXPECT_EQ(read_file(dir + "/podcast.json"), R"({
  "title": "Media",
  "description": "Personal audio playlist",
  "language": "en",
  "author": "My Music",
  "category": "Music",
  "explicit": false,
  "artwork": "https://media.example.org/demo/art/theme.jpg",
  "base_url": ""
}
)");
  // Holding what the scan sets, it changes nothing until it is edited.
  const result scanned = run(scan_to(dir, feed, {"--build-date", "@1700000000"}));
  EXPECT_EQ(scanned.code, 0) << scanned.err;
  // The show's file is removed before the library builds its feed, so the expected text is that of
  // a folder without one. Equal bytes then prove that the fresh file changed nothing.
  unlink((dir + "/podcast.json").c_str());
  EXPECT_EQ(read_file(feed), library_feed(dir));

  ASSERT_EQ(run({"init", dir, "--title", "My Show"}).code, 0);
  // The title set by the run before would be lost if the file were replaced, so init refuses with
  // code 3, as publishing does, and the title is looked for afterwards.
  const result again = run({"init", dir});
  EXPECT_EQ(again.code, 3);
  EXPECT_EQ(again.err, "podcastfeed: " + dir + "/podcast.json exists; --force replaces it\n");
  EXPECT_NE(read_file(dir + "/podcast.json").find("\"My Show\""), std::string::npos);
  const result forced = run({"init", dir, "--force"});
  EXPECT_EQ(forced.code, 0) << forced.err;
  // The forced run writes the defaults anew and does not carry over the title My Show from the
  // file it replaces.
  EXPECT_NE(read_file(dir + "/podcast.json").find("\"Media\""), std::string::npos);
  EXPECT_EQ(names_in(dir).size(), 7u);  // no temporary file left behind
  const result valid = run({"validate", dir});
  EXPECT_EQ(valid.code, 0) << valid.err;
}

TEST(CliFolder, InitKeepsTheModeOfTheFileItReplaces) {
  temp_dir root;
  const std::string dir = copy_examples(root), show = dir + "/podcast.json";
  struct mode_case {
    mode_t before;  // 0: no podcast.json yet
    mode_t mask;    // the umask of the run
    bool force;
    mode_t want;
  };
  // A file that is there keeps its mode whatever the umask: 0640 stays 0640 under 077, which would
  // otherwise cut it to 0600. A new file gets 0666 less the umask: 0664 under 002 and 0600 under
  // 077, with or without --force.
  const mode_case cases[] = {
      {0600, 022, true, 0600}, {0640, 077, true, 0640}, {0664, 022, true, 0664},
      {0, 002, true, 0664},    {0, 002, false, 0664},   {0, 077, false, 0600},
  };
  for (const mode_case &c : cases) {
    unlink(show.c_str());
    if (c.before != 0) {
      // The content is an empty object, so the title found after the run shows that the file was
      // really replaced and not just left with its mode.
      write_file(show, "{}");
      ASSERT_EQ(chmod(show.c_str(), c.before), 0);
    }
    std::vector<std::string> args{"init", dir};
    if (c.force) args.push_back("--force");
    // The umask belongs to the process and is inherited by the command it starts. It is put back
    // right after the run and before any check, so that a failed ASSERT cannot leave it set for
    // the tests that follow.
    const mode_t old = umask(c.mask);
    const result r = run(args);
    umask(old);
    EXPECT_EQ(r.code, 0) << r.err;
    struct stat st = {};
    ASSERT_EQ(stat(show.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits along with setuid, setgid and
    // sticky, so a stray special bit would fail as well.
    EXPECT_EQ(st.st_mode & 07777, c.want) << std::oct << c.before << " umask " << c.mask;
    EXPECT_NE(read_file(show).find("\"title\": \"Media\""), std::string::npos);
  }
  // Run by root, the file keeps its owner as well.
  if (geteuid() == 0) {
    // Only root may give a file away, hence the check above. The two ids differ from each other,
    // so a mix-up of owner and group would show.
    ASSERT_EQ(chown(show.c_str(), 4242, 4343), 0);
    ASSERT_EQ(run({"init", dir, "--force"}).code, 0);
    struct stat st = {};
    ASSERT_EQ(stat(show.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4343u);
  }
  EXPECT_EQ(names_in(dir).size(), 7u);  // no temporary file left behind
}

TEST(CliFolder, HiddenNamesAndAShowFileThatIsASidecar) {
  temp_dir root;
  const std::string dir = copy_examples(root, metadata::full), feed = root / "feed.xml";
  // The length 4 must be given because the bytes begin with a NUL: built from the bare literal,
  // the string would be empty. With the 60 zero bytes the file is 64 bytes long.
  write_file(dir + "/._" + WALK, std::string("\x00\x05\x16\x07", 4) + std::string(60, '\0'));
  // This one holds real audio, so it can only be left out for the dot at the start of its name.
  write_file(dir + "/.draft.mp3", read_file(dir + "/" + WALK));
  const result r = run(scan_to(dir, feed));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(
      lines(r.err)[1],
      "podcastfeed: 3 episodes, 80.7 kB, audio feed, 21/21 rules passed (checks: 0 errors, 5 warnings; validate --strict lists them), 2 hidden files left "
      "out (--keep-hidden keeps them), 1 warning");
  EXPECT_EQ(read_file(feed).find("._"), std::string::npos);
  // The 3 samples and the 2 hidden files make 5, so both are taken back in, the one without any
  // audio too.
  const result kept = run({"stats", dir, "--keep-hidden"});
  EXPECT_NE(kept.out.find("episodes:  5\n"), std::string::npos) << kept.out;

  // A media file named podcast takes podcast.json as its sidecar: said, and
  // read as the show's all the same.
  write_file(dir + "/podcast.mp3", read_file(dir + "/" + WALK));
  const result shared = run({"scan", dir, "--build-date", "@0"});
  EXPECT_EQ(shared.code, 0) << shared.err;
  EXPECT_EQ(lines(shared.err)[0], "podcastfeed: warning: " + dir +
                                      "/podcast.json is also the sidecar of podcast.mp3; it is read as the show's "
                                      "metadata");
  EXPECT_NE(shared.out.find("<title>Field Notes</title>"), std::string::npos);
}

TEST(CliFolder, OrderByDate) {
  temp_dir root;
  const std::string dir = copy_examples(root, metadata::full);
  write_file(dir + "/Undated.mp3", read_file(dir + "/" + WALK));
  set_mtime(dir + "/Undated.mp3", JUNE_1);
  // Runs the scan with the given order and returns the episode titles as they stand in the feed.
  const auto titles = [&](const char *order) {
    const result r = run({"scan", dir, "--order", order, "--build-date", "@0"});
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<std::string> out;
    // The search starts at the first item, which skips the channel's own title. Inside each item
    // the text between the title tags is cut out; 7 is the length of the opening tag. Starting the
    // next search at + 1 moves past the item just handled.
    for (std::size_t at = r.out.find("<item>"); at != std::string::npos; at = r.out.find("<item>", at + 1)) {
      const std::size_t a = r.out.find("<title>", at) + 7;
      out.push_back(r.out.substr(a, r.out.find("</title>", a) - a));
    }
    return out;
  };
  using v = std::vector<std::string>;
  // Sidecar dates: the theme on 4 May, the rain on 11 May, the walk on 18 May;
  // the undated file takes its modification time, 1 June.
  EXPECT_EQ(titles("name"), (v{"Rain on the Roof", "Night Walk (live)", "The Band - Opening Theme", "Undated"}));
  // The newest order is the exact reverse of the oldest, as the four dates all differ. The name
  // order agrees with neither, so an ignored option would be noticed.
  EXPECT_EQ(titles("newest"), (v{"Undated", "Night Walk (live)", "Rain on the Roof", "The Band - Opening Theme"}));
  EXPECT_EQ(titles("oldest"), (v{"The Band - Opening Theme", "Rain on the Roof", "Night Walk (live)", "Undated"}));
  const result bad = run({"scan", dir, "--order", "random"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(lines(bad.err)[0], "podcastfeed: scan: --order takes name, newest or oldest, not 'random'");
}

TEST(CliFolder, SafePublishingWithMetadata) {
  temp_dir root;
  const std::string dir = copy_examples(root, metadata::full), feed = root / "feed.xml";
  ASSERT_EQ(run(scan_to(dir, feed, {"--order", "newest"})).code, 0);
  const std::string published = read_file(feed);
  // Reordering and an unchanged folder leave the published file alone.
  const result same = run(scan_to(dir, feed, {"--order", "newest"}));
  EXPECT_EQ(same.code, 0) << same.err;
  EXPECT_NE(same.err.find("is unchanged; left as it was"), std::string::npos) << same.err;
  unlink((dir + "/" + WALK).c_str());
  unlink((dir + "/" + RAIN).c_str());
  // This run leaves out --order, so the items would also come in another order. The refusal rests
  // on which items are missing, 2 of 3, and not on their places.
  const result refused = run(scan_to(dir, feed));
  EXPECT_EQ(refused.code, 3);
  EXPECT_EQ(read_file(feed), published);
}

// ---------------------------------------------------------------------------
// The probe cache of the command.

TEST(CliCache, OneCacheFilePerFolderOutsideIt) {
  temp_dir root, cache_home;
  const std::string dir = copy_examples(root, metadata::full);
  // The names are noted before the first run, so that anything the command drops into the folder
  // shows up in the comparison below.
  const std::vector<std::string> before = names_in(dir);
  const std::string env = "XDG_CACHE_HOME=" + cache_home.path();
  // Files this new are not trusted to a cache; give them their two seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const result first = run({"scan", dir, "--build-date", "@0"}, {env});
  ASSERT_EQ(first.code, 0) << first.err;
  // The probes, and beside them the media files' tags.
  const std::vector<std::string> caches = names_in(cache_home / "podcastfeed");
  // Asserted, since the next lines read both entries by index. They count on the plain name coming
  // before the same name with .tags added.
  ASSERT_EQ(caches.size(), 2u);
  const std::string cache = cache_home / ("podcastfeed/" + caches[0]), tags = cache + ".tags";
  EXPECT_EQ(caches[1], caches[0] + ".tags");
  const std::string cached = read_file(cache);
  EXPECT_EQ(std::count(cached.begin(), cached.end(), '\n'), 4);  // a header and 3 media
  EXPECT_EQ(names_in(dir), before);                              // nothing added to the served folder
  struct stat st = {}, tags_st = {};
  ASSERT_EQ(stat(cache.c_str(), &st), 0);
  ASSERT_EQ(stat(tags.c_str(), &tags_st), 0);
  const result second = run({"scan", dir, "--build-date", "@0"}, {env});
  EXPECT_EQ(second.out, first.out);
  struct stat again = {}, tags_again = {};
  ASSERT_EQ(stat(cache.c_str(), &again), 0);
  ASSERT_EQ(stat(tags.c_str(), &tags_again), 0);
  EXPECT_EQ(again.st_ino, st.st_ino);  // all taken from them, so neither rewritten
  EXPECT_EQ(tags_again.st_ino, tags_st.st_ino);

  // Another folder gets its own file; --no-cache makes none.
  temp_dir other_root;
  const std::string other = copy_examples(other_root);
  ASSERT_EQ(run({"stats", other}, {env}).code, 0);
  const std::vector<std::string> now = names_in(cache_home / "podcastfeed");
  // The tag caches are left out of the count, so 2 means one probe cache for each of the two
  // folders.
  EXPECT_EQ(std::count_if(now.begin(), now.end(), [](const std::string &n) { return !n.ends_with(".tags"); }), 2);
  temp_dir third_root, empty_home;
  const std::string third = copy_examples(third_root);
  // An empty cache home of its own makes the check strict: not even the podcastfeed directory may
  // be made in it.
  ASSERT_EQ(run({"stats", third, "--no-cache"}, {"XDG_CACHE_HOME=" + empty_home.path()}).code, 0);
  EXPECT_EQ(names_in(empty_home.path()), std::vector<std::string>{});

  // --cache names the file, anywhere but inside the folder.
  const std::string named = cache_home / "mine.probes";
  ASSERT_EQ(run({"validate", dir, "--cache", named}, {env}).code, 0);
  EXPECT_TRUE(file_exists(named));
  // A cache inside the scanned folder is refused as wrong usage, with code 2, and the last check
  // makes sure that nothing was created before the refusal.
  const result inside = run({"scan", dir, "--cache", dir + "/probes"}, {env});
  EXPECT_EQ(inside.code, 2);
  EXPECT_EQ(inside.err, "podcastfeed: --cache " + dir +
                            "/probes: must not be inside the scanned folder, which a web server may serve\n");
  EXPECT_FALSE(file_exists(dir + "/probes"));
}

// A --cache name that holds something else than a probe cache (by its first
// line) is left as it is, with a warning, and nothing is cached there; so is
// a tag cache name that holds something else than a tag cache.
TEST(CliCache, AFileThatIsNoCacheIsKeptWithAWarning) {
  temp_dir root;
  const std::string dir = copy_examples(root, metadata::full), notes = root / "notes.txt", fifo = root / "cache.pipe";
  write_file(notes, "notes for the show\nsecond line\n");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A text file and a FIFO get the same treatment. The cache only saves work, so the command still
  // does its job and gives 0. The FIFO has no writer, so opening it for reading in the plain way
  // would wait without end.
  for (const std::string &cache : {notes, fifo}) {
    const result r = run({"stats", dir, "--cache", cache});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("podcastfeed: warning: the probe cache " + cache +
                         " holds something else than a probe cache (by its first line): it is left as it is, and no "
                         "probes are cached\n"),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(read_file(notes), "notes for the show\nsecond line\n");
  struct stat st = {};
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  // lstat looks at the name itself. The FIFO must still be one, and not a regular file that a
  // cache was written to and renamed over it.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // So does the tag cache beside a probe cache.
  const std::string other = root / "other.probes";
  write_file(other + ".tags", "notes for the show\n");
  const result tags = run({"stats", dir, "--cache", other});
  EXPECT_NE(tags.err.find("podcastfeed: warning: the tag cache " + other +
                          ".tags holds something else than a tag cache: it is left as it is, and no tags are cached\n"),
            std::string::npos)
      << tags.err;
  EXPECT_EQ(read_file(other + ".tags"), "notes for the show\n");
  // A cache of the command's own, new or kept, says nothing.
  const std::string probes = root / "mine.probes";
  // The first round starts without the file and the second finds the one just made, so both a new
  // cache and an accepted one are covered. The word is searched for with a space on each side, as
  // both warnings have it.
  for (int round = 0; round < 2; ++round) {
    const result r = run({"stats", dir, "--cache", probes});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find(" cache "), std::string::npos) << r.err;
  }
  EXPECT_TRUE(file_exists(probes));
}

// ---------------------------------------------------------------------------
// The files the command reads: a file named on the command line may be a
// pipe; one that lies in the folder must be a regular file, and a FIFO in its
// place never stalls a run.

TEST(CliFiles, ConfigFromAPipe) {
  temp_dir root;
  const std::string dir = copy_examples(root), pipe = root / "config.pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // The writer waits for the command to open the pipe, as a shell's <(...) does.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) {
      // Opened for writing without blocking, a FIFO fails until somebody has it open for reading,
      // so the thread tries again every 5 ms. A blocking open could not be called off if the
      // command never came to read the pipe.
      const int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      const std::string json = R"({"playlist_name":"From a Pipe"})";
      EXPECT_EQ(write(fd, json.data(), json.size()), static_cast<ssize_t>(json.size()));
      // Closing the only writing end gives the reader its end of file. Without it the command
      // would go on waiting for more JSON.
      close(fd);
      return;
    }
  });
  const result r = run({"stats", dir, "--config", pipe});
  // The flag ends the loop in case the command quit without opening the pipe, and the join would
  // otherwise wait forever. Both come before the checks, since the thread uses local variables and
  // a std::thread destroyed while joinable ends the program.
  stop = true;
  writer.join();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("title:     From a Pipe\n"), std::string::npos) << r.out;
}

TEST(CliFiles, AFifoInTheFolderIsRefusedWithoutWaiting) {
  temp_dir root;
  const std::string dir = copy_examples(root), feed = root / "feed.pipe";
  // The library writes a feed into a FIFO, and fails at once without a reader.
  ASSERT_EQ(mkfifo(feed.c_str(), 0600), 0);
  library_scan(dir);
  ASSERT_EQ(feed_generate_to(feed.c_str()), -1);
  // The message is copied for the last case below, which uses the same path, so that the command
  // can be held to the library's own words.
  const std::string no_reader = feed_last_error();
  ASSERT_EQ(unlink(feed.c_str()), 0);

  struct fifo_case {
    std::string fifo;
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const std::string walk = dir + "/" + WALK;
  // What a FIFO means depends on whose place it takes. As podcast.json it is an error, as a
  // sidecar it counts as no sidecar, and as the feed it fails for want of a reader.
  const fifo_case cases[] = {
      {dir + "/podcast.json",
       {"stats", dir},
       2,
       "podcastfeed: " + dir + "/podcast.json: not a regular file of at most 1 MiB\n"},
      {dir + "/" + stem_of(WALK) + ".json", {"sidecar", "get", walk}, 1, "podcastfeed: " + walk + " has no sidecar\n"},
      {feed, scan_to(dir, feed), 2, BASE_WARNING + "podcastfeed: " + no_reader + "\n"},
  };
  for (const fifo_case &c : cases) {
    ASSERT_EQ(mkfifo(c.fifo.c_str(), 0600), 0) << c.fifo;
    // No time limit is set here: a command that waited on the FIFO would simply not come back, so
    // returning at all is part of what is checked.
    const result r = run(c.args);
    EXPECT_EQ(r.code, c.code) << c.fifo;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    // Removed before the next case, because the FIFO in place of podcast.json would make the later
    // scan of the same folder fail for the wrong reason.
    ASSERT_EQ(unlink(c.fifo.c_str()), 0);
  }
}
