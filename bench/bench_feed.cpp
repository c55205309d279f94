// Speed of the hot paths: probing a long MP3 frame by frame, probing an MP4
// with its movie box at the end, and generating a full feed of 4096 episodes.
// Run from the release preset: build/release/bench/bench_feed
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "feed_output.h"
#include "internal.h"

namespace {

std::string temp_path(const char *name) {
  const char *dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/pfbench-" + std::to_string(getpid()) + "-" + name;
}

void write_bytes(const std::string &path, const std::string &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// One hour of 128 kbit/s MPEG-1 Layer III at 44.1 kHz: about 137,800 frames.
void BM_ProbeLongMp3(benchmark::State &state) {
  std::string frame(417, '\0');
  frame[0] = '\xFF', frame[1] = '\xFB', frame[2] = '\x90', frame[3] = '\x44';
  std::string bytes;
  bytes.reserve(417u * 137800u);
  for (int i = 0; i < 137800; ++i) bytes += frame;
  const std::string path = temp_path("long.mp3");
  write_bytes(path, bytes);
  for (auto _ : state) benchmark::DoNotOptimize(media_probe(path.c_str()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  std::remove(path.c_str());
}
BENCHMARK(BM_ProbeLongMp3)->Unit(benchmark::kMillisecond);

void BM_ProbeMp4MoovAtEnd(benchmark::State &state) {
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto box = [&](const std::string &type, const std::string &payload) {
    return be32(static_cast<std::uint32_t>(8 + payload.size())) + type + payload;
  };
  const std::string mvhd = box("mvhd", be32(0) + be32(0) + be32(0) + be32(1000) + be32(3600000) + std::string(80, '\0'));
  const std::string stsd = box("stsd", be32(0) + be32(1) + box("mp4a", std::string(28, '\0')));
  const std::string trak = box("trak", box("mdia", box("minf", box("stbl", stsd))));
  const std::string bytes = box("ftyp", "M4A ") + box("mdat", std::string(20u << 20, '\0')) + box("moov", mvhd + trak);
  const std::string path = temp_path("end.m4a");
  write_bytes(path, bytes);
  for (auto _ : state) benchmark::DoNotOptimize(media_probe(path.c_str()));
  std::remove(path.c_str());
}
BENCHMARK(BM_ProbeMp4MoovAtEnd)->Unit(benchmark::kMicrosecond);

void BM_GenerateFullTable(benchmark::State &state) {
  feed_url_base("https://media.example.org/pod", "/srv/pod");
  for (int i = 0; i < PF_MAX_EPISODES; ++i) {
    pf_episode &ep = s_eps[i];
    std::memset(&ep, 0, sizeof ep);
    std::snprintf(ep.file, sizeof ep.file, "/srv/pod/season-1/episode %04d & friends.mp3", i);
    std::snprintf(ep.title, sizeof ep.title, "Episode %d: \"Rain\" & <Thunder>", i);
    std::snprintf(ep.pubDate, sizeof ep.pubDate, "Mon, 01 Jun 2026 10:00:00 GMT");
    copy_cut(ep.mime, "audio/mpeg");
    ep.size = 12345678;
    ep.duration_s = 3725;
    ep.url_explicit = 1;  // no file-system lookup per item
  }
  s_ep_n = PF_MAX_EPISODES;
  for (auto _ : state) benchmark::DoNotOptimize(feed_generate());
  state.counters["bytes"] = static_cast<double>(std::strlen(s_genbuf));
}
BENCHMARK(BM_GenerateFullTable)->Unit(benchmark::kMillisecond);

}  // namespace
