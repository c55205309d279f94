// The tolerant media option: its values, and what the tolerant readers make
// of real encoders' files and of forged damage, beside the strict results.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "internal.h"
#include "lifecycle.h"
#include "feed_options.h"
#include "probe_cache.h"
#include "media_probe.h"
#include "support.h"

// The option's values switch, others fail in the shape every option's do,
// and a reset returns to strict.
TEST(TolerantMedia, OptionValues) {
  struct Case {
    const char *value;
    int rc;
    bool tolerant;
    const char *err;
  };
  const Case cases[] = {
      {"tolerant", 0, true, ""},
      {"strict", 0, false, ""},
      {"Tolerant", -1, false, "feed_option_set: unknown value 'Tolerant' for 'media'"},
      {"", -1, false, "feed_option_set: unknown value '' for 'media'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    set_err("older");
    EXPECT_EQ(feed_option_set("media", c.value), c.rc);
    EXPECT_STREQ(feed_last_error(), c.err);
    EXPECT_EQ(tolerant_media(), c.tolerant);
  }
  ASSERT_EQ(feed_option_set("media", "tolerant"), 0);
  EXPECT_FALSE(podcast_profile());  // the options are independent
  state_reset();
  EXPECT_FALSE(tolerant_media());
}

namespace {

std::string data_file(const char *name) { return std::string(PF_TEST_DATA) + "/" + name; }

std::string probe_as(const char *mode, const std::string &path) {
  EXPECT_EQ(feed_option_set("media", mode), 0);
  const std::string got = media_probe(path.c_str());
  EXPECT_TRUE(is_json_object(got)) << got;
  return got;
}

std::string ok_json(long long dur, long long size, const char *mime, long long kbps, const char *codec) {
  char buf[256];
  std::snprintf(buf, sizeof buf, R"({"duration_s":%lld,"size":%lld,"mime":"%s","bitrate_kbps":%lld,"codec":"%s"})", dur,
                size, mime, kbps, codec);
  return buf;
}

// The average bit rate of `bytes` of audio frames lasting samples / rate.
long long avg_kbps(long long bytes, long long samples, long long rate) { return bytes * 8 * rate / samples / 1000; }

std::string frames(int n, unsigned char b1 = 0xFB, unsigned char b2 = 0x90, std::size_t len = 417) {
  std::string s;
  for (int i = 0; i < n; ++i) s += mp3_frame(b1, b2, len);
  return s;
}

}  // namespace

// Real encoders' files. The tolerant lengths are the samples each file was
// made from (tests/data/make-media.sh), over the rate, confirmed by an
// ffmpeg decode; the average bit rates are the bytes of the audio packets
// ffprobe lists over that length. Strict results stay what they always were.
TEST(TolerantMedia, EncoderMp3Files) {
  struct Case {
    const char *file;
    long long size, samples, rate;
    std::string strict;
    long long kbps;  // tolerant
  };
  const char *MP3 = "audio/mpeg";
  const std::string none = "no valid MP3 frames";
  const Case cases[] = {
      // 2.99 s of VBR: 116 frames after the Xing frame, delay and padding off.
      {"vbr_lame.mp3", 31994, 131859, 44100, ok_json(3, 31994, MP3, 48, "mp3"), avg_kbps(31577, 131859, 44100)},
      // The same stream with no Xing frame: every frame's samples, 116 * 1152.
      {"vbr_noxing.mp3", 31577, 133632, 44100, ok_json(3, 31577, MP3, 48, "mp3"), avg_kbps(31577, 133632, 44100)},
      {"cbr_info.mp3", 37152, 95680, 32000, ok_json(3, 37152, MP3, 96, "mp3"), 96},
      {"mpeg2_vbr.mp3", 15144, 71760, 24000, ok_json(3, 15144, MP3, 16, "mp3"), avg_kbps(14952, 71760, 24000)},
      {"mpeg25_vbr.mp3", 11232, 23920, 8000, ok_json(3, 11232, MP3, 8, "mp3"), avg_kbps(10944, 23920, 8000)},
      // Ten seconds asked for; the stray byte costs at most one frame.
      {"stray_byte.mp3", 160497, 441000, 44100, ok_json(5, 160497, MP3, 128, "mp3"), 128},
      // Two files of 2.49 s each, the second behind an ID3v2.3 tag.
      {"cat_id3v23.mp3", 67929, 2 * 109809, 44100, ok_json(2, 67929, MP3, 40, "mp3"), -1},
      // 97 frames of LAME's CBR, no Info frame, behind the tags.
      {"id3v22.mp3", 40569, 97 * 1152, 44100, R"({"error":"no valid MP3 frames","size":40569})", 128},
      {"id3_zero_pad.mp3", 41649, 97 * 1152, 44100, R"({"error":"no valid MP3 frames","size":41649})", 128},
      // vbr_lame.mp3 with its frame count made 512: walked, so 2.99 s again.
      {"xing_lies.mp3", 31994, 131859, 44100, ok_json(3, 31994, MP3, 48, "mp3"), avg_kbps(31577, 131859, 44100)},
      {"cbr128_44k.mp3", 48483, 116 * 1152, 44100, ok_json(3, 48483, MP3, 128, "mp3"), 128},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(probe_as("strict", data_file(c.file)), c.strict);
    const std::string got = probe_as("tolerant", data_file(c.file));
    if (c.kbps < 0) {
      EXPECT_EQ(got.rfind("{\"duration_s\":" + std::to_string(c.samples / c.rate) + ",", 0), 0u) << got;
    } else {
      EXPECT_EQ(got, ok_json(c.samples / c.rate, c.size, MP3, c.kbps, "mp3"));
    }
    EXPECT_STREQ(feed_last_error(), "");
  }
}

// A header whose byte count is the audio the file holds gives the length
// without a walk: the same file with most frames wiped still has it. One
// byte more at the end and the header no longer agrees, so the file is
// walked and the wiped frames are missed.
TEST(TolerantMedia, TrustedHeaderSparesTheWalk) {
  std::string bytes = read_file(data_file("vbr_lame.mp3"));
  ASSERT_EQ(bytes.size(), 31994u);
  std::fill(bytes.begin() + 2000, bytes.begin() + 30000, '\0');
  temp_dir dir;
  const std::string wiped = dir / "wiped.mp3", longer = dir / "longer.mp3";
  write_file(wiped, bytes);
  write_file(longer, bytes + "x");
  EXPECT_EQ(probe_as("tolerant", wiped),
            ok_json(131859 / 44100, 31994, "audio/mpeg", avg_kbps(31577, 131859, 44100), "mp3"));
  const std::string walked = probe_as("tolerant", longer);
  EXPECT_EQ(walked.rfind("{\"duration_s\":0,", 0), 0u) << walked;
}

// No encoder in the distribution writes a VBRI header, so one is forged in
// front of a real VBR stream that has none: a 128 kbps frame with "VBRI" 32
// bytes after its header, giving the bytes of the whole stream (itself
// included) and the frames after it. Trusted, it gives the length without a
// walk, as the Xing header does; a byte count one off is not trusted.
TEST(TolerantMedia, VbriHeaderIsTrustedWhenItsBytesAgree) {
  const std::string stream = read_file(data_file("vbr_noxing.mp3"));
  ASSERT_EQ(stream.size(), 31577u);
  const auto with_vbri = [&](std::uint32_t bytes, std::uint32_t frame_count) {
    std::string frame(417, '\0');
    frame.replace(0, 4, std::string("\xFF\xFB\x90\x64", 4));
    frame.replace(36, 4, "VBRI");
    frame[41] = 1;  // version 1
    for (int i = 0; i < 4; ++i) {
      frame[46 + static_cast<std::size_t>(i)] = static_cast<char>(bytes >> (24 - 8 * i));
      frame[50 + static_cast<std::size_t>(i)] = static_cast<char>(frame_count >> (24 - 8 * i));
    }
    return frame + stream;
  };
  temp_dir dir;
  const std::uint32_t total = 417 + 31577;
  std::string wiped = with_vbri(total, 116);
  std::fill(wiped.begin() + 2000, wiped.begin() + 30000, '\0');
  const std::string trusted = dir / "trusted.mp3", off = dir / "off.mp3", whole = dir / "whole.mp3";
  write_file(trusted, wiped);
  write_file(off, with_vbri(total + 1, 116).substr(0, 2000) + std::string(28000, '\0') + wiped.substr(30000));
  write_file(whole, with_vbri(total, 116));
  const long long kbps = avg_kbps(31577, 116 * 1152, 44100);
  // The header frame is no audio: 116 frames of 1152 samples, as walked.
  EXPECT_EQ(probe_as("tolerant", whole), ok_json(116 * 1152 / 44100, total, "audio/mpeg", kbps, "mp3"));
  EXPECT_EQ(probe_as("tolerant", trusted), ok_json(116 * 1152 / 44100, total, "audio/mpeg", kbps, "mp3"));
  const std::string walked = probe_as("tolerant", off);
  EXPECT_EQ(walked.rfind("{\"duration_s\":0,", 0), 0u) << walked;
}

// Forged damage, each stream of 1152-sample frames at 44.1 kHz: the
// expected length is the frames put in.
TEST(TolerantMedia, ForgedMp3Damage) {
  const std::string f100 = frames(100);
  // Each tag holds 40 frames (a second) that the walk must not count.
  const std::string inner = frames(40);
  const auto ape_part = [&](std::uint32_t flags) {
    return "APETAGEX" + le32(2000) + le32(static_cast<std::uint32_t>(inner.size() + 32)) + le32(0) + le32(flags) +
           std::string(8, '\0');
  };
  const std::string ape = ape_part(0xA0000000u) + inner + ape_part(0x80000000u);
  char field[16], total[8];
  std::snprintf(field, sizeof field, "LYR%05zu", inner.size());
  std::snprintf(total, sizeof total, "%06zu", 11 + 8 + inner.size());
  const std::string lyrics2 = "LYRICSBEGIN" + std::string(field) + inner + total + "LYRICS200";
  const std::string lyrics1 = "LYRICSBEGIN" + frames(40, 0xFB, 0x10, 104) + "LYRICSEND";
  const auto id3_with = [&](int major, unsigned char flags, const std::string &body) {
    std::string h = std::string("ID3") + static_cast<char>(major) + '\0' + static_cast<char>(flags);
    for (int shift = 21; shift >= 0; shift -= 7) h += static_cast<char>((body.size() >> shift) & 0x7F);
    return h + body;
  };
  std::string v24foot = id3_with(4, 0x10, inner);
  v24foot += "3DI" + v24foot.substr(3, 7);
  // A junk run holding one lone header: it is no chain, so it is no audio.
  const std::string junk = std::string(300, 'j') + mp3_frame(0xFB, 0x90, 417).substr(0, 40) + std::string(300, 'k');
  struct Case {
    const char *what;
    std::string bytes;
    int frames;
  };
  const Case cases[] = {
      {"stray bytes in three places", f100 + "!" + f100 + "??" + f100 + "x" + f100, 400},
      {"ID3v1 between two files", f100 + "TAG" + std::string(125, 't') + f100, 200},
      {"APE tag with its header mid-stream and at the end", f100 + ape + f100 + ape, 200},
      {"Lyrics3 v2 and v1 mid-stream", f100 + lyrics2 + f100 + lyrics1 + f100, 300},
      {"ID3v2.4 with a footer, at the start and at the end", v24foot + f100 + v24foot, 100},
      {"ID3v2.2 at the start and v2.3 mid-stream", id3_with(2, 0, inner) + f100 + id3_with(3, 0, inner) + f100, 200},
      {"junk between frames is no audio", f100 + junk + f100, 200},
      {"junk before the first frame", junk + f100, 100},
      {"two frames after junk end the file", f100 + junk + frames(2), 102},
  };
  temp_dir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / "f.mp3";
    write_file(path, c.bytes);
    EXPECT_EQ(probe_as("tolerant", path),
              ok_json(c.frames * 1152LL / 44100, static_cast<long long>(c.bytes.size()), "audio/mpeg", 128, "mp3"));
  }
  // Junk alone, or a lone header, is no MP3.
  for (const std::string &bytes : {junk, std::string(5000, '\xFF'), mp3_frame(0xFB, 0x90, 417) + junk}) {
    const std::string path = dir / "none.mp3";
    write_file(path, bytes);
    EXPECT_EQ(probe_as("tolerant", path),
              R"({"error":"no valid MP3 frames","size":)" + std::to_string(bytes.size()) + "}");
  }
}

// Fragmented files: the movie header says 0, the fragments hold 109 AAC
// frames of 1024 samples at 44.1 kHz (ffprobe: 2.51 s of the 2.49 s asked
// for, priming included). The bit rate follows from the size.
TEST(TolerantMedia, FragmentedMp4Files) {
  for (const char *file : {"frag_empty_moov.m4a", "frag_base_moof.m4a"}) {
    SCOPED_TRACE(file);
    const long long size = static_cast<long long>(read_file(data_file(file)).size());
    EXPECT_EQ(probe_as("strict", data_file(file)), ok_json(0, size, "audio/x-m4a", 0, "mp4a"));
    const long long secs = 109 * 1024 / 44100;
    EXPECT_EQ(probe_as("tolerant", data_file(file)),
              ok_json(secs, size, "audio/x-m4a", size * 8 / secs / 1000, "mp4a"));
  }
}

namespace {
std::string full(const std::string &type, std::uint32_t vf, const std::string &body) {
  return box(type, be32(vf) + body);
}
// A track of this id and time scale, its extends default duration, and
// fragments of it.
std::string frag_trak(std::uint32_t id, std::uint32_t scale) {
  return box("trak", full("tkhd", 0, be32(0) + be32(0) + be32(id) + std::string(68, '\0')) +
                         box("mdia", full("mdhd", 0, be32(0) + be32(0) + be32(scale) + be32(0) + be32(0))));
}
std::string trex(std::uint32_t id, std::uint32_t dur) {
  return full("trex", 0, be32(id) + be32(1) + be32(dur) + be32(0) + be32(0));
}
std::string traf(std::uint32_t id, std::uint32_t tfhd_flags, std::uint32_t tfhd_dur, std::uint32_t trun_flags,
                 std::uint32_t count, const std::string &records) {
  const std::string tfhd = full("tfhd", tfhd_flags, be32(id) + (tfhd_flags & 8 ? be32(tfhd_dur) : ""));
  return box("moof", box("traf", tfhd + full("trun", trun_flags, be32(count) + records)));
}
}  // namespace

TEST(TolerantMedia, ForgedFragments) {
  const std::string ftyp = box("ftyp", "iso5" + be32(0) + "iso5");
  const std::string two = frag_trak(1, 1000) + frag_trak(2, 48000);
  std::string per_sample;  // 30 samples of 2 s each, with sizes
  for (int i = 0; i < 30; ++i) per_sample += be32(2000) + be32(10);
  struct Case {
    const char *what;
    std::string bytes;
    long long dur;
  };
  const Case cases[] = {
      {"mehd wins",
       ftyp + box("moov", mvhd(600, 0) + two + box("mvex", full("mehd", 0, be32(600 * 77)))) +
           traf(1, 0, 0, 0x100 | 0x200, 30, per_sample),
       77},
      {"per-sample durations",
       ftyp + box("moov", mvhd(600, 0) + two + box("mvex", trex(1, 0))) + traf(1, 0, 0, 0x300, 30, per_sample), 60},
      {"tfhd default, then trex default, on the longer track",
       ftyp + box("moov", mvhd(600, 0) + two + box("mvex", trex(1, 500) + trex(2, 4800))) +
           traf(2, 8, 96000, 0, 100, "") + traf(2, 0, 0, 0, 100, "") + traf(1, 0, 0, 0, 10, ""),
       210},
      {"a sample count beyond the box is passed over",
       ftyp + box("moov", mvhd(600, 6000) + two + box("mvex", trex(1, 500))) +
           traf(1, 0, 0, 0x100, 1000000, per_sample),
       10},
      {"no extends: not fragmented", ftyp + box("moov", mvhd(600, 6000) + two) + traf(1, 8, 1000, 0, 100, ""), 10},
  };
  temp_dir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / "f.m4a";
    write_file(path, c.bytes);
    const std::string got = probe_as("tolerant", path);
    EXPECT_EQ(got.rfind("{\"duration_s\":" + std::to_string(c.dur) + ",", 0), 0u) << got;
  }
}

// RF64: ffmpeg's 1 s of 16-bit stereo at 44.1 kHz; strict knows no RF64.
// A forged BW64 header whose ds64 gives 6 GiB of data, over a sparse file
// that holds them: 6 GiB over 176400 bytes a second.
TEST(TolerantMedia, Rf64Sizes) {
  const std::string rf64 = data_file("rf64.wav");
  EXPECT_EQ(probe_as("strict", rf64), R"({"error":"not a RIFF/WAVE file","size":176514})");
  EXPECT_EQ(probe_as("tolerant", rf64), ok_json(1, 176514, "audio/wav", 1411, "pcm"));

  const std::uint64_t data = std::uint64_t{6} << 30;
  const std::string ds64 = "ds64" + le32(28) + le32(0xFFFFFFFFu) + le32(1) + le32(static_cast<std::uint32_t>(data)) +
                           le32(static_cast<std::uint32_t>(data >> 32)) + std::string(12, '\0');
  const std::string head =
      "BW64" + le32(0xFFFFFFFFu) + "WAVE" + ds64 + chunk("fmt ", wav_fmt(1, 2, 44100, 16)) + "data" + le32(0xFFFFFFFFu);
  temp_dir dir;
  const std::string path = dir / "big.wav";
  write_file(path, head);
  const off_t total = static_cast<off_t>(head.size() + data);
  if (truncate(path.c_str(), total) != 0) GTEST_SKIP() << "no sparse 6 GiB file here";
  EXPECT_EQ(probe_as("tolerant", path),
            ok_json(static_cast<long long>(data / 176400), total, "audio/wav", 1411, "pcm"));
  EXPECT_EQ(probe_as("strict", path), R"({"error":"not a RIFF/WAVE file","size":)" + std::to_string(total) + "}");
}

// A result is remembered for the options it was probed under: a change of
// the media option reads the file again, and a cache file of one reading is
// not lent to the other.
TEST(TolerantMedia, MemoAndCacheKeepEachReadingApart) {
  temp_dir dir, cache_dir;
  const std::string path = dir / "stray.mp3";
  write_file(path, read_file(data("stray_byte.mp3")));
  pf_probe_clock_shift_s = 60;  // the new file counts as settled
  const auto duration = [&] {
    const std::string r = media_probe(path.c_str());
    const std::size_t at = r.find("\"duration_s\":");
    return at == std::string::npos ? std::string("?") : r.substr(at + 13, r.find_first_of(",}", at) - at - 13);
  };
  EXPECT_EQ(duration(), "5");
  ASSERT_EQ(feed_option_set("media", "tolerant"), 0);
  const std::uint64_t before = pf_probe_reads;
  EXPECT_EQ(duration(), "10");
  EXPECT_EQ(pf_probe_reads, before + 1);
  EXPECT_EQ(duration(), "10");  // now from the memo
  EXPECT_EQ(pf_probe_reads, before + 1);
  ASSERT_EQ(feed_option_set("media", "strict"), 0);
  EXPECT_EQ(duration(), "5");

  // A scan's cache written by the tolerant reading says so, and the strict
  // one reads the files again rather than take its lengths.
  const std::string cache = cache_dir / "probes", cfg = "{\"probe_cache\":\"" + cache + "\"}";
  ASSERT_EQ(feed_option_set("media", "tolerant"), 0);
  ASSERT_EQ(feed_episode_scan(dir.path().c_str(), cfg.c_str()), 0) << feed_last_error();
  EXPECT_NE(read_file(cache).find("\"media\":\"tolerant\""), std::string::npos) << read_file(cache);
  state_reset();
  pf_probe_clock_shift_s = 60;
  ASSERT_EQ(feed_episode_scan(dir.path().c_str(), cfg.c_str()), 0);
  EXPECT_STREQ(feed_episode_field(0, "duration_s"), "5");
}
