// A rescan of an unchanged folder with the probe cache, beside its floor
// (listing the folder and stat-ing every file) and a fresh scan.
//
// The folder holds 4096 media files: 2048 one-hour 128 kbit/s MP3s (57.6 MB
// each; hard links to 8 distinct files, so that the folder fits a small disk)
// and 2048 small M4A files. Before each timed run every file's pages are
// evicted with posix_fadvise(POSIX_FADV_DONTNEED), so that a read of a media
// file would go to the disk.
// Run from the release preset: build/release/bench/bench_scan
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "in_turn.h"
#include "internal.h"
#include "lifecycle.h"
#include "name_list.h"
#include "probe_cache.h"
#include "support.h"

namespace {

constexpr int LONG_FILES = 2048, SHORT_FILES = 2048, DISTINCT_LONG = 8;

struct folder {
  temp_dir root;
  std::string dir = root / "show";
  std::string cache = root / "probes";
  std::vector<std::string> files;

  folder() {
    mkdir(dir.c_str(), 0755);
    std::string frame(417, '\0');
    frame[0] = '\xFF', frame[1] = '\xFB', frame[2] = '\x90', frame[3] = '\x44';
    std::string hour;
    hour.reserve(417u * 137800u);
    for (int i = 0; i < 137800; ++i) hour += frame;
    std::vector<std::string> distinct;
    for (int k = 0; k < DISTINCT_LONG; ++k) {
      distinct.push_back(root / ("hour" + std::to_string(k) + ".mp3"));
      hour[100] = static_cast<char>(k);  // distinct bytes, distinct pages
      write_file(distinct.back(), hour);
    }
    const std::string small = read_file(std::string(PF_BENCH_DATA) + "/aac_faststart.m4a");
    char name[64];
    for (int i = 0; i < LONG_FILES; ++i) {
      std::snprintf(name, sizeof name, "/episode %04d.mp3", i);
      files.push_back(dir + name);
      link(distinct[static_cast<std::size_t>(i % DISTINCT_LONG)].c_str(), files.back().c_str());
    }
    for (int i = 0; i < SHORT_FILES; ++i) {
      std::snprintf(name, sizeof name, "/short %04d.m4a", i);
      files.push_back(dir + name);
      write_file(files.back(), small);
    }
    // Old enough to be trusted to the cache.
    const timespec old[2] = {{1780308000, 0}, {1780308000, 0}};
    for (const std::string &f : files) utimensat(AT_FDCWD, f.c_str(), old, 0);
    sleep(3);  // and their status changes settled
  }

  void evict() const {
    for (const std::string &f : files) {
      const int fd = open(f.c_str(), O_RDONLY);
      if (fd < 0) continue;
      fdatasync(fd);
      posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      close(fd);
    }
  }

  std::string config() const { return "{\"probe_cache\":\"" + cache + "\"}"; }
};

folder &the_folder() {
  static folder f;
  return f;
}

// The floor: list the folder and stat every entry.
void BM_ListAndStat(benchmark::State &state) {
  folder &f = the_folder();
  for (auto _ : state) {
    state.PauseTiming();
    f.evict();
    state.ResumeTiming();
    DIR *d = opendir(f.dir.c_str());
    struct stat st = {};
    long n = 0;
    while (const dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      n += stat((f.dir + "/" + e->d_name).c_str(), &st) == 0;
    }
    closedir(d);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_ListAndStat)->Unit(benchmark::kMillisecond);

// A rescan as a new process makes it: the memo empty, the cache file full.
void BM_RescanWithCache(benchmark::State &state) {
  folder &f = the_folder();
  const std::string cfg = f.config();
  state_reset();
  feed_episode_scan(f.dir.c_str(), cfg.c_str());  // fills the cache file
  std::uint64_t reads = 0;
  for (auto _ : state) {
    state.PauseTiming();
    state_reset();
    f.evict();
    const std::uint64_t before = pf_probe_reads;
    state.ResumeTiming();
    feed_episode_scan(f.dir.c_str(), cfg.c_str());
    state.PauseTiming();
    reads += pf_probe_reads - before;
    state.ResumeTiming();
  }
  state.counters["media_read"] = static_cast<double>(reads);
  state.counters["episodes"] = feed_episode_count();
}
BENCHMARK(BM_RescanWithCache)->Unit(benchmark::kMillisecond);

// The same scan without a cache, pages evicted: every MP3 walked from disk
// (the hard links share their pages, so only the first of each 8 is cold).
void BM_FreshScan(benchmark::State &state) {
  folder &f = the_folder();
  for (auto _ : state) {
    state.PauseTiming();
    state_reset();
    f.evict();
    state.ResumeTiming();
    feed_episode_scan(f.dir.c_str(), nullptr);
  }
  state.counters["episodes"] = feed_episode_count();
}
BENCHMARK(BM_FreshScan)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

namespace {

// 4096 small M4A files (hard links to one real-encoder file) and sidecars for
// a quarter of them: a fresh scan, nothing remembered, beside its floor of a
// stat, an open, a 64-byte read and a close per file.
struct small_folder {
  temp_dir root;
  std::string dir = root / "small";
  std::vector<std::string> files;
  small_folder() {
    mkdir(dir.c_str(), 0755);
    const std::string source = root / "one.m4a";
    write_file(source, read_file(std::string(PF_BENCH_DATA) + "/aac_faststart.m4a"));
    char name[64];
    for (int i = 0; i < 4096; ++i) {
      std::snprintf(name, sizeof name, "/episode %04d.m4a", i);
      files.push_back(dir + name);
      link(source.c_str(), files.back().c_str());
      if (i % 4 == 0) {
        std::snprintf(name, sizeof name, "/episode %04d.json", i);
        write_file(dir + name, "{\"thumbnail\":\"https://media.example.org/t.jpg\",\"author\":\"A\"}");
      }
    }
  }
};

small_folder &the_small_folder() {
  static small_folder f;
  return f;
}

void BM_StatOpenReadEach(benchmark::State &state) {
  small_folder &f = the_small_folder();
  for (auto _ : state)
    for (const std::string &p : f.files) benchmark::DoNotOptimize(stat_open_read64(p));
}
BENCHMARK(BM_StatOpenReadEach)->Unit(benchmark::kMillisecond);

void BM_FreshScanSmallFiles(benchmark::State &state) {
  small_folder &f = the_small_folder();
  for (auto _ : state) {
    state.PauseTiming();
    state_reset();
    state.ResumeTiming();
    feed_episode_scan(f.dir.c_str(), nullptr);
  }
  state.counters["episodes"] = feed_episode_count();
}
BENCHMARK(BM_FreshScanSmallFiles)->Unit(benchmark::kMillisecond);

// The feed of a real scan of the small folder, generated and checked. Each
// generation (the default) looks up every episode's file to decide its
// enclosure, so that its floor is a stat of each file and a memcpy of the
// document; with the kept status (Arg 1) it looks up none, and the memcpy
// alone is its floor. Checking adds one memchr pass over the document.
void scan_small(const char *status) {
  state_reset();
  feed_option_set("status", status);
  feed_episode_scan(the_small_folder().dir.c_str(), nullptr);
}

void BM_GenerateAfterScan(benchmark::State &state) {
  scan_small(state.range(0) ? "kept" : "each");
  for (auto _ : state) benchmark::DoNotOptimize(feed_generate());
  state.counters["bytes"] = static_cast<double>(std::strlen(feed_generate()));
  state.counters["episodes"] = feed_episode_count();
}
BENCHMARK(BM_GenerateAfterScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ValidateAfterScan(benchmark::State &state) {
  scan_small(state.range(0) ? "kept" : "each");
  for (auto _ : state) benchmark::DoNotOptimize(feed_validate());
}
BENCHMARK(BM_ValidateAfterScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The floors, over the same document: a stat of each episode's file (Arg 1)
// or none (Arg 0), then a memcpy of the document, and with Arg 2 set, a
// memchr pass over it too.
struct scanned_document {
  std::string doc, copy;
  std::vector<std::string> files;
  scanned_document() : doc(feed_generate()), copy(doc.size(), '\0') {
    for (int i = 0; i < feed_episode_count(); ++i) files.emplace_back(feed_episode_field(i, "file"));
  }
  void floor(bool stats, bool memchr_pass) {
    long n = 0;
    struct stat st = {};
    if (stats)
      for (const std::string &f : files) n += stat(f.c_str(), &st) == 0;
    std::memcpy(copy.data(), doc.data(), doc.size());
    if (memchr_pass)
      for (const char *p = copy.data(), *e = p + copy.size();
           (p = static_cast<const char *>(std::memchr(p, '<', static_cast<std::size_t>(e - p)))); ++p)
        ++n;
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
};

void BM_StatsAndMemcpyOfScannedDocument(benchmark::State &state) {
  scan_small("each");
  scanned_document d;
  for (auto _ : state) d.floor(state.range(0) != 0, state.range(1) != 0);
}
BENCHMARK(BM_StatsAndMemcpyOfScannedDocument)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond);

// Generation (Arg 0) or validation (Arg 1) after the scan, each file looked
// up, and its floor in turn, pair by pair, so that both see the same state
// of a busy machine: the counter `over_floor` is the median of the pairs'
// ratios. The time reported is the generation's or the validation's.
void BM_AfterScanBesideFloor(benchmark::State &state) {
  scan_small("each");
  scanned_document d;
  const bool validate = state.range(0) != 0;
  time_in_turn(
      state, "over_floor",
      [validate] {
        if (validate) benchmark::DoNotOptimize(feed_validate());
        else benchmark::DoNotOptimize(feed_generate());
      },
      [&d, validate] { d.floor(true, validate); });
}
BENCHMARK(BM_AfterScanBesideFloor)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The scan's sort of its listing, at 1000, 4096 and 10000 entries named as a
// show's files are, in the order a directory gives them (shuffled): the
// benchmark fits its growth, which is n log n.
void BM_SortListing(benchmark::State &state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> names;
  char name[96];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(name, sizeof name, "Episode %05zu - Rain on the Roof [x7Kq9Lm2Pw0].%s", i, i % 3 ? "m4a" : "mp3");
    names.emplace_back(name);
  }
  std::uint64_t x = 0x9E3779B97F4A7C15ull;  // a fixed shuffle, the same in every run
  for (std::size_t i = n; i > 1; --i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::swap(names[i - 1], names[x % i]);
  }
  for (auto _ : state) {
    state.PauseTiming();
    name_list list;
    for (const std::string &s : names) list.add(s.c_str());
    state.ResumeTiming();
    list.sort();
    benchmark::DoNotOptimize(list[0]);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SortListing)
    ->Arg(1000)
    ->Arg(4096)
    ->Arg(10000)
    ->Complexity(benchmark::oNLogN)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
