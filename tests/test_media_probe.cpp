// media_probe and its readers: real-encoder files, forged files for what
// encoders never write, and every error row.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <yyjson.h>

#include <atomic>
#include <string>
#include <thread>

#include "bytes.h"
#include "internal.h"
#include "media_probe.h"
#include "support.h"

namespace {

// Probes a path; every result, success or error, must be one JSON object.
std::string probe(const std::string &path) {
  const std::string got = media_probe(path.c_str());
  EXPECT_TRUE(is_json_object(got)) << got;
  return got;
}

std::string ok_json(long long dur, long long size, const char *mime, int kbps, const char *codec) {
  char buf[256];
  std::snprintf(buf, sizeof buf, R"({"duration_s":%lld,"size":%lld,"mime":"%s","bitrate_kbps":%d,"codec":"%s"})", dur,
                size, mime, kbps, codec);
  return buf;
}

// Writes `bytes` as `name` in a fresh folder and probes it.
struct forged {
  temp_dir dir;
  std::string path;
  std::string run(const std::string &name, const std::string &bytes) {
    path = dir / name;
    write_file(path, bytes);
    return probe(path);
  }
};

}  // namespace

// Expected values come from the encoders' settings and ffprobe's reading of
// each file when it was made (tests/data/make-media.sh): frame counts, sample
// rates, movie header durations, file sizes.
TEST(ProbeRealMedia, EncoderFiles) {
  struct Case {
    const char *file;
    long long dur, size;
    const char *mime;
    int kbps;
    const char *codec;
  };
  const Case cases[] = {
      // 116 frames of 1152 samples at 44.1 kHz: 3.03 s.
      {"cbr128_44k.mp3", 3, 48483, "audio/mpeg", 128, "mp3"},
      // 116 audio frames and the Xing frame; the last frame is at 160 kbit/s.
      {"vbr_xing.mp3", 3, 48688, "audio/mpeg", 160, "mp3"},
      // MPEG-2: 117 frames of 576 samples at 22.05 kHz.
      {"mpeg2_22k.mp3", 3, 24450, "audio/mpeg", 64, "mp3"},
      {"id3v23.mp3", 3, 48631, "audio/mpeg", 128, "mp3"},
      {"id3v24.mp3", 3, 48554, "audio/mpeg", 128, "mp3"},
      {"id3v1.mp3", 3, 48611, "audio/mpeg", 128, "mp3"},
      // Movie header 3000 at time scale 1000; bit rate from size: 25526*8/3/1000.
      {"aac_moov_end.m4a", 3, 25526, "audio/x-m4a", 68, "mp4a"},
      {"aac_faststart.m4a", 3, 25526, "audio/x-m4a", 68, "mp4a"},
      // Video track first, then audio: the audio codec is reported.
      {"h264_aac.mp4", 2, 25065, "video/mp4", 100, "mp4a"},
      {"sample.mov", 2, 25116, "video/quicktime", 100, "mp4a"},
      {"pcm16_stereo_44k.wav", 1, 176444, "audio/wav", 1411, "pcm"},
      // fmt, LIST, data: 2 s of 16-bit mono at 22.05 kHz.
      {"list_chunk.wav", 2, 88312, "audio/wav", 352, "pcm"},
      {"u8_mono.wav", 2, 16044, "audio/wav", 64, "pcm"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    set_err("stale");
    EXPECT_EQ(probe(std::string(PF_TEST_DATA) + "/" + c.file), ok_json(c.dur, c.size, c.mime, c.kbps, c.codec));
    EXPECT_STREQ(feed_last_error(), "");
  }
}

TEST(ProbeEntry, ErrorRows) {
  temp_dir dir;
  struct Case {
    std::string name, bytes, result, last;
  };
  const Case cases[] = {
      {"song.FLAC", "12345", R"({"error":"unsupported extension .FLAC","size":5})", "unsupported extension"},
      {"README", "1", R"j({"error":"unsupported extension (none)","size":1})j", "unsupported extension"},
      {"a.b", "12", R"({"error":"unsupported extension .b","size":2})", "unsupported extension"},
      {"not.m4a", "garbage!", R"j({"error":"no mvhd/moov found (not an ISO media file?)","size":8})j", "no mvhd/moov"},
      {"not.mp3", "ID3", R"({"error":"no valid MP3 frames","size":3})", "no valid MP3 frames"},
      {"not.wav", "RIFF....AVI ", R"({"error":"not a RIFF/WAVE file","size":12})", "not a WAV"},
      {"nofmt.wav", riff_wave(chunk("data", "abcd")), R"({"error":"WAV: missing fmt chunk","size":24})",
       "WAV fmt missing"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    write_file(path, c.bytes);
    EXPECT_EQ(probe(path), c.result);
    EXPECT_EQ(std::string(feed_last_error()), "media_probe(" + path + "): " + c.last);
  }

  EXPECT_EQ(std::string(media_probe(nullptr)), R"({"error":"null path"})");
  EXPECT_STREQ(feed_last_error(), "media_probe: NULL or empty path");
  EXPECT_EQ(probe(""), R"({"error":"null path"})");
  const std::string missing = dir / "missing.mp3";
  EXPECT_EQ(probe(missing), R"({"error":"stat failed: No such file or directory","size":0})");
  EXPECT_EQ(std::string(feed_last_error()), "media_probe(" + missing + "): No such file or directory");

  // Unreadable files fail to open; root reads everything, so only check as a user.
  const std::string locked = dir / "locked.mp3";
  write_file(locked, "xxxx");
  chmod(locked.c_str(), 0);
  if (geteuid() != 0) {
    EXPECT_EQ(probe(locked), R"({"error":"open failed","size":4})");
    EXPECT_EQ(std::string(feed_last_error()), "media_probe(" + locked + "): cannot open");
  }
}

TEST(ProbeEntry, ExtensionChoiceIgnoresCaseAndContent) {
  const std::string wav = read_file(std::string(PF_TEST_DATA) + "/u8_mono.wav");
  forged f;
  EXPECT_EQ(f.run("x.Wave", wav), ok_json(2, 16044, "audio/wav", 64, "pcm"));
  EXPECT_EQ(f.run("Track.WAV", wav), ok_json(2, 16044, "audio/wav", 64, "pcm"));
  // A WAV named .mp3 goes to the MP3 reader.
  EXPECT_EQ(f.run("wav.mp3", wav), R"({"error":"no valid MP3 frames","size":16044})");
  const std::string m4a = read_file(std::string(PF_TEST_DATA) + "/aac_faststart.m4a");
  EXPECT_EQ(f.run("clip.M4V", m4a), ok_json(3, 25526, "audio/x-m4a", 68, "mp4a"));
  EXPECT_EQ(f.run("clip.MOV", m4a), ok_json(3, 25526, "video/quicktime", 68, "mp4a"));
  // The four-character path ".wav" is a WAV.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(f.dir.path().c_str()), 0);
  write_file(".wav", wav);
  EXPECT_EQ(probe(".wav"), ok_json(2, 16044, "audio/wav", 64, "pcm"));
  ASSERT_EQ(chdir(cwd), 0);
}

TEST(ProbeEntry, ResultsAreAlwaysValidJson) {
  temp_dir dir;
  // A quotation mark and a control character in the extension.
  const std::string odd = dir / "name.\"q\x01";
  write_file(odd, "x");
  const std::string got = probe(odd);
  EXPECT_TRUE(is_json_object(got)) << got;
  EXPECT_EQ(got, R"({"error":"unsupported extension .\"q\u0001","size":1})");

  // The longest result: a 255-byte name, every byte escaped.
  std::string name = ".";
  while (name.size() < 255) name += '\x1f';
  const std::string longest = dir / name;
  write_file(longest, "x");
  const std::string res = probe(longest);
  EXPECT_TRUE(is_json_object(res));
  EXPECT_GT(res.size(), 1023u);

  // Bytes that are not UTF-8 in the extension become U+FFFD.
  const std::string latin1 = dir / "a.\xe9t\xe9";
  write_file(latin1, "x");
  EXPECT_EQ(probe(latin1), "{\"error\":\"unsupported extension .\xef\xbf\xbdt\xef\xbf\xbd\",\"size\":1}");
}

TEST(ProbeEntry, SpecialFilesDoNotHang) {
  temp_dir dir;
  const std::string fifo = dir / "pipe.mp3";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(probe(fifo), R"({"error":"open failed","size":0})");
  EXPECT_EQ(std::string(feed_last_error()), "media_probe(" + fifo + "): cannot open");

  const std::string sock = dir / "s.wav";
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  EXPECT_EQ(probe(sock), R"({"error":"open failed","size":0})");
  close(fd);

  // A directory opens, and its reader finds nothing.
  const std::string sub = dir / "clips.mp4";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  struct stat st = {};
  stat(sub.c_str(), &st);
  EXPECT_EQ(probe(sub),
            R"j({"error":"no mvhd/moov found (not an ISO media file?)","size":)j" + std::to_string(st.st_size) + "}");
}

TEST(ProbeEntry, SuccessClearsAnEarlierError) {
  probe("");
  ASSERT_STRNE(feed_last_error(), "");
  probe(std::string(PF_TEST_DATA) + "/u8_mono.wav");
  EXPECT_STREQ(feed_last_error(), "");
}

// What the scan takes and what makes a video feed, from the one extension table.
TEST(ProbeEntry, MediaAndVideoNames) {
  struct Case {
    const char *name;
    int media, video;
  };
  const Case cases[] = {
      {"a.MP3", 1, 0}, {"b.m4a", 1, 0},  {".mp4", 1, 1}, {"dir/x.Mp4", 1, 1}, {"a.mov", 0, 0}, {"a.m4v", 0, 0},
      {"a.wav", 0, 0}, {"a.wave", 0, 0}, {"mp3", 0, 0},  {"a.mp3.txt", 0, 0}, {nullptr, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(is_media_name(c.name), c.media);
    EXPECT_EQ(is_video_name(c.name), c.video);
  }
}

// ---------------------------------------------------------------------------
// ISO base media reader.

namespace {
const std::string FTYP = box("ftyp", "M4A " + be32(0) + "M4A mp42isom");
}

TEST(ProbeIso, ForgedLayouts) {
  struct Case {
    const char *what;
    std::string bytes;
    long long dur;
    const char *codec;
  };
  const std::string moov93 = box("moov", mvhd(1000, 93500) + trak("mp4a"));
  const Case cases[] = {
      {"moov then mdat", FTYP + moov93 + box("mdat", std::string(100, 'x')), 93, "mp4a"},
      {"version 1 header", FTYP + box("moov", mvhd(1000, 6000000000ULL, 1) + trak("mp4a")), 6000000, "mp4a"},
      {"time scale 0 then 600", FTYP + box("moov", mvhd(0, 5) + mvhd(600, 6000) + trak("alac")), 10, "alac"},
      {"no track", FTYP + box("moov", mvhd(1000, 4000)), 4, "unknown"},
      {"video then audio", FTYP + box("moov", mvhd(1000, 1000) + trak("avc1") + trak("mp4a")), 1, "mp4a"},
      {"video only", FTYP + box("moov", mvhd(1000, 1000) + trak("avc1")), 1, "h264"},
      {"entry count 0 keeps earlier codec", FTYP + box("moov", mvhd(1, 1) + trak("Opus") + trak("hvc1", 0)), 1, "opus"},
      {"three-character pattern", FTYP + box("moov", mvhd(1, 7) + trak("hvc2")), 7, "h265"},
      {"three-character pattern, any fourth", FTYP + box("moov", mvhd(1, 7) + trak("M4a ")), 7, "m4a"},
      {"hex digits, not letters, ignore case", FTYP + box("moov", mvhd(1, 7) + trak("M4A ")), 7, "unknown"},
      {"hev1 is no hvc", FTYP + box("moov", mvhd(1, 7) + trak("hev1")), 7, "unknown"},
      {"unknown entry", FTYP + box("moov", mvhd(1, 7) + trak("zzzz")), 7, "unknown"},
      {"64-bit mdat then moov", FTYP + box64("mdat", std::string(40, 'x')) + moov93, 93, "mp4a"},
      {"last box of size 0", FTYP + moov93 + be32(0) + "mdat" + std::string(50, 'x'), 93, "mp4a"},
      {"moov of size 0 at the end", FTYP + be32(0) + "moov" + mvhd(1000, 2000) + trak("mp4a"), 2, "mp4a"},
      // A top-level box past the end is only reached when no codec is known.
      {"bad box after complete moov", FTYP + moov93 + be32(1000) + "mdat", 93, "mp4a"},
      // Huge durations saturate instead of overflowing the conversion.
      {"duration beyond 64 bits", FTYP + box("moov", mvhd(1, UINT64_MAX, 1) + trak("mp4a")), INT64_MAX, "mp4a"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    forged f;
    const std::string got = f.run("f.m4a", c.bytes);
    EXPECT_EQ(got.rfind("{\"duration_s\":" + std::to_string(c.dur) + ",", 0), 0u) << got;
    EXPECT_NE(got.find("\"codec\":\"" + std::string(c.codec) + "\"}"), std::string::npos) << got;
  }
}

TEST(ProbeIso, ForgedFailures) {
  const std::string fail = R"j("error":"no mvhd/moov found (not an ISO media file?)")j";
  struct Case {
    const char *what;
    std::string bytes;
  };
  const Case cases[] = {
      {"7 bytes", "1234567"},
      {"no moov", FTYP + box("mdat", "xx")},
      {"box past end before any codec", FTYP + box("moov", mvhd(1000, 1000)) + be32(500) + "mdat"},
      {"64-bit size below 16", FTYP + be32(1) + "mdat" + be64(15)},
      {"64-bit size unreadable", FTYP + be32(1) + "mdat" + "abc"},
      {"only time scale 0", FTYP + box("moov", mvhd(0, 100) + trak("mp4a"))},
      {"movie header cut by the end of the file", FTYP + be32(0) + "moov" + be32(16) + "mvhd" + be32(0) + be32(0)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    forged f;
    const std::string got = f.run("f.mp4", c.bytes);
    EXPECT_NE(got.find(fail), std::string::npos) << got;
    EXPECT_EQ(std::string(feed_last_error()), "media_probe(" + f.path + "): no mvhd/moov");
  }
}

TEST(ProbeIso, BitRateFromSize) {
  forged f;
  std::string bytes = FTYP + box("moov", mvhd(1000, 40000) + trak("mp4a"));
  bytes += be32(static_cast<std::uint32_t>(5000000 - bytes.size())) + "mdat";
  bytes.resize(5000000, '\0');
  EXPECT_EQ(f.run("big.m4v", bytes), ok_json(40, 5000000, "audio/x-m4a", 1000, "mp4a"));
}

TEST(ProbeIso, BitRateBeyond32BitsSaturates) {
  forged f;
  f.path = f.dir / "huge.mp4";
  write_file(f.path, FTYP + box("moov", mvhd(1000, 1000) + trak("mp4a")));
  const off_t tib = off_t{1} << 40;  // sparse: one second of a 1 TiB file
  if (truncate(f.path.c_str(), tib) != 0) GTEST_SKIP() << "no sparse 1 TiB file here";
  EXPECT_EQ(probe(f.path), ok_json(1, tib, "video/mp4", INT32_MAX, "mp4a"));
}

TEST(ProbeIso, BoxHeaderAndHexCompare) {
  temp_dir dir;
  const std::string path = dir / "b.bin";
  write_file(path, be32(1) + "mdat" + be64(UINT64_MAX) + box("free", "") + be32(3) + "tiny");
  unsigned char window[64];
  file_reader f(window, sizeof window);
  ASSERT_TRUE(f.open(path.c_str()));
  std::uint32_t size32 = 0xDEADBEEF, type = 0;
  std::int64_t end = -1;
  // A 64-bit size near the top of its range must not wrap the end around.
  EXPECT_EQ(pf_box_header(f, 0, 1000, &size32, &type, &end), -1);
  EXPECT_EQ(pf_box_header(f, 16, 36, &size32, &type, &end), 0);
  EXPECT_EQ(type, fourcc("free"));
  EXPECT_EQ(end, 24);
  EXPECT_EQ(pf_box_header(f, 24, 36, &size32, &type, &end), 0);  // sizes 2..7 stand as they are
  EXPECT_EQ(end, 27);
  EXPECT_EQ(pf_box_header(f, 24, 31, &size32, &type, &end), 1);   // fewer than 8 bytes of room
  EXPECT_EQ(pf_box_header(f, 32, 100, &size32, &type, &end), 1);  // nothing to read there
  std::uint32_t v = 0xDEADBEEF;
  f.seek(30);
  EXPECT_EQ(rd_u32(f, &v), 0);
  EXPECT_EQ(v, 0xDEADBEEF);

  EXPECT_EQ(hex4_eq("6d703461", "6D703461"), 1);
  EXPECT_EQ(hex4_eq("6D70346", "6D703461"), 0);
  EXPECT_EQ(hex4_eq("6D703461FF", "6D703461"), 1);
  EXPECT_EQ(hex4_eq("", ""), 1);
}

// ---------------------------------------------------------------------------
// MP3 reader.

namespace {
// MPEG-1 Layer III, no CRC: 0xFB; byte 2 = bit-rate index << 4 | rate index << 2 | padding << 1.
std::string frames(int n, unsigned char b1, unsigned char b2, std::size_t len) {
  std::string s;
  for (int i = 0; i < n; ++i) s += mp3_frame(b1, b2, len);
  return s;
}
}  // namespace

TEST(ProbeMp3, ForgedStreams) {
  struct Case {
    const char *what;
    std::string bytes;
    long long dur;
    int kbps;
  };
  const std::string f128 = frames(1000, 0xFB, 0x90, 417);
  const Case cases[] = {
      {"1000 frames at 128k", f128, 26, 128},
      {"5000 frames with padding", frames(2500, 0xFB, 0x90, 417) + frames(2500, 0xFB, 0x92, 418), 130, 128},
      {"MPEG-2 64k at 22.05 kHz", frames(1000, 0xF3, 0x80, 208), 26, 64},
      {"MPEG-2.5 8k at 8 kHz", frames(100, 0xE3, 0x18, 72), 7, 8},
      {"ID3v2.3 tag of 267 bytes", id3(3, 257) + f128, 26, 128},
      {"ID3v2.4 tag", id3(4, 1000) + f128, 26, 128},
      {"ID3v1 trailer ends the walk", f128 + "TAG" + std::string(125, 'x'), 26, 128},
      {"variable rate ending at 96k", frames(500, 0xFB, 0x90, 417) + frames(500, 0xFB, 0x70, 313), 26, 96},
      {"truncated last frame still counts", f128 + mp3_frame(0xFB, 0x90, 417).substr(0, 100), 26, 128},
      // Layer II at 160k (its own table): 144 * 160000 / 44100 = 522 bytes.
      {"Layer II: 1152 samples, coefficient 144", frames(1000, 0xFD, 0x90, 522), 26, 160},
      // Layer I at 288k: (12 * 288000 / 44100) * 4 = 312 bytes, 384 samples.
      {"Layer I: 384 samples", frames(1000, 0xFF, 0x90, 312), 8, 288},
      // MPEG-2 Layer II at 64k: still 1152 samples and 144, so 417 bytes at 22.05 kHz.
      {"MPEG-2 Layer II", frames(1000, 0xF5, 0x80, 417), 52, 64},
      // MPEG-2 Layer I at 128k (its own table): (12 * 128000 / 22050) * 4 = 276 bytes.
      {"MPEG-2 Layer I", frames(1000, 0xF7, 0x80, 276), 17, 128},
      // 375 frames of 1152 samples at 48 kHz are exactly 9 s; summing seconds in
      // a double would give 8.99999999999997.
      {"exact total", frames(375, 0xFB, 0x94, 384), 9, 128},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    forged f;
    EXPECT_EQ(f.run("f.mp3", c.bytes),
              ok_json(c.dur, static_cast<long long>(c.bytes.size()), "audio/mpeg", c.kbps, "mp3"));
  }
}

// The walk reads the file through a 1 MiB window and counts the frames
// inside it in place; these streams put the turns of the walk on its edges.
TEST(ProbeMp3, StreamsAcrossTheReadWindow) {
  constexpr std::size_t MiB = 1u << 20;
  // An ID3 tag that puts the byte after it plus k frames of 417 at `at`.
  const auto lead = [](std::size_t at, std::size_t k) { return id3(3, static_cast<std::uint32_t>(at - 10 - k * 417)); };
  // Three headers in turn, so that the last two decoded never hold the next.
  std::string three;
  for (int i = 0; i < 3000; ++i)
    three += mp3_frame(0xFB, 0x90, 417) + mp3_frame(0xFB, 0x92, 418) + mp3_frame(0xFB, 0x70, 313);
  const std::string after = frames(2500, 0xFB, 0x90, 417);
  struct Case {
    const char *what;
    std::string bytes;
    long long dur;
    int kbps;
  };
  const Case cases[] = {
      // 9000 frames of 1152 samples at 44.1 kHz: 235.1 s.
      {"three headers in turn over three windows", three, 235, 96},
      // Both headers stay kept, so the last frames are counted in place.
      {"the bit rate of the last frame counted in place",
       frames(100, 0xFB, 0x90, 417) + frames(100, 0xFB, 0x70, 313) + frames(100, 0xFB, 0x90, 417), 7, 128},
      {"a header split by the window's end", lead(MiB - 2, 2500) + frames(2500, 0xFB, 0x90, 417) + after, 130, 128},
      {"a header ending at the window's end", lead(MiB - 4, 2500) + frames(2500, 0xFB, 0x90, 417) + after, 130, 128},
      {"junk right after the window ends the walk",
       lead(MiB, 2500) + frames(2500, 0xFB, 0x90, 417) + std::string(4, '\0') + after, 65, 128},
      {"junk right before the window's end ends the walk",
       lead(MiB - 3, 2500) + frames(2500, 0xFB, 0x90, 417) + std::string(4, '\0') + after, 65, 128},
      {"a new header just after the window",
       lead(MiB, 2500) + frames(2500, 0xFB, 0x90, 417) + frames(2500, 0xFB, 0x70, 313), 130, 96},
      {"a frame running past the end of the file",
       lead(MiB - 100, 2500) + frames(2500, 0xFB, 0x90, 417) + mp3_frame(0xFB, 0x70, 313).substr(0, 120), 65, 96},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    forged f;
    EXPECT_EQ(f.run("w.mp3", c.bytes),
              ok_json(c.dur, static_cast<long long>(c.bytes.size()), "audio/mpeg", c.kbps, "mp3"));
  }
}

TEST(ProbeMp3, StartOfAudio) {
  const std::string body = frames(10, 0xFB, 0x90, 417);
  forged f;
  // The walk starts at 10 + synchsafe size: 00 00 02 01 is 257, so offset 267.
  std::string tag = "ID3" + std::string("\x03\x00\x00\x00\x00\x02\x01", 7) + std::string(257, '\0');
  EXPECT_EQ(f.run("a.mp3", tag + body).find(R"("duration_s":0,)"), 1u);
  EXPECT_NE(f.run("a.mp3", tag + body).find(R"("bitrate_kbps":128)"), std::string::npos);
  // One byte off and there is no frame at the start offset.
  EXPECT_EQ(f.run("b.mp3", tag + "x" + body), R"({"error":"no valid MP3 frames","size":4438})");
  // An ID3v2.2 tag is not skipped.
  EXPECT_EQ(f.run("c.mp3", id3(2, 20) + body), R"({"error":"no valid MP3 frames","size":4200})");
  // A tag size past the end of the file: the walk starts at 0 and finds "ID3".
  EXPECT_EQ(f.run("d.mp3", std::string("ID3\x03\x00\x00\x7f\x7f\x7f\x7f", 10) + body).find("no valid MP3 frames"), 10u);
  // Reserved version and reserved layer end the walk at once.
  EXPECT_EQ(f.run("e.mp3", frames(3, 0xEB, 0x90, 417)), R"({"error":"no valid MP3 frames","size":1251})");
  EXPECT_EQ(f.run("g.mp3", frames(3, 0xF9, 0x90, 417)), R"({"error":"no valid MP3 frames","size":1251})");
  // Bad bit-rate and sample-rate indexes.
  EXPECT_EQ(f.run("h.mp3", frames(3, 0xFB, 0xF0, 417)), R"({"error":"no valid MP3 frames","size":1251})");
  EXPECT_EQ(f.run("i.mp3", frames(3, 0xFB, 0x9C, 417)), R"({"error":"no valid MP3 frames","size":1251})");
  EXPECT_EQ(std::string(feed_last_error()), "media_probe(" + f.path + "): no valid MP3 frames");
}

// ---------------------------------------------------------------------------
// WAV reader.

TEST(ProbeWav, ForgedFiles) {
  struct Case {
    const char *what;
    std::string bytes;
    long long dur;
    int kbps;
    const char *codec;
  };
  const std::string fmt16 = chunk("fmt ", wav_fmt(1, 2, 44100, 16));
  const Case cases[] = {
      {"data size the file does not hold", riff_wave(fmt16) + "data" + le32(10584000), 0, 0, "pcm"},
      {"18-byte format chunk",
       riff_wave(chunk("fmt ", wav_fmt(1, 1, 8000, 8) + std::string(2, '\0')) + chunk("data", std::string(16000, 'x'))),
       2, 64, "pcm"},
      {"40-byte extensible format",
       riff_wave(chunk("fmt ", wav_fmt(0xFFFE, 1, 8000, 8) + std::string(24, '\0')) +
                 chunk("data", std::string(8000, 'x'))),
       1, 64, "extensible"},
      {"odd LIST chunk before data", riff_wave(fmt16 + chunk("LIST", "abc") + chunk("data", std::string(176400, 'x'))),
       1, 1411, "pcm"},
      {"no data chunk", riff_wave(fmt16), 0, 0, "pcm"},
      {"MPEG Layer-3 tag", riff_wave(chunk("fmt ", wav_fmt(0x55, 1, 8000, 8)) + chunk("data", std::string(8000, 'x'))),
       1, 64, "mp3"},
      {"other tag", riff_wave(chunk("fmt ", wav_fmt(3, 1, 8000, 32)) + chunk("data", std::string(64000, 'x'))), 2, 256,
       "unknown"},
      {"later format replaces earlier",
       riff_wave(chunk("fmt ", wav_fmt(1, 1, 8000, 8)) + chunk("fmt ", wav_fmt(1, 1, 4000, 8)) +
                 chunk("data", std::string(8000, 'x'))),
       2, 32, "pcm"},
      {"short format chunk passed over",
       riff_wave(chunk("fmt ", wav_fmt(1, 1, 8000, 8)) + chunk("fmt ", "abc") + chunk("data", std::string(8000, 'x'))),
       1, 64, "pcm"},
      {"4-bit samples: no bytes per second", riff_wave(chunk("fmt ", wav_fmt(1, 1, 8000, 4)) + chunk("data", "xx")), 0,
       0, "pcm"},
      {"bit rate beyond 32 bits saturates",
       riff_wave(chunk("fmt ", wav_fmt(1, 65535, 0xFFFFFFFF, 65535)) + chunk("data", std::string(8, 'x'))), 0,
       INT32_MAX, "pcm"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    forged f;
    EXPECT_EQ(f.run("f.wav", c.bytes),
              ok_json(c.dur, static_cast<long long>(c.bytes.size()), "audio/wav", c.kbps, c.codec));
  }
}

TEST(ProbeWav, SixtySecondsOfCdAudio) {
  forged f;
  const std::string head = riff_wave(chunk("fmt ", wav_fmt(1, 2, 44100, 16))) + "data" + le32(10584000);
  f.path = f.dir / "cd.wav";
  write_file(f.path, head);
  ASSERT_EQ(truncate(f.path.c_str(), static_cast<off_t>(head.size() + 10584000)), 0);  // sparse
  EXPECT_EQ(probe(f.path), ok_json(60, static_cast<long long>(head.size()) + 10584000, "audio/wav", 1411, "pcm"));
}

// A hole reads as empty 8-byte chunks; the walk jumps over it to the data
// instead of taking the steps one by one (hours for a hole of a terabyte).
TEST(ProbeWav, HolesAreCrossedAtOnce) {
  forged f;
  const std::string head = riff_wave(chunk("fmt ", wav_fmt(1, 2, 44100, 16)));
  const off_t eight_gib = off_t{8} << 30;
  f.path = f.dir / "hole.wav";
  write_file(f.path, head);
  ASSERT_EQ(truncate(f.path.c_str(), eight_gib), 0);
  EXPECT_EQ(probe(f.path), ok_json(0, eight_gib, "audio/wav", 0, "pcm"));

  // The data chunk behind a gigabyte hole, on the walk's 8-byte steps.
  const off_t at = static_cast<off_t>(head.size()) + (off_t{1} << 30);
  const std::string data = "data" + le32(176400 * 2) + std::string(176400 * 2, 'x');
  f.path = f.dir / "gap.wav";
  write_file(f.path, head);
  {
    FILE *out = std::fopen(f.path.c_str(), "r+b");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(fseeko(out, at, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), out), data.size());
    ASSERT_EQ(std::fclose(out), 0);
  }
  EXPECT_EQ(probe(f.path),
            ok_json(2, static_cast<long long>(at) + static_cast<long long>(data.size()), "audio/wav", 1411, "pcm"));
}

TEST(ProbeWav, DataSizeBeyondTheFile) {
  forged f;
  // Written to a pipe: the size field says 0xFFFFFFFF, the file holds 1 s.
  const std::string head = riff_wave(chunk("fmt ", wav_fmt(1, 2, 44100, 16)));
  const std::string streamed = head + "data" + le32(0xFFFFFFFF) + std::string(176400, 'x');
  EXPECT_EQ(f.run("pipe.wav", streamed), ok_json(1, static_cast<long long>(streamed.size()), "audio/wav", 1411, "pcm"));
  // A cut download: the size field promises more than the file holds.
  const std::string cut = head + "data" + le32(176400 * 3) + std::string(2 * 176400 + 5, 'x');
  EXPECT_EQ(f.run("cut.wav", cut), ok_json(2, static_cast<long long>(cut.size()), "audio/wav", 1411, "pcm"));
}

TEST(ProbeWav, ForgedFailures) {
  forged f;
  const std::string fmt = chunk("fmt ", wav_fmt(1, 1, 8000, 8));
  EXPECT_EQ(f.run("a.wav", riff_wave(chunk("data", "abcd") + fmt)),
            R"({"error":"WAV: missing fmt chunk","size":)" +
                std::to_string(riff_wave(chunk("data", "abcd") + fmt).size()) + "}");
  EXPECT_EQ(std::string(feed_last_error()), "media_probe(" + f.path + "): WAV fmt missing");
  EXPECT_NE(f.run("b.wav", riff_wave(chunk("fmt ", wav_fmt(1, 0, 8000, 8)))).find("WAV: missing fmt chunk"),
            std::string::npos);
  EXPECT_NE(f.run("c.wave", riff_wave(chunk("fmt ", wav_fmt(1, 1, 0, 8)))).find("WAV: missing fmt chunk"),
            std::string::npos);
  // A chunk size of 0xFFFFFFFF plus its pad byte must not wrap back to 0.
  EXPECT_NE(f.run("d.wav", riff_wave("JUNK" + le32(0xFFFFFFFF) + fmt)).find("WAV: missing fmt chunk"),
            std::string::npos);
  EXPECT_EQ(f.run("e.wav", "RIFF1234WAV"), R"({"error":"not a RIFF/WAVE file","size":11})");
  EXPECT_EQ(std::string(feed_last_error()), "media_probe(" + f.path + "): not a WAV");
}

// Another process rewriting a file (an encoder run over it during a scan)
// cuts it short and grows it again while the walk reads it: every probe
// still gives a result, and none takes a signal.
TEST(MediaProbe, AFileCutWhileItIsWalkedGivesAResult) {
  temp_dir dir;
  const std::string path = dir / "busy.mp3";
  std::string frames;
  for (int i = 0; i < 20000; ++i) frames += mp3_frame(0xFB, 0x90, 417);  // about 8 MB
  write_file(path, frames);
  std::atomic<bool> done{false};
  std::thread cutter([&] {
    const int fd = open(path.c_str(), O_WRONLY);
    for (unsigned n = 1; !done; ++n) {
      (void)!ftruncate(fd, static_cast<off_t>((n * 7919u) % frames.size()));
      (void)!pwrite(fd, frames.data(), frames.size() / (1 + n % 3), 0);
    }
    close(fd);
  });
  for (int i = 0; i < 200; ++i) {
    const std::string result = media_probe(path.c_str());
    ASSERT_TRUE(is_json_object(result)) << result;
    EXPECT_TRUE(result.find("\"duration_s\":") != std::string::npos || result.find("\"error\":") != std::string::npos)
        << result;
  }
  done = true;
  cutter.join();
}
