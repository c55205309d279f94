// The probe memo and the scan's probe cache file: an unchanged file is not
// read again, every change is seen, and a bad cache is never trusted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"
#include "lifecycle.h"
#include "probe_cache.h"
#include "support.h"

namespace {

// 2026-06-01 10:00:00 UTC.
constexpr std::time_t JUNE_1 = 1780308000;
// Files made by a test are seconds old at most; this dates its probes late
// enough for them to count as settled.
constexpr std::int64_t SETTLED = 60;

const char *const MEDIA[][2] = {
    {"a.mp3", "cbr128_44k.mp3"}, {"b.m4a", "aac_faststart.m4a"}, {"c.mp4", "h264_aac.mp4"}, {"d.mp3", "vbr_xing.mp3"}};

void set_mtime(const std::string &path, std::time_t t) {
  const timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::string put(const std::string &dir, const char *name, const char *source) {
  const std::string path = dir + "/" + name;
  write_file(path, read_file(data(source)));
  set_mtime(path, JUNE_1);
  return path;
}

void fill(const std::string &dir) {
  for (const auto &m : MEDIA) put(dir, m[0], m[1]);
}

// The scan's threads: the cache file is then read while the folder is walked.
int s_jobs = 1;

std::string config(const std::string &cache) {
  return "{\"probe_cache\":\"" + cache + "\",\"jobs\":" + std::to_string(s_jobs) + "}";
}

// Scans as a fresh process would (memo empty, probes dated late) and
// returns the document, with a fixed build date so that runs compare.
std::string scan(const std::string &dir, const std::string &cache, std::uint64_t *reads = nullptr) {
  state_reset();
  pf_probe_clock_shift_s = SETTLED;
  const std::uint64_t before = pf_probe_reads;
  const std::string cfg = cache.empty() ? "{}" : config(cache);
  EXPECT_EQ(feed_episode_scan(dir.c_str(), cfg.c_str()), 0) << feed_last_error();
  EXPECT_STREQ(feed_last_error(), "");
  if (reads) *reads = pf_probe_reads - before;
  feed_channel_set("lastBuildDate", "Mon, 01 Jun 2026 10:00:00 GMT");
  return feed_generate();
}

// Each of its tests with one reader and with the scan's threads.
class ProbeCacheJobs : public testing::TestWithParam<int> {
 protected:
  void SetUp() override { s_jobs = GetParam(); }
  void TearDown() override { s_jobs = 1; }
};

}  // namespace

TEST(ProbeMemo, AnUnchangedFileIsNotReadAgain) {
  temp_dir dir;
  const std::string a = put(dir.path(), "a.mp3", "cbr128_44k.mp3");
  pf_probe_clock_shift_s = SETTLED;
  const std::uint64_t before = pf_probe_reads;
  const std::string first = media_probe(a.c_str());
  feed_channel_set("bad key", "x");  // leaves an error text behind
  EXPECT_EQ(media_probe(a.c_str()), first);
  EXPECT_STREQ(feed_last_error(), "");  // a hit clears it as a probe does
  EXPECT_EQ(pf_probe_reads - before, 1u);

  // Failures are probed every time, with their messages.
  const std::string bad = dir / "bad.mp3";
  write_file(bad, std::string(4000, 'x'));
  set_mtime(bad, JUNE_1);
  const std::string fail = media_probe(bad.c_str());
  const std::string message = feed_last_error();
  EXPECT_NE(fail.find("\"error\""), std::string::npos);
  EXPECT_EQ(media_probe(bad.c_str()), fail);
  EXPECT_EQ(feed_last_error(), message);
  EXPECT_EQ(pf_probe_reads - before, 3u);
}

TEST(ProbeMemo, TwoSecondRule) {
  temp_dir dir;
  const std::string a = put(dir.path(), "a.mp3", "cbr128_44k.mp3");
  // Just written: its status changed a moment ago, so nothing is kept.
  const std::uint64_t before = pf_probe_reads;
  const std::string first = media_probe(a.c_str());
  EXPECT_EQ(media_probe(a.c_str()), first);
  EXPECT_EQ(pf_probe_reads - before, 2u);
  // A file modified in the future of the probe is not kept either.
  const std::string b = put(dir.path(), "b.mp3", "cbr128_44k.mp3");
  set_mtime(b, std::time(nullptr) + 3600);
  pf_probe_clock_shift_s = SETTLED;
  media_probe(b.c_str());
  media_probe(b.c_str());
  EXPECT_EQ(pf_probe_reads - before, 4u);
  // Two seconds on, by the real clock, the same file is kept.
  pf_probe_clock_shift_s = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(media_probe(a.c_str()), first);
  EXPECT_EQ(media_probe(a.c_str()), first);
  EXPECT_EQ(pf_probe_reads - before, 5u);
}

TEST(ProbeMemo, LeastRecentlyUsedMakesRoom) {
  temp_dir dir;
  const std::string a = put(dir.path(), "a.mp3", "cbr128_44k.mp3");
  pf_probe_clock_shift_s = SETTLED;
  // Hard links: one file, as many paths as the memo has room for and one more.
  std::vector<std::string> paths{a};
  for (int i = 1; i <= PF_MAX_EPISODES; ++i) {
    paths.push_back(dir / std::string("l").append(std::to_string(i)).append(".mp3"));
    ASSERT_EQ(link(a.c_str(), paths.back().c_str()), 0);
  }
  for (int i = 0; i < PF_MAX_EPISODES; ++i) media_probe(paths[static_cast<std::size_t>(i)].c_str());
  const std::uint64_t full = pf_probe_reads;
  media_probe(paths[0].c_str());  // a hit: now the most recently used
  EXPECT_EQ(pf_probe_reads, full);
  media_probe(paths.back().c_str());  // makes room by dropping paths[1]
  media_probe(paths[0].c_str());
  EXPECT_EQ(pf_probe_reads, full + 1);
  media_probe(paths[1].c_str());
  EXPECT_EQ(pf_probe_reads, full + 2);
}

TEST_P(ProbeCacheJobs, ARescanOfAnUnchangedFolderReadsNoMedia) {
  temp_dir dir, cache_dir;
  fill(dir.path());
  const std::string cache = cache_dir / "probes";
  std::uint64_t reads = 0;
  const std::string fresh = scan(dir.path(), "", &reads);
  EXPECT_EQ(reads, 4u);
  EXPECT_EQ(scan(dir.path(), cache, &reads), fresh);
  EXPECT_EQ(reads, 4u);
  ASSERT_TRUE(file_exists(cache));
  const std::string text = read_file(cache);
  struct stat st = {};
  ASSERT_EQ(stat(cache.c_str(), &st), 0);
  EXPECT_EQ(scan(dir.path(), cache, &reads), fresh);
  EXPECT_EQ(reads, 0u);
  // Nothing changed: the cache file was not written again.
  struct stat again = {};
  ASSERT_EQ(stat(cache.c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, st.st_ino);
  EXPECT_EQ(read_file(cache), text);
  // One header line and one line per media file, each naming its path.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
  for (const auto &m : MEDIA) EXPECT_NE(text.find(dir / m[0]), std::string::npos);
}

TEST(ProbeCache, EveryChangeIsSeen) {
  struct change_case {
    const char *what;
    std::function<void(const std::string &dir)> apply;
    std::uint64_t reads;  // media read by the rescan
  };
  const change_case cases[] = {
      {"same size, modification time restored",
       [](const std::string &d) {
         std::string bytes = read_file(d + "/a.mp3");
         bytes[bytes.size() - 100] ^= 0x55;
         write_file(d + "/a.mp3", bytes);
         set_mtime(d + "/a.mp3", JUNE_1);
       },
       1},
      {"replaced by rename",
       [](const std::string &d) {
         write_file(d + "/new.tmp", read_file(data("mpeg2_22k.mp3")));
         set_mtime(d + "/new.tmp", JUNE_1);
         ASSERT_EQ(rename((d + "/new.tmp").c_str(), (d + "/a.mp3").c_str()), 0);
       },
       1},
      {"truncated", [](const std::string &d) { ASSERT_EQ(truncate((d + "/d.mp3").c_str(), 5000), 0); }, 1},
      {"touched", [](const std::string &d) { set_mtime(d + "/b.m4a", JUNE_1 + 1); }, 1},
      {"removed", [](const std::string &d) { ASSERT_EQ(unlink((d + "/c.mp4").c_str()), 0); }, 0},
      {"added", [](const std::string &d) { put(d, "e.mp3", "id3v24.mp3"); }, 1},
  };
  for (const change_case &c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir, cache_dir;
    fill(dir.path());
    const std::string cache = cache_dir / "probes";
    scan(dir.path(), cache);
    c.apply(dir.path());
    std::uint64_t reads = 0;
    const std::string fresh = scan(dir.path(), "");
    EXPECT_EQ(scan(dir.path(), cache, &reads), fresh);
    EXPECT_EQ(reads, c.reads);
    // The cache now holds the folder as it is: nothing more to read.
    EXPECT_EQ(scan(dir.path(), cache, &reads), fresh);
    EXPECT_EQ(reads, 0u);
    if (std::string(c.what) == "removed") {
      EXPECT_EQ(read_file(cache).find("c.mp4"), std::string::npos);
    }
  }
}

TEST_P(ProbeCacheJobs, BadCacheFilesAreIgnoredAndRebuilt) {
  temp_dir dir, cache_dir;
  fill(dir.path());
  const std::string good_cache = cache_dir / "good";
  const std::string fresh = scan(dir.path(), good_cache);
  const std::string good = read_file(good_cache);
  const std::size_t second_line = good.find('\n') + 1;
  // An entry that lies about a file's result, otherwise well made.
  std::string lying = good;
  const std::size_t dur = lying.find("duration_s\\\":") + 13;
  lying[dur] = '9';

  // A cache file of ours that is wrong anywhere is rebuilt; a file whose
  // first line is no cache header of ours is not a cache, and is left
  // alone: the scan then runs without one.
  struct bad_case {
    const char *what;
    std::string text;
    bool ours;
  };
  const bad_case cases[] = {
      {"empty", "", false},
      {"garbage", "\x01\x02not json at all\n", false},
      {"notes", "my notes\nabout the show\n", false},
      {"truncated in a line", good.substr(0, good.size() - 20), true},
      {"without its last line feed", good.substr(0, good.size() - 1), true},
      {"another version",
       "{\"format\":\"tarnwick-podcastfeed probe cache\",\"version\":99}\n" + good.substr(second_line), true},
      {"a foreign file", "{\"format\":\"something else\",\"version\":1}\n" + good.substr(second_line), false},
      {"no header", good.substr(second_line), false},
      {"an entry of the wrong type", good + "{\"path\":7}\n", true},
      {"a result of another size",
       [&] {
         std::string t = good;
         t[t.find("\\\"size\\\":") + 9] = '9';
         return t;
       }(),
       true},
  };
  for (const bad_case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string cache = cache_dir / "bad";
    write_file(cache, c.text);
    std::uint64_t reads = 0;
    EXPECT_EQ(scan(dir.path(), cache, &reads), fresh);
    EXPECT_EQ(reads, 4u);
    // Rebuilt, so that the next scan reads nothing; or untouched.
    EXPECT_EQ(scan(dir.path(), cache, &reads), fresh);
    EXPECT_EQ(reads, c.ours ? 0u : 4u);
    if (!c.ours) {
      EXPECT_EQ(read_file(cache), c.text);
    }
    unlink(cache.c_str());
  }
  // Through a link to another file, that file is left alone too.
  const std::string notes = cache_dir / "notes.txt", link = cache_dir / "link";
  write_file(notes, "my notes\n");
  ASSERT_EQ(symlink(notes.c_str(), link.c_str()), 0);
  EXPECT_EQ(scan(dir.path(), link), fresh);
  EXPECT_EQ(read_file(notes), "my notes\n");
  // A well-formed entry is trusted: the cache is the user's own file.
  write_file(good_cache, lying);
  std::uint64_t reads = 0;
  EXPECT_NE(scan(dir.path(), good_cache, &reads), fresh);
  EXPECT_EQ(reads, 0u);

  // Things that are not regular files: never read, never waited on, and
  // the scan is what it would be without a cache.
  const std::string fifo = cache_dir / "fifo", sub = cache_dir / "sub";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  for (const std::string &cache : {fifo, sub}) {
    EXPECT_EQ(scan(dir.path(), cache, &reads), fresh);
    EXPECT_EQ(reads, 4u);
  }
}

TEST(ProbeCache, TwoFoldersNeverShareEntries) {
  temp_dir one, two, cache_dir;
  fill(one.path());
  fill(two.path());
  put(two.path(), "a.mp3", "mpeg2_22k.mp3");  // same name, other content
  const std::string cache = cache_dir / "probes";
  scan(one.path(), cache);
  std::uint64_t reads = 0;
  const std::string fresh_two = scan(two.path(), "");
  EXPECT_EQ(scan(two.path(), cache, &reads), fresh_two);
  EXPECT_EQ(reads, 4u);
  const std::string text = read_file(cache);
  EXPECT_EQ(text.find(one.path()), std::string::npos);
  EXPECT_NE(text.find(two.path()), std::string::npos);
}

TEST(ProbeCache, AFailedCacheWriteChangesNothing) {
  temp_dir dir, cache_dir;
  fill(dir.path());
  const std::string fresh = scan(dir.path(), "");
  for (const std::string &cache : {cache_dir / "no/such/dir/probes", cache_dir.path()}) {
    state_reset();
    pf_probe_clock_shift_s = SETTLED;
    const std::string cfg = config(cache);
    EXPECT_EQ(feed_episode_scan(dir.path().c_str(), cfg.c_str()), 0);
    EXPECT_STREQ(feed_last_error(), "");
    feed_channel_set("lastBuildDate", "Mon, 01 Jun 2026 10:00:00 GMT");
    EXPECT_EQ(feed_generate(), fresh);
  }
  // A path longer than the scan takes names no cache at all, not a cut one.
  const std::string long_path = std::string(cache_dir.path()).append("/").append(5000, 'c');
  EXPECT_EQ(scan(dir.path(), long_path), fresh);
  EXPECT_EQ(names_in(cache_dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(ProbeCache, ProbeCacheJobs, testing::Values(1, 8),
                         [](const testing::TestParamInfo<int> &p) { return "jobs" + std::to_string(p.param); });
