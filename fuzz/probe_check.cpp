#include "probe_check.h"

#include <podcastfeed.h>
#include <yyjson.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "common.h"

namespace {

__extension__ typedef unsigned __int128 u128;

struct expected {
  std::int64_t duration_s = 0;
  std::int32_t bitrate_kbps = 0;
  std::string codec;
  bool failed = false;
  // The MP3 walk's: where it started and ended, and whether every frame had
  // the first's version, layer and sample rate, and its bit rate.
  std::uint64_t start = 0, end = 0;
  bool one_stream = true, one_rate = true;
};

std::uint32_t le32(const unsigned char *p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint16_t le16(const unsigned char *p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// MPEG audio, Layer III frames only: nullopt when the walk meets a Layer I
// or II header, which the model does not cover.
std::optional<expected> mp3_model(const unsigned char *d, std::size_t n) {
  static const unsigned SR[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
  static const unsigned BR1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const unsigned BR2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  std::uint64_t start = 0;
  if (n >= 10 && std::memcmp(d, "ID3", 3) == 0 && (d[3] == 3 || d[3] == 4)) {
    const std::uint64_t tag = std::uint64_t{d[6] & 0x7Fu} << 21 | (d[7] & 0x7Fu) << 14 | (d[8] & 0x7Fu) << 7 |
                              (d[9] & 0x7Fu);
    start = 10 + tag <= n ? 10 + tag : 0;
  }
  // Exact seconds: every sample rate divides this many ticks per second.
  constexpr u128 TICKS = 14112000;
  u128 ticks = 0;
  std::int64_t frames = 0;
  unsigned last = 0;
  expected e;
  e.start = e.end = start;
  for (std::uint64_t pos = start;;) {
    if (pos + 4 > n) break;
    const unsigned char *h = d + pos;
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) break;
    const int version = h[1] >> 3 & 3, layer = h[1] >> 1 & 3, bi = h[2] >> 4, si = h[2] >> 2 & 3, pad = h[2] >> 1 & 1;
    if (bi == 0 || bi == 15 || si == 3 || version == 1 || layer == 0) break;
    if (layer != 1) return std::nullopt;
    const int v = version == 3 ? 0 : version == 2 ? 1 : 2;
    const unsigned rate = SR[v][si], br = (v == 0 ? BR1 : BR2)[bi];
    const unsigned samples = v == 0 ? 1152 : 576, coef = v == 0 ? 144 : 72;
    const std::uint64_t len = std::uint64_t{coef} * br * 1000 / rate + static_cast<unsigned>(pad);
    ticks += samples * (TICKS / rate);
    if (frames > 0) {
      e.one_stream = e.one_stream && (h[1] & 0x1E) == (d[start + 1] & 0x1E) && (h[2] & 0x0C) == (d[start + 2] & 0x0C);
      e.one_rate = e.one_rate && br == last;
    }
    ++frames;
    last = br;
    pos += len;
    e.end = pos;
    if (pos > n) break;
  }
  if (frames == 0) return e.failed = true, e;
  e.duration_s = static_cast<std::int64_t>(ticks / TICKS);
  e.bitrate_kbps = static_cast<std::int32_t>(last);
  e.codec = "mp3";
  return e;
}

// RIFF/WAVE: the chunk walk, the format's numbers, the data chunk's size
// (no more than the bytes that follow its header).
expected wav_model(const unsigned char *d, std::size_t n) {
  expected e;
  if (n < 12 || std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WAVE", 4) != 0) return e.failed = true, e;
  bool fmt = false;
  std::uint16_t tag = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  std::uint64_t data = 0;
  for (std::uint64_t pos = 12; pos + 8 <= n;) {
    const unsigned char *c = d + pos;
    const std::uint64_t size = le32(c + 4), content = pos + 8;
    if (std::memcmp(c, "data", 4) == 0) {
      data = std::min<std::uint64_t>(size, n - content);
      break;
    }
    if (std::memcmp(c, "fmt ", 4) == 0 && size >= 16 && content + 16 <= n) {
      tag = le16(d + content), channels = le16(d + content + 2), rate = le32(d + content + 4);
      bits = le16(d + content + 14);
      fmt = true;
    }
    pos = content + size + (size & 1);
  }
  if (!fmt || rate == 0 || channels == 0) return e.failed = true, e;
  const std::uint64_t per_s = std::uint64_t{bits / 8u} * rate * channels;
  if (per_s != 0 && data != 0) {
    e.duration_s = static_cast<std::int64_t>(data / per_s);
    const u128 br = static_cast<u128>(bits) * rate * channels / 1000;
    e.bitrate_kbps = br > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(br);
  }
  e.codec = tag == 1 ? "pcm" : tag == 0xFFFE ? "extensible" : tag == 0x55 ? "mp3" : "unknown";
  return e;
}

// ISO base media: the box walk to the movie header and the first sample
// entry of each track, written from the format's rules.
struct iso_walk {
  const unsigned char *d = nullptr;
  std::int64_t n = 0;
  bool have_mvhd = false, failed = false;
  std::uint32_t timescale = 1;
  std::uint64_t duration = 0;
  std::string codec_hex;

  std::uint64_t be(std::int64_t at, int bytes) const {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | d[at + i];
    return v;
  }
  bool readable(std::int64_t at, int bytes) const { return at >= 0 && at + bytes <= n; }

  // 1: no box here; 0: a box [start, end); -1: an unusable header.
  int header(std::int64_t start, std::int64_t parent_end, std::uint32_t &type, std::int64_t &end) const {
    if (parent_end - start < 8 || !readable(start, 8)) return 1;
    const std::uint64_t size32 = be(start, 4);
    type = static_cast<std::uint32_t>(be(start + 4, 4));
    std::uint64_t size = size32;
    if (size32 == 0) {
      end = parent_end;
      return 0;
    }
    if (size32 == 1) {
      if (!readable(start + 8, 8)) return -1;
      size = be(start + 8, 8);
      if (size <= 15) return -1;
    }
    if (size > static_cast<std::uint64_t>(parent_end - start)) return -1;
    end = start + static_cast<std::int64_t>(size);
    return 0;
  }
  static bool room(std::int64_t start, std::int64_t end) { return start + 15 < end; }
  static std::uint32_t fourcc(const char *t) {
    return std::uint32_t{static_cast<unsigned char>(t[0])} << 24 |
           std::uint32_t{static_cast<unsigned char>(t[1])} << 16 |
           std::uint32_t{static_cast<unsigned char>(t[2])} << 8 | static_cast<unsigned char>(t[3]);
  }

  // Calls visit(type, start, end) for each child in [first, end); stops when
  // visit returns false. Returns the header result that ended the level.
  template <typename F>
  int children(std::int64_t first, std::int64_t end, F visit) {
    for (std::int64_t pos = first;;) {
      std::uint32_t type = 0;
      std::int64_t box_end = 0;
      const int r = header(pos, end, type, box_end);
      if (r != 0) return r;
      if (!visit(type, pos, box_end)) return 0;
      if (box_end + 7 >= end) return 0;
      pos = box_end;
    }
  }

  void mdia(std::int64_t s, std::int64_t e, bool &abandon) {
    children(s + 8, e, [&](std::uint32_t t, std::int64_t ms, std::int64_t me) {
      if (t != fourcc("minf") || !room(ms, me)) return true;
      std::int64_t ss = -1, se = -1;
      children(ms + 8, me, [&](std::uint32_t t2, std::int64_t a, std::int64_t b) {
        if (t2 == fourcc("stbl")) ss = a, se = b;
        return true;
      });
      if (ss < 0 || !room(ss, se)) return true;
      children(ss + 8, se, [&](std::uint32_t t3, std::int64_t a, std::int64_t) {
        if (t3 != fourcc("stsd")) return true;
        if (!readable(a + 8, 8)) {
          abandon = true;
          return false;
        }
        if (be(a + 12, 4) != 0 && readable(a + 16, 8)) {
          char hex[9];
          std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(be(a + 20, 4)));
          codec_hex = hex;
        }
        return false;
      });
      return !abandon;
    });
  }

  void moov(std::int64_t s, std::int64_t e) {
    children(s + 8, e, [&](std::uint32_t t, std::int64_t bs, std::int64_t be_) {
      if (t == fourcc("mvhd") && !have_mvhd) {
        const std::int64_t at = bs + 8;
        if (!readable(at, 4)) return failed = true, false;
        const bool v1 = d[at] == 1;
        const std::int64_t ts = at + 4 + (v1 ? 16 : 8);
        if (!readable(ts, 4) || !readable(ts + 4, v1 ? 8 : 4)) return failed = true, false;
        const std::uint32_t scale = static_cast<std::uint32_t>(be(ts, 4));
        if (scale != 0) timescale = scale, duration = be(ts + 4, v1 ? 8 : 4), have_mvhd = true;
      } else if (t == fourcc("trak") && room(bs, be_)) {
        bool abandon = false;
        children(bs + 8, be_, [&](std::uint32_t t2, std::int64_t ms, std::int64_t me) {
          if (t2 != fourcc("mdia")) return true;
          if (room(ms, me)) mdia(ms, me, abandon);
          return false;  // the first mdia decides
        });
      }
      return true;
    });
  }
};

std::string codec_of(const std::string &hex) {
  static const char *const ROWS[][2] = {{"616163", "aac"},    {"4D3461", "m4a"},    {"6D703461", "mp4a"},
                                        {"616C6163", "alac"}, {"4F707573", "opus"}, {"6F707573", "opus"},
                                        {"68766331", "h265"}, {"687663", "h265"},   {"617663", "h264"},
                                        {"65766173", "evc"},  {"736F7263", "ac3"},  {"65633320", "eac3"},
                                        {"776D61", "wma"},    {"767039", "vp9"},    {"61763120", "av1"}};
  if (hex.empty()) return "unknown";
  for (const auto &r : ROWS) {
    const std::size_t len = std::strlen(r[0]);
    if (len == 8 ? hex == r[0] : hex.compare(0, 6, r[0]) == 0) return r[1];
  }
  return "unknown";
}

expected iso_model(const unsigned char *d, std::size_t n) {
  expected e;
  iso_walk w;
  w.d = d;
  w.n = static_cast<std::int64_t>(n);
  if (n < 8) return e.failed = true, e;
  const int r = w.children(0, w.n, [&](std::uint32_t t, std::int64_t s, std::int64_t end) {
    if (t == iso_walk::fourcc("moov") && iso_walk::room(s, end)) w.moov(s, end);
    if (w.failed) return false;
    return !(w.have_mvhd && !w.codec_hex.empty());
  });
  if (r == -1 || w.failed || !w.have_mvhd) return e.failed = true, e;
  const double secs = static_cast<double>(w.duration) / static_cast<double>(w.timescale);
  e.duration_s = secs >= 9.2233720368547758e18 ? INT64_MAX : static_cast<std::int64_t>(secs);
  e.codec = codec_of(w.codec_hex);
  return e;
}

const probe_row ROWS[] = {{"mp3", "audio/mpeg"},      {"m4a", "audio/x-m4a"}, {"mp4", "video/mp4"},
                          {"mov", "video/quicktime"}, {"wav", "audio/wav"},   {"txt", nullptr}};

}  // namespace

const probe_row &row_for(unsigned char first) { return ROWS[first % (sizeof ROWS / sizeof ROWS[0])]; }

bool holds(const unsigned char *d, std::size_t n, const char *text) {
  const std::size_t k = std::strlen(text);
  for (std::size_t i = 0; i + k <= n; ++i)
    if (std::memcmp(d + i, text, k) == 0) return true;
  return false;
}

// The tolerant MP3 rules on a clean stream: Layer III frames from the first
// byte to the last, one version, layer and sample rate throughout, and
// nothing a tag or an encoder's header frame could start with. There the
// tolerant walk finds what the strict one does: the same frames, so the
// same length, and the one bit rate when every frame has it. Elsewhere it
// is held to what a walk can find: no more audio than the file's bytes
// hold at the lowest bit rate there is (8 kbps: at least 995 bytes a second,
// a frame's length being rounded down).
std::optional<expected> mp3_tolerant_model(const unsigned char *d, std::size_t n, bool &bounded) {
  bounded = true;
  const std::optional<expected> strict = mp3_model(d, n);
  if (!strict || strict->failed || strict->start != 0 || strict->end != n || !strict->one_stream) return std::nullopt;
  for (const char *marker : {"ID3", "3DI", "TAG", "APETAGEX", "LYRICS"})
    if (holds(d, n, marker)) return std::nullopt;
  // An encoder's header lies in the first frame (LAME also writes its name
  // into later frames' spare bytes, which is audio).
  const std::size_t first = n < 512 ? n : 512;
  for (const char *marker : {"Xing", "Info", "VBRI", "LAME", "Lavc", "Lavf"})
    if (holds(d, first, marker)) return std::nullopt;
  expected e = *strict;
  if (!e.one_rate) e.bitrate_kbps = -1;  // an average, which the model does not make
  return e;
}

// RF64 and BW64: RIFF with 64-bit sizes, from the ds64 chunk that comes
// first; a data chunk whose 32-bit size is all ones takes ds64's data size.
// Otherwise the strict model's rules: the chunk walk to the data chunk, and
// no more data than the bytes that follow its header.
std::optional<expected> rf64_model(const unsigned char *d, std::size_t n) {
  expected e;
  if (n < 12 || (std::memcmp(d, "RF64", 4) != 0 && std::memcmp(d, "BW64", 4) != 0) ||
      std::memcmp(d + 8, "WAVE", 4) != 0)
    return std::nullopt;
  // Without a ds64 chunk of at least its 24 bytes of sizes, a data size of
  // all ones is unknown, and counts as none.
  std::uint64_t ds64_data = 0;
  if (n >= 12 + 28 && std::memcmp(d + 12, "ds64", 4) == 0 && le32(d + 16) >= 24)
    ds64_data = le32(d + 28) | std::uint64_t{le32(d + 32)} << 32;
  std::string riff(d, d + n);
  std::memcpy(riff.data(), "RIFF", 4);
  // The strict walk over the chunks, ending the input where ds64 says the
  // data ends.
  const auto *r = reinterpret_cast<const unsigned char *>(riff.data());
  for (std::uint64_t pos = 12; pos + 8 <= n;) {
    const std::uint64_t size = le32(r + pos + 4);
    if (std::memcmp(r + pos, "data", 4) == 0) {
      if (size != 0xFFFFFFFFu) break;
      const std::uint64_t content = pos + 8, data = std::min<std::uint64_t>(ds64_data, n - content);
      return wav_model(r, static_cast<std::size_t>(content + data));
    }
    pos += 8 + size + (size & 1);
  }
  return wav_model(r, n);
}

// Whether the strict models also hold for the tolerant readers: not for MP3
// (tags, sync and header frames), nor for a movie with extends (fragments),
// nor for a WAV that is not RIFF (RF64 and BW64).
bool models_hold_tolerant(const probe_row &r, const unsigned char *body, std::size_t n) {
  if (std::strcmp(r.ext, "mp3") == 0) return false;
  if (std::strcmp(r.ext, "wav") == 0) return n >= 4 && std::memcmp(body, "RIFF", 4) == 0;
  return !holds(body, n, "mvex");
}

void check_probe(const probe_row &r, const unsigned char *body, std::size_t n, const std::string &result,
                 bool tolerant) {
  check(json_object(result), "probe result is a JSON object", result);

  yyjson_doc *doc = yyjson_read(result.data(), result.size(), 0);
  yyjson_val *o = yyjson_doc_get_root(doc);
  yyjson_val *err = yyjson_obj_get(o, "error"), *sz = yyjson_obj_get(o, "size");
  check(yyjson_is_int(sz) && yyjson_get_sint(sz) == static_cast<std::int64_t>(n), "size is the file's", result);
  const bool failed = err != nullptr;
  if (failed) {
    check(yyjson_is_str(err) && yyjson_obj_size(o) == 2, "an error has its text and the size", result);
    check(std::strncmp(feed_last_error(), "media_probe(", 12) == 0, "an error sets the last error", feed_last_error());
  } else {
    check(yyjson_obj_size(o) == 5 && yyjson_is_int(yyjson_obj_get(o, "duration_s")) &&
              yyjson_is_int(yyjson_obj_get(o, "bitrate_kbps")) && yyjson_is_str(yyjson_obj_get(o, "codec")),
          "a result has its five keys", result);
    check(r.mime && yyjson_equals_str(yyjson_obj_get(o, "mime"), r.mime), "the extension's MIME type", result);
    check(*feed_last_error() == '\0', "a success clears the last error", feed_last_error());
  }
  std::optional<expected> want;
  if (std::strcmp(r.ext, "mp3") == 0) want = mp3_model(body, n);
  if (std::strcmp(r.ext, "wav") == 0) want = wav_model(body, n);
  if (std::strcmp(r.ext, "m4a") == 0 || std::strcmp(r.ext, "mp4") == 0 || std::strcmp(r.ext, "mov") == 0)
    want = iso_model(body, n);
  bool bounded = false;
  if (tolerant && !models_hold_tolerant(r, body, n)) {
    want.reset();
    if (std::strcmp(r.ext, "mp3") == 0) want = mp3_tolerant_model(body, n, bounded);
    if (std::strcmp(r.ext, "wav") == 0) want = rf64_model(body, n);
  }
  if (bounded && !failed)
    check(yyjson_get_sint(yyjson_obj_get(o, "duration_s")) <= static_cast<std::int64_t>(n / 995) + 1,
          "no more audio than the bytes hold", result);
  if (!r.mime) want = expected{0, 0, "", true};
  if (want) {
    check(failed == want->failed, "fails exactly when the model does", result);
    if (!failed) {
      std::int64_t br = want->bitrate_kbps;
      if (n > 0 && br == 0 && want->duration_s != 0) br = static_cast<std::int64_t>(n) * 8 / want->duration_s / 1000;
      check(yyjson_get_sint(yyjson_obj_get(o, "duration_s")) == want->duration_s, "duration as the model's", result);
      if (br >= 0) check(yyjson_get_sint(yyjson_obj_get(o, "bitrate_kbps")) == br, "bit rate as the model's", result);
      check(yyjson_equals_str(yyjson_obj_get(o, "codec"), want->codec.c_str()), "codec as the model's", result);
    }
  }
  yyjson_doc_free(doc);
}
