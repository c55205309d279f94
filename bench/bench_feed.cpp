// Speed of the hot paths: probing a long MP3 frame by frame (beside reading
// it once), probing an MP4 with its movie box at the end and a WAV that is
// mostly a hole, and generating a full feed of 4096 episodes.
// Run from the release preset: build/release/bench/bench_feed
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <yyjson.h>

#include "feed_check.h"
#include "feed_output.h"
#include "in_turn.h"
#include "episodes.h"
#include "internal.h"
#include "probe_cache.h"
#include "support.h"

namespace {

// One hour of 128 kbit/s MPEG-1 Layer III at 44.1 kHz (about 137,800 frames
// of 417 bytes) written to a file of its own.
struct long_mp3 {
  temp_dir dir;
  std::string path = dir / "long.mp3";
  std::size_t size = 417u * 137800u;
  long_mp3() {
    std::string frame(417, '\0');
    frame[0] = '\xFF', frame[1] = '\xFB', frame[2] = '\x90', frame[3] = '\x44';
    std::string bytes;
    bytes.reserve(size);
    for (int i = 0; i < 137800; ++i) bytes += frame;
    write_file(path, bytes);
  }
};

// The floor of the walk: one read() of the whole file in 1 MiB blocks.
void read_whole(const std::string &path, std::string &block) {
  const int fd = open(path.c_str(), O_RDONLY);
  while (read(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
  benchmark::DoNotOptimize(block.data());
}

void BM_ProbeLongMp3(benchmark::State &state) {
  pf_probe_clock_shift_s = -(std::int64_t{1} << 40);  // every probe reads
  const long_mp3 f;
  for (auto _ : state) benchmark::DoNotOptimize(media_probe(f.path.c_str()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.size));
}
BENCHMARK(BM_ProbeLongMp3)->Unit(benchmark::kMillisecond);

void BM_ProbeMp4MoovAtEnd(benchmark::State &state) {
  pf_probe_clock_shift_s = -(std::int64_t{1} << 40);
  const std::string bytes =
      box("ftyp", "M4A ") + box("mdat", std::string(20u << 20, '\0')) + box("moov", mvhd(1000, 3600000) + trak("mp4a"));
  temp_dir dir;
  const std::string path = dir / "end.m4a";
  write_file(path, bytes);
  for (auto _ : state) benchmark::DoNotOptimize(media_probe(path.c_str()));
}
BENCHMARK(BM_ProbeMp4MoovAtEnd)->Unit(benchmark::kMicrosecond);

// 100 MB of the smallest frames there are (MPEG-2.5 Layer III at 8 kbit/s
// and 12 kHz: 48 bytes each, about 2.2 million of them): the walk's cost per
// frame, at its worst.
void BM_ProbeMinimumFrames100MB(benchmark::State &state) {
  pf_probe_clock_shift_s = -(std::int64_t{1} << 40);
  std::string frame(48, '\0');
  frame[0] = '\xFF', frame[1] = '\xE3', frame[2] = '\x14', frame[3] = '\x44';
  std::string bytes;
  bytes.reserve(100u << 20);
  while (bytes.size() + 48 <= (100u << 20)) bytes += frame;
  temp_dir dir;
  const std::string path = dir / "small-frames.mp3";
  write_file(path, bytes);
  for (auto _ : state) benchmark::DoNotOptimize(media_probe(path.c_str()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
  state.counters["frames"] = static_cast<double>(bytes.size() / 48);
}
BENCHMARK(BM_ProbeMinimumFrames100MB)->Unit(benchmark::kMillisecond);

// The floor for the walk above: one read() of the whole file in 1 MiB blocks.
void BM_ReadLongMp3Once(benchmark::State &state) {
  const long_mp3 f;
  std::string block(1u << 20, '\0');
  for (auto _ : state) read_whole(f.path, block);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.size));
}
BENCHMARK(BM_ReadLongMp3Once)->Unit(benchmark::kMillisecond);

// The walk and its floor in turn, pair by pair, so that both see the same
// state of a busy machine: the counter `walk_over_read` is the median of
// the pairs' ratios. The time reported is the walk's.
void BM_Mp3WalkBesideRead(benchmark::State &state) {
  pf_probe_clock_shift_s = -(std::int64_t{1} << 40);
  const long_mp3 f;
  std::string block(1u << 20, '\0');
  time_in_turn(
      state, "walk_over_read", [&f] { benchmark::DoNotOptimize(media_probe(f.path.c_str())); },
      [&f, &block] { read_whole(f.path, block); });
}
BENCHMARK(BM_Mp3WalkBesideRead)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same file mapped, one byte of each 4 KiB page touched: what a walk
// over a mapping would pay before reading any header. Its cost swings with
// how the kernel holds the file's pages, so it is shown beside the floor,
// not as one.
void BM_TouchLongMp3Pages(benchmark::State &state) {
  const long_mp3 f;
  for (auto _ : state) {
    const int fd = open(f.path.c_str(), O_RDONLY);
    void *map = mmap(nullptr, f.size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED) {
      state.SkipWithError("mmap failed");
      break;
    }
    unsigned sum = 0;
    const auto *p = static_cast<const volatile unsigned char *>(map);
    for (std::size_t off = 0; off < f.size; off += 4096) sum += p[off];
    benchmark::DoNotOptimize(sum);
    munmap(map, f.size);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.size));
}
BENCHMARK(BM_TouchLongMp3Pages)->Unit(benchmark::kMillisecond);

// A forged WAV of a header and an 8 GiB hole: it must cost a few system
// calls, not one step per 8 bytes of hole.
void BM_ProbeSparseWav(benchmark::State &state) {
  pf_probe_clock_shift_s = -(std::int64_t{1} << 40);
  temp_dir dir;
  const std::string path = dir / "hole.wav";
  write_file(path, riff_wave(chunk("fmt ", wav_fmt(1, 2, 44100, 16))));
  if (truncate(path.c_str(), off_t{8} << 30) != 0) state.SkipWithError("truncate failed");
  for (auto _ : state) benchmark::DoNotOptimize(media_probe(path.c_str()));
}
BENCHMARK(BM_ProbeSparseWav)->Unit(benchmark::kMicrosecond);

// 4096 typical episodes: a title, file, date, type, size and duration each.
void fill_full_table() {
  feed_url_base("https://media.example.org/pod", "/srv/pod");
  feed_channel_set("lastBuildDate", "Mon, 01 Jun 2026 10:00:00 GMT");
  ep_table_clear();
  for (int i = 0; i < PF_MAX_EPISODES; ++i) {
    pf_episode &ep = s_eps[i];
    ep_reset(&ep);
    char text[128];
    std::snprintf(text, sizeof text, "/srv/pod/season-1/episode %04d & friends.mp3", i);
    copy_cut(ep.file, text);
    std::snprintf(text, sizeof text, "Episode %d: \"Rain\" & <Thunder>", i);
    copy_cut(ep.title, text);
    copy_cut(ep.pubDate, "Mon, 01 Jun 2026 10:00:00 GMT");
    copy_cut(ep.mime, "audio/mpeg");
    ep.size = 12345678;
    ep.duration_s = 3725;
    ep.url_explicit = 1;  // no file-system lookup per item
  }
  s_ep_n = PF_MAX_EPISODES;
}

// The buffer already grown by an earlier call.
void BM_GenerateFullTable(benchmark::State &state) {
  fill_full_table();
  feed_generate();
  for (auto _ : state) benchmark::DoNotOptimize(feed_generate());
  state.counters["bytes"] = static_cast<double>(std::strlen(s_genbuf));
}
BENCHMARK(BM_GenerateFullTable)->Unit(benchmark::kMillisecond);

// The first call of a process: the buffer starts at its first size.
void BM_GenerateFirstCall(benchmark::State &state) {
  fill_full_table();
  for (auto _ : state) {
    state.PauseTiming();
    pf_free(s_genbuf);
    s_genbuf = nullptr;
    s_gensz = 0;
    state.ResumeTiming();
    benchmark::DoNotOptimize(feed_generate());
  }
}
BENCHMARK(BM_GenerateFirstCall)->Unit(benchmark::kMillisecond);

// The floor of generation: one memcpy of the document.
void BM_MemcpyDocument(benchmark::State &state) {
  fill_full_table();
  const std::string doc = feed_generate();
  std::string copy(doc.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), doc.data(), doc.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = static_cast<double>(doc.size());
}
BENCHMARK(BM_MemcpyDocument)->Unit(benchmark::kMillisecond);

// The same into memory fresh from the system, as a first call writes.
void BM_MemcpyDocumentFresh(benchmark::State &state) {
  fill_full_table();
  const std::string doc = feed_generate();
  for (auto _ : state) {
    char *copy = static_cast<char *>(std::malloc(doc.size()));
    std::memcpy(copy, doc.data(), doc.size());
    benchmark::DoNotOptimize(copy);
    benchmark::ClobberMemory();
    std::free(copy);
  }
}
BENCHMARK(BM_MemcpyDocumentFresh)->Unit(benchmark::kMillisecond);

// Checking the full feed: the 21 rules over the generated document, and the
// diff of the table against the same feed on disk; beside one memchr pass
// over the document, their floor.
void BM_ValidateFullTable(benchmark::State &state) {
  fill_full_table();
  feed_generate();
  for (auto _ : state) benchmark::DoNotOptimize(feed_validate());
}
BENCHMARK(BM_ValidateFullTable)->Unit(benchmark::kMillisecond);

void BM_DiffFullTable(benchmark::State &state) {
  fill_full_table();
  temp_dir dir;
  const std::string path = dir / "feed.xml";
  feed_generate_to(path.c_str());
  for (auto _ : state) benchmark::DoNotOptimize(feed_diff(path.c_str()));
}
BENCHMARK(BM_DiffFullTable)->Unit(benchmark::kMillisecond);

// The validator's scans alone (the tag balance and the item tests, in one
// pass), on the generated document of the full table: where its time goes
// beside the generation it includes.
void BM_DocumentScans(benchmark::State &state) {
  fill_full_table();
  const std::string doc = feed_generate();
  for (auto _ : state) benchmark::DoNotOptimize(scan_document(doc.data(), doc.size(), PF_MAX_EPISODES).balanced);
}
BENCHMARK(BM_DocumentScans)->Unit(benchmark::kMillisecond);

void BM_MemchrDocument(benchmark::State &state) {
  fill_full_table();
  const std::string doc = feed_generate();
  for (auto _ : state) {
    std::size_t n = 0;
    for (const char *p = doc.data(), *e = p + doc.size();
         (p = static_cast<const char *>(std::memchr(p, '<', static_cast<std::size_t>(e - p)))); ++p)
      ++n;
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_MemchrDocument)->Unit(benchmark::kMillisecond);

// Small real-encoder files, and their floor: stat, open, a 64-byte read, close.
void probe_file(benchmark::State &state, const char *name) {
  const std::string path = data(name);
  // Probes dated long before the files were made: nothing is remembered, so
  // every probe reads the file.
  pf_probe_clock_shift_s = -(std::int64_t{1} << 40);
  for (auto _ : state) benchmark::DoNotOptimize(media_probe(path.c_str()));
  pf_probe_clock_shift_s = 0;
}
void BM_ProbeM4a(benchmark::State &state) { probe_file(state, "aac_faststart.m4a"); }
void BM_ProbeMp4(benchmark::State &state) { probe_file(state, "h264_aac.mp4"); }
void BM_ProbeWav(benchmark::State &state) { probe_file(state, "pcm16_stereo_44k.wav"); }
BENCHMARK(BM_ProbeM4a)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProbeMp4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProbeWav)->Unit(benchmark::kMicrosecond);

void BM_StatOpenRead64(benchmark::State &state) {
  const std::string path = data("aac_faststart.m4a");
  for (auto _ : state) benchmark::DoNotOptimize(stat_open_read64(path));
}
BENCHMARK(BM_StatOpenRead64)->Unit(benchmark::kMicrosecond);

// 4096 episode texts of a typical host: a file that is not there (so no
// probe reads media), a title, a date, an image and an author.
std::vector<std::string> episode_texts() {
  std::vector<std::string> out;
  char buf[512];
  for (int i = 0; i < PF_MAX_EPISODES; ++i) {
    std::snprintf(buf, sizeof buf,
                  "{\"file\":\"/nonexistent/pod/episode %04d.mp3\",\"title\":\"Episode %d: Rain & Thunder\","
                  "\"pubDate\":\"Mon, 01 Jun 2026 10:00:00 GMT\",\"image\":\"https://media.example.org/art/%d.jpg\","
                  "\"author\":\"Field Notes\"}",
                  i, i, i);
    out.emplace_back(buf);
  }
  return out;
}

void BM_Add4096(benchmark::State &state) {
  const std::vector<std::string> texts = episode_texts();
  for (auto _ : state) {
    ep_table_clear();
    for (const std::string &t : texts) feed_episode_add(t.c_str());
  }
  state.counters["episodes"] = s_ep_n;
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["max_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_Add4096)->Unit(benchmark::kMillisecond);

// What an add must also do for each text: stat the file it names (none of
// them is there, as in BM_Add4096).
void BM_ParseAndStat4096(benchmark::State &state) {
  const std::vector<std::string> texts = episode_texts();
  for (auto _ : state)
    for (const std::string &t : texts) {
      yyjson_doc *doc = yyjson_read(t.c_str(), t.size(), 0);
      struct stat st;
      benchmark::DoNotOptimize(stat(yyjson_get_str(yyjson_obj_get(yyjson_doc_get_root(doc), "file")), &st));
      yyjson_doc_free(doc);
    }
}
BENCHMARK(BM_ParseAndStat4096)->Unit(benchmark::kMillisecond);

// The floor of adding: parsing the same texts with yyjson.
void BM_Parse4096(benchmark::State &state) {
  const std::vector<std::string> texts = episode_texts();
  for (auto _ : state)
    for (const std::string &t : texts) yyjson_doc_free(yyjson_read(t.c_str(), t.size(), 0));
}
BENCHMARK(BM_Parse4096)->Unit(benchmark::kMillisecond);

}  // namespace
