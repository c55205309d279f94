// media_probe on a real file whose extension the first byte picks. Every
// result must be a JSON object with the keys its outcome promises, and for
// MP3 (Layer III streams) and WAV it must equal what the small models below
// compute from the format rules for the same bytes.
#include <podcastfeed.h>
#include <yyjson.h>

#include <cstring>
#include <optional>
#include <string>

#include "common.h"
#include "internal.h"

namespace {

__extension__ typedef unsigned __int128 u128;

struct expected {
  std::int64_t duration_s = 0;
  std::int32_t bitrate_kbps = 0;
  std::string codec;
  bool failed = false;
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
    const std::uint64_t tag = std::uint64_t{d[6] & 0x7Fu} << 21 | (d[7] & 0x7Fu) << 14 | (d[8] & 0x7Fu) << 7 | (d[9] & 0x7Fu);
    start = 10 + tag <= n ? 10 + tag : 0;
  }
  // Exact seconds: every sample rate divides this many ticks per second.
  constexpr u128 TICKS = 14112000;
  u128 ticks = 0;
  std::int64_t frames = 0;
  unsigned last = 0;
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
    ++frames;
    last = br;
    pos += len;
    if (pos > n) break;
  }
  expected e;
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

struct row {
  const char *ext, *mime;
};
const row ROWS[] = {{"mp3", "audio/mpeg"}, {"m4a", "audio/x-m4a"}, {"mp4", "video/mp4"},
                    {"mov", "video/quicktime"}, {"wav", "audio/wav"}, {"txt", nullptr}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  state_reset();
  const row &r = ROWS[data[0] % (sizeof ROWS / sizeof ROWS[0])];
  const unsigned char *body = data + 1;
  const std::size_t n = size - 1;
  const std::string path = scratch() + "/in." + r.ext;
  put_file(path, body, n);
  const std::string result = media_probe(path.c_str());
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
  if (!r.mime) want = expected{0, 0, "", true};
  if (want) {
    check(failed == want->failed, "fails exactly when the model does", result);
    if (!failed) {
      std::int64_t br = want->bitrate_kbps;
      if (n > 0 && br < 1 && want->duration_s != 0) br = static_cast<std::int64_t>(n) * 8 / want->duration_s / 1000;
      check(yyjson_get_sint(yyjson_obj_get(o, "duration_s")) == want->duration_s, "duration as the model's", result);
      check(yyjson_get_sint(yyjson_obj_get(o, "bitrate_kbps")) == br, "bit rate as the model's", result);
      check(yyjson_equals_str(yyjson_obj_get(o, "codec"), want->codec.c_str()), "codec as the model's", result);
    }
  }
  yyjson_doc_free(doc);
  return 0;
}
