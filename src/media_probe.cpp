// Media probing: media_probe, the choice of reader by extension, and the
// ISO base media, MP3 and WAV readers.
#include <array>
#include <charconv>
#include <span>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <algorithm>
#include <atomic>
#include <new>
#include <thread>
#include <strings.h>
#include <sys/stat.h>

#include "media_probe.h"

#include "bytes.h"
#include "internal.h"
#include "feed_options.h"
#include "probe_cache.h"

namespace {

// What a reader reports on success, and how it failed otherwise.
struct pf_probe_result {
  std::int64_t duration_s = 0;
  std::int64_t size = 0;
  const char *mime = "";
  std::int32_t bitrate_kbps = 0;
  const char *codec = "unknown";
};

enum class reader_status { ok, open_failed, failed };

// A reader's own error: the result text and the last-error text.
struct reader_error {
  const char *result;
  const char *last_error;
};

constexpr reader_error ISO_ERROR = {"no mvhd/moov found (not an ISO media file?)", "no mvhd/moov"};
constexpr reader_error MP3_ERROR = {"no valid MP3 frames", "no valid MP3 frames"};
constexpr reader_error WAV_NOT_RIFF = {"not a RIFF/WAVE file", "not a WAV"};
constexpr reader_error WAV_NO_FMT = {"WAV: missing fmt chunk", "WAV fmt missing"};
constexpr reader_error OPEN_FAILED = {"open failed", "cannot open"};

// One window for whichever reader runs on the calling thread; probes on it
// never overlap. A worker of a batch probe reads through windows of its own.
constexpr std::size_t WINDOW_CAP = 64 * 1024;
unsigned char s_window[WINDOW_CAP];
// The MP3 walk reads the whole file, so it has a larger window of its own:
// sixteen times fewer system calls than the 64 KiB one.
constexpr std::size_t MP3_WINDOW_CAP = 1024 * 1024;
unsigned char s_mp3_window[MP3_WINDOW_CAP];
thread_local unsigned char *t_window = nullptr, *t_mp3_window = nullptr;  // a worker's, or none

unsigned char *window() { return t_window ? t_window : s_window; }
unsigned char *mp3_window() { return t_mp3_window ? t_mp3_window : s_mp3_window; }

// Bytes in memory that media_probe_bytes hands the readers in place of the
// file; null for the file itself.
struct memory_source {
  const unsigned char *data;
  std::size_t n;
};
const memory_source *s_source = nullptr;

bool open_source(file_reader &f, const char *path) {
  return s_source ? f.open_memory(s_source->data, s_source->n) : f.open(path);
}
// Box walks jump between distant headers, so they read small windows.
constexpr std::size_t BOX_WINDOW = 4096;

// ---------------------------------------------------------------------------
// ISO base media reader.

int rd_u64(file_reader &f, std::uint64_t *out) {
  unsigned char b[8];
  if (f.read(b, 8) < 8) return 0;
  *out = load_be64(b);
  return 1;
}

}  // namespace

int rd_u32(file_reader &f, std::uint32_t *out) {
  unsigned char b[4];
  if (f.read(b, 4) < 4) return 0;
  *out = load_be32(b);
  return 1;
}

int pf_box_header(file_reader &f, std::int64_t start, std::int64_t parent_end, std::uint32_t *size32,
                  std::uint32_t *type, std::int64_t *box_end) {
  if (parent_end - start < 8) return 1;
  if (!f.seek(start)) return -1;
  unsigned char h[8];
  if (f.read(h, 8) < 8) return 1;
  *size32 = load_be32(h);
  *type = load_be32(h + 4);
  std::uint64_t size = *size32;
  if (size == 0) {
    *box_end = parent_end;
    return 0;
  }
  if (size == 1) {
    if (!rd_u64(f, &size)) return -1;
    if (size <= 15) return -1;  // a 64-bit size needs a 16-byte header
  }
  const std::int64_t room = parent_end - start;            // >= 8, checked above
  if (size > static_cast<std::uint64_t>(room)) return -1;  // runs past the parent
  *box_end = start + static_cast<std::int64_t>(size);
  return 0;
}

int hex4_eq(const char *a, const char *b) {
  for (int i = 0; i < 8; ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (lower(x) != lower(y)) return 0;
    if (!x) return 1;
  }
  return 1;
}

namespace {

struct codec_pattern {
  const char *hex;
  const char *name;
};
// Sample-entry types as hex digits: an eight-digit pattern names one type, a
// six-digit one every type that begins with those three characters.
constexpr codec_pattern CODEC_PATTERNS[] = {
    {"616163", "aac"},    {"4D3461", "m4a"},    {"6D703461", "mp4a"}, {"616C6163", "alac"}, {"4F707573", "opus"},
    {"6F707573", "opus"}, {"68766331", "h265"}, {"687663", "h265"},   {"617663", "h264"},   {"65766173", "evc"},
    {"736F7263", "ac3"},  {"65633320", "eac3"}, {"776D61", "wma"},    {"767039", "vp9"},    {"61763120", "av1"},
};

const char *codec_name(const char *hex) {
  if (!*hex) return "unknown";
  for (const codec_pattern &p : CODEC_PATTERNS) {
    const bool six = std::strlen(p.hex) == 6;
    if (six ? (strnlen(hex, 6) == 6 && strncasecmp(hex, p.hex, 6) == 0) : hex4_eq(hex, p.hex)) return p.name;
  }
  return "unknown";
}

struct iso_state {
  bool have_mvhd = false;
  std::uint32_t timescale = 1;
  std::uint64_t duration = 0;
  char codec[16] = "";
  std::int64_t stbl = -1, stbl_end = 0;  // the last sample table of the current minf
  struct frag_tracks *frag = nullptr;    // the tolerant walk of a fragmented file
};

// A box as the walker hands it to a handler.
struct box {
  std::int64_t start, end;  // end is exclusive
};

// What a handler tells the walk of its siblings.
enum class walk {
  next,     // go on with the next sibling
  stop,     // end this walk; the parent's walk goes on
  abandon,  // end every walk up to the track: its sample description is unreadable
  fail,     // the probe fails: a movie header could not be read
};

struct box_handler {
  std::uint32_t type;
  walk (*read)(file_reader &f, const box &b, iso_state &st);
};

// A box whose header leaves fewer than eight bytes for children is not
// entered: a child header needs eight.
constexpr std::int64_t BOX_HEADER = 8;
bool has_room(const box &b) { return b.start + 2 * BOX_HEADER - 1 < b.end; }

// Walks the boxes from `first` to `end` and hands each to the handler of its
// type. Ends at the first unusable header (failing when `strict`, as at the
// top level) and when fewer than eight bytes remain after a box. Every step
// moves forward: a box end lies beyond its start (sizes 1 to 7 are refused
// by the header rules, size 0 runs to the parent's end).
walk walk_children(file_reader &f, std::int64_t first, std::int64_t end, std::span<const box_handler> table,
                   iso_state &st, bool strict = false) {
  std::uint32_t size32 = 0, type = 0;
  std::int64_t box_end = 0;
  for (std::int64_t pos = first;; pos = box_end) {
    const int r = pf_box_header(f, pos, end, &size32, &type, &box_end);
    if (r < 0 && strict) return walk::fail;
    if (r != 0) break;
    for (const box_handler &h : table) {
      if (h.type != type) continue;
      switch (h.read(f, box{pos, box_end}, st)) {
        case walk::next: break;
        case walk::stop: return walk::next;
        case walk::abandon: return walk::abandon;
        case walk::fail: return walk::fail;
      }
      break;
    }
    // Fewer than eight bytes after this box cannot hold another header.
    if (box_end + BOX_HEADER - 1 >= end) break;
  }
  return walk::next;
}

walk children(file_reader &f, const box &b, std::span<const box_handler> table, iso_state &st) {
  return walk_children(f, b.start + BOX_HEADER, b.end, table, st);
}

walk read_mvhd(file_reader &f, const box &b, iso_state &st) {
  if (st.have_mvhd) return walk::next;  // the first movie header counts
  f.seek(b.start + BOX_HEADER);
  std::uint32_t vf = 0, scale = 0, skip32 = 0;
  std::uint64_t dur = 0, skip64 = 0;
  if (!rd_u32(f, &vf) /* version and flags */) return walk::fail;
  if ((vf >> 24) == 1) {
    if (!rd_u64(f, &skip64) /* creation */ || !rd_u64(f, &skip64) /* modification */ ||
        !rd_u32(f, &scale) /* time scale */ || !rd_u64(f, &dur) /* duration */)
      return walk::fail;
  } else {
    std::uint32_t d32 = 0;
    if (!rd_u32(f, &skip32) /* creation */ || !rd_u32(f, &skip32) /* modification */ ||
        !rd_u32(f, &scale) /* time scale */ || !rd_u32(f, &d32) /* duration */)
      return walk::fail;
    dur = d32;
  }
  if (scale != 0) {
    st.timescale = scale;
    st.duration = dur;
    st.have_mvhd = true;
  }
  return walk::next;
}

// The first entry type of the sample description, as eight hex digits. A
// description whose count cannot be read abandons the rest of the track.
walk read_stsd(file_reader &f, const box &b, iso_state &st) {
  f.seek(b.start + BOX_HEADER);
  std::uint32_t vf = 0, count = 0, esize = 0, etype = 0;
  if (!rd_u32(f, &vf) /* version and flags */ || !rd_u32(f, &count) /* entry count */) return walk::abandon;
  if (count != 0 && rd_u32(f, &esize) /* entry size */ && rd_u32(f, &etype) /* entry type */)
    std::snprintf(st.codec, sizeof st.codec, "%08" PRIX32, etype);
  return walk::stop;
}

constexpr box_handler STBL_CHILDREN[] = {{fourcc("stsd"), read_stsd}};

walk note_stbl(file_reader &, const box &b, iso_state &st) {
  st.stbl = b.start;
  st.stbl_end = b.end;
  return walk::next;
}

constexpr box_handler MINF_CHILDREN[] = {{fourcc("stbl"), note_stbl}};

// The last sample table of a media information box is the one read.
walk read_minf(file_reader &f, const box &b, iso_state &st) {
  if (!has_room(b)) return walk::next;
  st.stbl = -1;
  children(f, b, MINF_CHILDREN, st);
  const box stbl{st.stbl, st.stbl_end};
  if (stbl.start < 0 || !has_room(stbl)) return walk::next;
  return children(f, stbl, STBL_CHILDREN, st);
}

constexpr box_handler MDIA_CHILDREN[] = {{fourcc("minf"), read_minf}};

// The first media box of a track is the one read.
walk read_mdia(file_reader &f, const box &b, iso_state &st) {
  if (has_room(b)) children(f, b, MDIA_CHILDREN, st);
  return walk::stop;
}

constexpr box_handler TRAK_CHILDREN[] = {{fourcc("mdia"), read_mdia}};

walk read_trak(file_reader &f, const box &b, iso_state &st) {
  if (has_room(b)) children(f, b, TRAK_CHILDREN, st);
  return walk::next;
}

constexpr box_handler MOOV_CHILDREN[] = {{fourcc("mvhd"), read_mvhd}, {fourcc("trak"), read_trak}};

// The walk of the file ends once a movie header and a codec are known.
walk read_moov(file_reader &f, const box &b, iso_state &st) {
  if (!has_room(b)) return walk::next;
  if (children(f, b, MOOV_CHILDREN, st) == walk::fail) return walk::fail;
  return st.have_mvhd && st.codec[0] ? walk::stop : walk::next;
}

constexpr box_handler FILE_CHILDREN[] = {{fourcc("moov"), read_moov}};

// ---------------------------------------------------------------------------
// Fragmented ISO base media (tolerant): the movie's length from the movie
// extends header, else from the sample durations of every fragment, per
// track over the track's time scale.

struct frag_track {
  std::uint32_t id = 0, timescale = 0, default_duration = 0;
  pf_u128 sum = 0;  // the fragments' sample durations
};

struct frag_tracks {
  static constexpr std::size_t CAP = 16;  // tracks beyond these are not measured
  frag_track t[CAP];
  std::size_t n = 0;
  bool fragmented = false;  // the movie has extends (mvex)
  std::uint64_t mehd = 0;   // the fragment duration of mehd, in the movie's time scale
  std::uint32_t traf_id = 0, traf_default = 0;
  bool traf_has_default = false;

  frag_track *find(std::uint32_t id) {
    for (std::size_t i = 0; i < n; ++i)
      if (t[i].id == id) return &t[i];
    if (n == CAP) return nullptr;
    t[n].id = id;
    return &t[n++];
  }
};

// Reads a full box's version and flags, leaving the reader after them.
bool full_box(file_reader &f, const box &b, std::uint32_t &vf) {
  return f.seek(b.start + BOX_HEADER) && rd_u32(f, &vf) == 1;
}

walk read_tkhd(file_reader &f, const box &b, iso_state &st) {
  std::uint32_t vf = 0, id = 0;
  if (!full_box(f, b, vf) || !f.skip((vf >> 24) == 1 ? 16 : 8) || !rd_u32(f, &id)) return walk::next;
  st.frag->traf_id = id;  // the track whose media header follows
  return walk::next;
}

walk read_mdhd(file_reader &f, const box &b, iso_state &st) {
  std::uint32_t vf = 0, scale = 0;
  if (!full_box(f, b, vf) || !f.skip((vf >> 24) == 1 ? 16 : 8) || !rd_u32(f, &scale)) return walk::next;
  if (frag_track *t = st.frag->find(st.frag->traf_id)) t->timescale = scale;
  return walk::next;
}

constexpr box_handler FRAG_MDIA_CHILDREN[] = {{fourcc("mdhd"), read_mdhd}};
walk frag_mdia(file_reader &f, const box &b, iso_state &st) {
  return has_room(b) ? children(f, b, FRAG_MDIA_CHILDREN, st) : walk::next;
}
constexpr box_handler FRAG_TRAK_CHILDREN[] = {{fourcc("tkhd"), read_tkhd}, {fourcc("mdia"), frag_mdia}};
walk frag_trak(file_reader &f, const box &b, iso_state &st) {
  st.frag->traf_id = 0;
  return has_room(b) ? children(f, b, FRAG_TRAK_CHILDREN, st) : walk::next;
}

walk read_mehd(file_reader &f, const box &b, iso_state &st) {
  std::uint32_t vf = 0, d32 = 0;
  std::uint64_t d = 0;
  if (!full_box(f, b, vf)) return walk::next;
  if ((vf >> 24) == 1 ? rd_u64(f, &d) : (rd_u32(f, &d32) && ((d = d32), true))) st.frag->mehd = d;
  return walk::next;
}

walk read_trex(file_reader &f, const box &b, iso_state &st) {
  std::uint32_t vf = 0, id = 0, index = 0, dur = 0;
  if (!full_box(f, b, vf) || !rd_u32(f, &id) || !rd_u32(f, &index) || !rd_u32(f, &dur)) return walk::next;
  if (frag_track *t = st.frag->find(id)) t->default_duration = dur;
  return walk::next;
}

constexpr box_handler MVEX_CHILDREN[] = {{fourcc("mehd"), read_mehd}, {fourcc("trex"), read_trex}};
walk read_mvex(file_reader &f, const box &b, iso_state &st) {
  st.frag->fragmented = true;
  return has_room(b) ? children(f, b, MVEX_CHILDREN, st) : walk::next;
}

constexpr box_handler FRAG_MOOV_CHILDREN[] = {{fourcc("trak"), frag_trak}, {fourcc("mvex"), read_mvex}};
walk frag_moov(file_reader &f, const box &b, iso_state &st) {
  if (has_room(b)) children(f, b, FRAG_MOOV_CHILDREN, st);
  return walk::next;
}

walk read_tfhd(file_reader &f, const box &b, iso_state &st) {
  frag_tracks &fr = *st.frag;
  std::uint32_t vf = 0, id = 0, dur = 0;
  fr.traf_has_default = false;
  if (!full_box(f, b, vf) || !rd_u32(f, &id)) return walk::stop;  // a fragment of no known track
  fr.traf_id = id;
  const std::int64_t skip = (vf & 0x01 ? 8 : 0) + (vf & 0x02 ? 4 : 0);
  if ((vf & 0x08) && f.skip(skip) && rd_u32(f, &dur)) fr.traf_has_default = true, fr.traf_default = dur;
  return walk::next;
}

// A run's sample durations: each sample's own, or the fragment's default,
// or the track's. The sample count is bounded by the records the box holds.
walk read_trun(file_reader &f, const box &b, iso_state &st) {
  frag_tracks &fr = *st.frag;
  frag_track *t = fr.traf_id ? fr.find(fr.traf_id) : nullptr;
  std::uint32_t vf = 0, count = 0;
  if (!t || !full_box(f, b, vf) || !rd_u32(f, &count)) return walk::next;
  const std::int64_t head = (vf & 0x01 ? 4 : 0) + (vf & 0x04 ? 4 : 0);
  const std::int64_t record =
      4 * ((vf & 0x100 ? 1 : 0) + (vf & 0x200 ? 1 : 0) + (vf & 0x400 ? 1 : 0) + (vf & 0x800 ? 1 : 0));
  const std::int64_t room = b.end - (b.start + BOX_HEADER + 8 + head);
  if (room < 0 || (record > 0 && std::int64_t{count} > room / record)) return walk::next;
  if (!(vf & 0x100)) {
    t->sum += pf_u128{count} * (fr.traf_has_default ? fr.traf_default : t->default_duration);
    return walk::next;
  }
  if (!f.skip(head)) return walk::next;
  for (std::uint32_t i = 0; i < count; ++i) {  // count records lie within the box
    std::uint32_t d = 0;
    if (!rd_u32(f, &d) || !f.skip(record - 4)) break;
    t->sum += d;
  }
  return walk::next;
}

constexpr box_handler TRAF_CHILDREN[] = {{fourcc("tfhd"), read_tfhd}, {fourcc("trun"), read_trun}};
walk read_traf(file_reader &f, const box &b, iso_state &st) {
  st.frag->traf_id = 0;
  if (has_room(b)) children(f, b, TRAF_CHILDREN, st);
  return walk::next;
}
constexpr box_handler MOOF_CHILDREN[] = {{fourcc("traf"), read_traf}};
walk read_moof(file_reader &f, const box &b, iso_state &st) {
  if (has_room(b)) children(f, b, MOOF_CHILDREN, st);
  return walk::next;
}

constexpr box_handler FRAG_FILE_CHILDREN[] = {{fourcc("moov"), frag_moov}, {fourcc("moof"), read_moof}};

// The length of a fragmented movie in seconds, or -1 when it is none.
double fragmented_length(file_reader &f, const iso_state &movie) {
  frag_tracks fr;
  iso_state st;
  st.frag = &fr;
  walk_children(f, 0, f.length(), FRAG_FILE_CHILDREN, st);
  if (!fr.fragmented) return -1;
  if (fr.mehd != 0) return static_cast<double>(fr.mehd) / static_cast<double>(movie.timescale);
  double longest = -1;
  for (std::size_t i = 0; i < fr.n; ++i) {
    if (fr.t[i].timescale == 0 || fr.t[i].sum == 0) continue;
    const double secs = static_cast<double>(fr.t[i].sum) / static_cast<double>(fr.t[i].timescale);
    longest = secs > longest ? secs : longest;
  }
  return longest;
}

reader_status read_iso(const char *path, pf_probe_result &res, reader_error &err) {
  file_reader f(window(), BOX_WINDOW);
  if (!open_source(f, path)) return reader_status::open_failed;
  err = ISO_ERROR;
  iso_state st;
  if (walk_children(f, 0, f.length(), FILE_CHILDREN, st, true) == walk::fail || !st.have_mvhd)
    return reader_status::failed;
  res.duration_s = sat_i64(static_cast<double>(st.duration) / static_cast<double>(st.timescale));
  const double frag = tolerant_media() ? fragmented_length(f, st) : -1;
  if (frag >= 0) res.duration_s = sat_i64(frag);
  res.codec = codec_name(st.codec);
  return reader_status::ok;
}

// ---------------------------------------------------------------------------
// MP3 reader.

// Layer III bit rates in kbit/s by header index; 0 marks an index not allowed.
constexpr std::array<std::int32_t, 16> BR_V1 = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr std::array<std::int32_t, 16> BR_V2 = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
constexpr std::array<std::int32_t, 16> BR_V25 = BR_V2;
// Sample rates in Hz by header index; index 3 is not allowed.
constexpr std::array<std::int32_t, 4> SR_V1 = {44100, 48000, 32000, 0};
constexpr std::array<std::int32_t, 4> SR_V2 = {22050, 24000, 16000, 0};
constexpr std::array<std::int32_t, 4> SR_V25 = {11025, 12000, 8000, 0};
// Layer I and Layer II bit rates (MPEG-1, then MPEG-2 and 2.5 sharing one
// table per layer; MPEG-2 Layer II uses the Layer III table).
constexpr std::array<std::int32_t, 16> BR_L1_V1 = {0,   32,  64,  96,  128, 160, 192, 224,
                                                   256, 288, 320, 352, 384, 416, 448, 0};
constexpr std::array<std::int32_t, 16> BR_L2_V1 = {0,   32,  48,  56,  64,  80,  96,  112,
                                                   128, 160, 192, 224, 256, 320, 384, 0};
constexpr std::array<std::int32_t, 16> BR_L1_V2 = {0,   32,  48,  56,  64,  80,  96,  112,
                                                   128, 144, 160, 176, 192, 224, 256, 0};
static_assert(144 * BR_V1[9] * 1000 / SR_V1[0] == 417);  // 128 kbit/s at 44.1 kHz
static_assert(72 * BR_V2[8] * 1000 / SR_V2[0] == 208);   // 64 kbit/s at 22.05 kHz

// Every allowed sample rate divides this, so frame times add up exactly in
// ticks of 1/14112000 s.
constexpr std::uint64_t MP3_TICKS_PER_S = 14112000;
static_assert(MP3_TICKS_PER_S % 44100 == 0 && MP3_TICKS_PER_S % 48000 == 0 && MP3_TICKS_PER_S % 32000 == 0);

struct mp3_frame {
  std::int32_t bitrate_kbps;
  std::int32_t sample_rate;
  std::int32_t samples;
  std::int64_t length;  // bytes, header included
};

// Decodes a frame header; false where the walk must stop.
bool mp3_header(const unsigned char *h, mp3_frame &fr) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
  const int version = (h[1] >> 3) & 3, layer = (h[1] >> 1) & 3;
  const int br_idx = h[2] >> 4, sr_idx = (h[2] >> 2) & 3, pad = (h[2] >> 1) & 1;
  if (br_idx == 0 || br_idx == 15 || sr_idx == 3) return false;
  if (version == 1 || layer == 0) return false;  // reserved values
  const bool v1 = version == 3;
  const std::array<std::int32_t, 4> &sr = v1 ? SR_V1 : version == 2 ? SR_V2 : SR_V25;
  const std::array<std::int32_t, 16> *br = nullptr;
  switch (layer) {
    case 1: br = v1 ? &BR_V1 : version == 2 ? &BR_V2 : &BR_V25; break;  // Layer III
    case 2: br = v1 ? &BR_L2_V1 : &BR_V2; break;                        // Layer II
    case 3: br = v1 ? &BR_L1_V1 : &BR_L1_V2; break;                     // Layer I
    default: return false;
  }
  fr.bitrate_kbps = (*br)[static_cast<std::size_t>(br_idx)];
  fr.sample_rate = sr[static_cast<std::size_t>(sr_idx)];
  if (fr.bitrate_kbps == 0 || fr.sample_rate == 0) return false;
  const std::int64_t bps = std::int64_t{fr.bitrate_kbps} * 1000;
  if (layer == 3) {
    fr.samples = 384;
    fr.length = (12 * bps / fr.sample_rate + pad) * 4;
  } else if (layer == 2 || v1) {
    fr.samples = 1152;
    fr.length = 144 * bps / fr.sample_rate + pad;
  } else {
    fr.samples = 576;
    fr.length = 72 * bps / fr.sample_rate + pad;
  }
  return true;
}

// Where the frames start: after an ID3v2.3 or v2.4 tag at the start of the
// file whose size lies within the file, else at 0.
std::int64_t skip_id3v2(file_reader &f, std::int64_t stat_size) {
  unsigned char id3[10];
  if (f.read(id3, 10) != 10 || std::memcmp(id3, "ID3", 3) != 0 || !(id3[3] == 3 || id3[3] == 4)) return 0;
  const std::int64_t tag = std::int64_t{id3[6] & 0x7F} << 21 | std::int64_t{id3[7] & 0x7F} << 14 |
                           std::int64_t{id3[8] & 0x7F} << 7 | (id3[9] & 0x7F);
  const std::int64_t start = 10 + tag;
  return start > stat_size ? 0 : start;
}

// The frame run from the reader's place: frames counted, their duration in
// ticks and the last frame's bit rate. The walk stops at the first header
// that is not a frame's, or at a frame that runs past the file's end.
struct mp3_run {
  pf_u128 ticks = 0;
  std::int64_t frames = 0;
  std::int32_t last_br = 0;

  // A stream repeats a header or two (the padding bit alternates), so the
  // last two decoded headers are kept: most frames then cost no division.
  // A key is the header's first three bytes; no key matches an empty entry.
  static constexpr unsigned NO_KEY = 0xFFFFFFFFu;
  struct decoded {
    unsigned key = NO_KEY;
    mp3_frame fr{};
    std::uint64_t ticks = 0;  // per frame
  } seen[2];

  const decoded *kept(unsigned key) const {
    return key == seen[0].key ? &seen[0] : key == seen[1].key ? &seen[1] : nullptr;
  }

  // Frames whose header lies whole in the window and matches a kept one are
  // counted in place. A window of 1 MiB holds at most 43,691 frames of at
  // most 2,032,128 ticks each, so the run's sum fits 64 bits.
  void count_in_window(file_reader &f) {
    std::size_t avail = 0;
    const unsigned char *p = f.window_here(avail);
    if (avail < 4) return;
    std::size_t at = 0;
    std::uint64_t run_ticks = 0;
    std::int64_t run_frames = 0;
    const decoded *last = nullptr;
    while (at + 4 <= avail) {
      const decoded *d = kept(load_be32(p + at) >> 8);
      if (!d) break;
      run_ticks += d->ticks;
      ++run_frames;
      last = d;
      at += static_cast<std::size_t>(d->fr.length);
    }
    if (!last) return;
    ticks += run_ticks;
    frames += run_frames;
    last_br = last->fr.bitrate_kbps;
    f.skip(static_cast<std::int64_t>(at));
  }

  // One frame through the reader: a header across the window's end, or one
  // not seen yet. false when the walk ends.
  bool count_one(file_reader &f, std::int64_t len) {
    unsigned char h[4];
    if (!f.read4(h)) return false;
    const unsigned key = unsigned{h[0]} << 16 | unsigned{h[1]} << 8 | h[2];
    const decoded *d = kept(key);
    if (!d) {
      decoded fresh;
      if (!mp3_header(h, fresh.fr)) return false;
      fresh.key = key;
      fresh.ticks = static_cast<std::uint64_t>(fresh.fr.samples) *
                    (MP3_TICKS_PER_S / static_cast<std::uint64_t>(fresh.fr.sample_rate));
      seen[1] = seen[0];
      seen[0] = fresh;
      d = &seen[0];
    }
    ticks += d->ticks;
    ++frames;
    last_br = d->fr.bitrate_kbps;
    return f.skip(d->fr.length - 4) && f.tell() <= len;
  }
};

reader_status read_mp3(const char *path, std::int64_t stat_size, pf_probe_result &res, reader_error &err) {
  file_reader f(mp3_window(), MP3_WINDOW_CAP);
  if (!open_source(f, path)) return reader_status::open_failed;
  err = MP3_ERROR;
  const std::int64_t start = skip_id3v2(f, stat_size);
  const std::int64_t len = f.length();
  f.seek(start);
  mp3_run run;
  do {
    run.count_in_window(f);
  } while (run.count_one(f, len));
  if (run.frames == 0) return reader_status::failed;
  const pf_u128 secs = run.ticks / MP3_TICKS_PER_S;
  res.duration_s = secs > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(secs);
  res.bitrate_kbps = run.last_br;
  res.codec = "mp3";
  return reader_status::ok;
}

// ---------------------------------------------------------------------------
// Tolerant MP3 reader: tags anywhere, lost sync found again, and the
// encoder's header frame read rather than counted.

// Reads n bytes at pos; false when fewer are there.
bool read_at(file_reader &f, std::int64_t pos, unsigned char *dst, std::size_t n) {
  return f.seek(pos) && f.read(dst, n) == n;
}

std::int64_t synchsafe(const unsigned char *p) {
  return std::int64_t{p[0] & 0x7F} << 21 | std::int64_t{p[1] & 0x7F} << 14 | std::int64_t{p[2] & 0x7F} << 7 |
         (p[3] & 0x7F);
}

// The whole size of an ID3v2 tag (any version from 2.2 on) whose 10-byte
// header is h, footer included; 0 when h is no such header.
std::int64_t id3v2_tag_size(const unsigned char *h) {
  if (std::memcmp(h, "ID3", 3) != 0 || h[3] < 2 || h[3] > 4 || h[4] == 0xFF) return 0;
  if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return 0;
  return 10 + synchsafe(h + 6) + (h[3] == 4 && (h[5] & 0x10) ? 10 : 0);
}

bool all_digits(const unsigned char *p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] < '0' || p[i] > '9') return false;
  return true;
}
std::int64_t digits_value(const unsigned char *p, int n) {
  std::int64_t v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
  return v;
}

// The size of the Lyrics3 tag at pos ("LYRICSBEGIN" read), within room: v2
// by its fields (three letters and five digits of size each) up to its own
// six-digit size and "LYRICS200"; else v1, whose "LYRICSEND" comes within
// 5100 bytes. 0 when neither ends.
std::int64_t lyrics3_size(file_reader &f, std::int64_t pos, std::int64_t room) {
  unsigned char t[15];
  for (std::int64_t p = 11; p + 15 <= room;) {  // each field moves on by 8 or more
    if (!read_at(f, pos + p, t, 15)) break;
    if (all_digits(t, 6) && std::memcmp(t + 6, "LYRICS200", 9) == 0) return p + 15;
    if (t[0] < 'A' || t[0] > 'Z' || !all_digits(t + 3, 5)) break;
    p += 8 + digits_value(t + 3, 5);
  }
  unsigned char buf[5100 + 11 + 9];
  const std::size_t n = f.seek(pos) ? f.read(buf, room < 5120 ? static_cast<std::size_t>(room) : 5120) : 0;
  for (std::size_t i = 11; i + 9 <= n; ++i)
    if (std::memcmp(buf + i, "LYRICSEND", 9) == 0) return static_cast<std::int64_t>(i) + 9;
  return 0;
}

// The size of a tag that starts at pos and ends by `end`: ID3v2, APEv2 (with
// its header), Lyrics3 v1 or v2, ID3v1; 0 when none starts there.
std::int64_t tag_at(file_reader &f, std::int64_t pos, std::int64_t end) {
  unsigned char h[32];
  const std::int64_t room = end - pos;
  if (room < 10 || !read_at(f, pos, h, room < 32 ? static_cast<std::size_t>(room) : 32)) return 0;
  std::int64_t size = 0;
  if (std::memcmp(h, "ID3", 3) == 0) {
    size = id3v2_tag_size(h);
  } else if (room >= 32 && std::memcmp(h, "APETAGEX", 8) == 0) {
    size = std::int64_t{load_le32(h + 12)} + 32;  // the size leaves out this header
  } else if (std::memcmp(h, "LYRICSBEGIN", 11) == 0) {
    size = lyrics3_size(f, pos, room);
  } else if (room >= 128 && std::memcmp(h, "TAG", 3) == 0) {
    size = 128;
  }
  return size > 0 && size <= room ? size : 0;
}

// The size of a tag that ends at `end` (and starts after `start`): ID3v1,
// APEv2 by its footer, Lyrics3 v2, an appended ID3v2 by its footer; 0 when
// none ends there.
std::int64_t tag_before(file_reader &f, std::int64_t start, std::int64_t end) {
  const std::int64_t room = end - start;
  unsigned char t[32];
  if (room >= 128 && read_at(f, end - 128, t, 3) && std::memcmp(t, "TAG", 3) == 0) return 128;
  if (room >= 32 && read_at(f, end - 32, t, 32) && std::memcmp(t, "APETAGEX", 8) == 0) {
    const std::int64_t size = std::int64_t{load_le32(t + 12)} + (load_le32(t + 20) & 0x80000000u ? 32 : 0);
    return size >= 32 && size <= room ? size : 0;
  }
  if (room >= 15 && read_at(f, end - 15, t, 15) && std::memcmp(t + 6, "LYRICS200", 9) == 0) {
    const std::int64_t size = all_digits(t, 6) ? digits_value(t, 6) : -1;
    return size >= 11 && size + 15 <= room ? size + 15 : 0;
  }
  if (room >= 20 && read_at(f, end - 10, t, 10) && std::memcmp(t, "3DI", 3) == 0) {
    std::memcpy(t, "ID3", 3);
    const std::int64_t size = id3v2_tag_size(t);
    return size > 0 && size + 10 <= room && (t[5] & 0x10) ? size : 0;
  }
  return 0;
}

// The first byte at or after pos that is not zero, at most `end`.
std::int64_t skip_zeros(file_reader &f, std::int64_t pos, std::int64_t end) {
  f.seek(pos);
  unsigned char b[512];
  while (pos < end) {
    const std::int64_t want = end - pos < 512 ? end - pos : 512;
    const std::size_t n = f.read(b, static_cast<std::size_t>(want));
    if (n == 0) return end;
    std::size_t i = 0;
    while (i < n && b[i] == 0) ++i;
    if (i < n) return pos + static_cast<std::int64_t>(i);
    pos += static_cast<std::int64_t>(n);
  }
  return end;
}

// The audio between the tags at both ends of the file, and zero padding
// after the leading tags.
struct mp3_bounds {
  std::int64_t start = 0, end = 0;
};

mp3_bounds mp3_audio_bounds(file_reader &f) {
  mp3_bounds b{0, f.length()};
  for (;;) {  // every step takes off at least 15 bytes
    const std::int64_t t = tag_before(f, b.start, b.end);
    if (t == 0) break;
    b.end -= t;
  }
  for (;;) {  // every step moves on by at least 10 bytes
    unsigned char h[10];
    if (!read_at(f, b.start, h, 10)) break;
    const std::int64_t t = id3v2_tag_size(h);
    if (t == 0 || t > b.end - b.start) break;
    b.start = skip_zeros(f, b.start + t, b.end);
  }
  return b;
}

// What the encoder's header frame (Xing, Info or VBRI) says.
struct mp3_info {
  bool found = false;
  bool counts = false;  // both a frame count and a byte count
  bool checked = true;  // no LAME tag, or one whose CRC matches
  bool cbr = false;     // "Info": the encoder wrote a constant bit rate
  std::uint32_t frames = 0, bytes = 0;
  std::uint32_t trim = 0;  // the LAME tag's encoder delay plus padding, in samples
};

// CRC-16 with the reflected polynomial 0xA001, as the LAME tag's own.
std::uint16_t crc16_lame(const unsigned char *p, std::size_t n) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = static_cast<std::uint16_t>(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  return crc;
}

// The LAME tag after a Xing header's fields, at p of the frame's n bytes.
void read_lame_tag(const unsigned char *fr, std::size_t p, std::size_t n, mp3_info &in) {
  if (p + 36 > n) return;
  const unsigned char *t = fr + p;
  if (std::memcmp(t, "LAME", 4) != 0 && std::memcmp(t, "Lavc", 4) != 0 && std::memcmp(t, "Lavf", 4) != 0) return;
  in.trim = (std::uint32_t{t[21]} << 4 | t[22] >> 4) + (std::uint32_t{t[22] & 0x0Fu} << 8 | t[23]);
  in.checked = crc16_lame(fr, p + 34) == (std::uint32_t{t[34]} << 8 | t[35]);
}

// Reads the header frame's fields, if the frame at pos (header h) is one.
mp3_info read_info_frame(file_reader &f, std::int64_t pos, const unsigned char *h, const mp3_frame &fr) {
  mp3_info in;
  unsigned char b[512];
  const std::size_t want = fr.length < 512 ? static_cast<std::size_t>(fr.length) : 512;
  if (!f.seek(pos)) return in;
  const std::size_t n = f.read(b, want);
  const bool v1 = ((h[1] >> 3) & 3) == 3, mono = (h[3] >> 6) == 3;
  const std::size_t side = v1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  const std::size_t x = 4 + ((h[1] & 1) ? 0 : 2) + side;
  if (x + 8 <= n && (std::memcmp(b + x, "Xing", 4) == 0 || std::memcmp(b + x, "Info", 4) == 0)) {
    in.found = true;
    in.cbr = b[x] == 'I';
    const std::uint32_t flags = load_be32(b + x + 4);
    std::size_t p = x + 8;
    if ((flags & 1) && p + 4 <= n) in.frames = load_be32(b + p), p += 4;
    if ((flags & 2) && p + 4 <= n) in.bytes = load_be32(b + p), p += 4;
    in.counts = (flags & 3) == 3 && p <= n;
    p += (flags & 4 ? 100u : 0u) + (flags & 8 ? 4u : 0u);
    read_lame_tag(b, p, n, in);
  } else if (36 + 18 <= n && std::memcmp(b + 36, "VBRI", 4) == 0) {
    in.found = in.counts = true;
    in.bytes = load_be32(b + 36 + 10);
    in.frames = load_be32(b + 36 + 14);
  }
  return in;
}

// The header fields that stay the same through one stream: version, layer
// and sample rate.
unsigned stream_key(const unsigned char *h) { return unsigned{h[1] & 0x1Eu} << 8 | (h[2] & 0x0Cu); }

// Frames of a stream found again must chain: this many in a row, or fewer
// that end exactly at the end of the audio.
constexpr int MP3_SYNC_CHAIN = 3;

bool chain_from(file_reader &f, std::int64_t pos, std::int64_t end) {
  unsigned char h[4], first[4];
  for (int i = 0; i < MP3_SYNC_CHAIN; ++i) {
    if (pos == end && i > 0) return true;
    mp3_frame fr{};
    if (end - pos < 4 || !read_at(f, pos, h, 4) || !mp3_header(h, fr)) return false;
    if (i == 0) std::memcpy(first, h, 4);
    if (stream_key(h) != stream_key(first)) return false;
    pos += fr.length;
  }
  return true;
}

// The first place at or after pos where a chain of frames or a tag starts;
// `end` when there is none.
std::int64_t find_sync(file_reader &f, std::int64_t pos, std::int64_t end) {
  for (; end - pos >= 4; ++pos) {
    unsigned char h[4];
    if (!read_at(f, pos, h, 4)) return end;
    if (h[0] == 0xFF && (h[1] & 0xE0) == 0xE0 && chain_from(f, pos, end)) return pos;
    if ((h[0] == 'I' || h[0] == 'A' || h[0] == 'L' || h[0] == 'T') && tag_at(f, pos, end) > 0) return pos;
  }
  return end;
}

// The tolerant walk's sums. A stream runs from a sync to the next loss of
// it; each may begin with an encoder's header frame, whose delay and padding
// come off that stream's own samples.
struct mp3_sums {
  pf_u128 ticks = 0;         // every stream's, trimmed
  pf_u128 stream_ticks = 0;  // the current stream's, not yet trimmed
  std::uint64_t trim_ticks = 0;
  std::int64_t audio_bytes = 0, frames = 0;
  std::int32_t bitrate = 0;  // the one bit rate of every frame, or -1 when they differ

  void end_stream() {
    ticks += stream_ticks > trim_ticks ? stream_ticks - trim_ticks : 0;
    stream_ticks = 0;
    trim_ticks = 0;
  }
  void add(const mp3_frame &fr) {
    stream_ticks +=
        static_cast<std::uint64_t>(fr.samples) * (MP3_TICKS_PER_S / static_cast<std::uint64_t>(fr.sample_rate));
    audio_bytes += fr.length;
    ++frames;
    bitrate = frames == 1 || bitrate == fr.bitrate_kbps ? fr.bitrate_kbps : -1;
  }
};

// The first frame of a stream: a header frame is not audio.
void stream_start(file_reader &f, std::int64_t pos, const unsigned char *h, const mp3_frame &fr, mp3_sums &s) {
  const mp3_info in = read_info_frame(f, pos, h, fr);
  if (!in.found) return s.add(fr);
  s.trim_ticks = std::uint64_t{in.trim} * (MP3_TICKS_PER_S / static_cast<std::uint64_t>(fr.sample_rate));
}

// Walks the frames between the bounds, passing over tags and junk.
mp3_sums walk_mp3(file_reader &f, const mp3_bounds &b) {
  mp3_sums s;
  unsigned key = 0;
  bool synced = false;
  for (std::int64_t pos = b.start; b.end - pos >= 4;) {
    unsigned char h[4];
    mp3_frame fr{};
    if (!read_at(f, pos, h, 4)) break;
    if (synced && stream_key(h) == key && mp3_header(h, fr)) {
      s.add(fr);
      pos += fr.length;  // at least 24 bytes
      continue;
    }
    s.end_stream();
    synced = false;
    const std::int64_t tag = tag_at(f, pos, b.end);
    if (tag > 0) {
      pos = skip_zeros(f, pos + tag, b.end);
      continue;
    }
    const std::int64_t at = find_sync(f, pos, b.end);
    if (at >= b.end) break;
    if (at != pos) {
      pos = at;  // a tag or a chain further on: the loop takes it there
      continue;
    }
    if (!mp3_header(h, fr)) {  // not reached: a chain starts here
      ++pos;
      continue;
    }
    synced = true;
    key = stream_key(h);
    stream_start(f, pos, h, fr, s);
    pos += fr.length;
  }
  s.end_stream();
  return s;
}

// Frame lengths a stream of this version, layer and sample rate can have.
void frame_length_range(const unsigned char *h, std::int64_t &lo, std::int64_t &hi) {
  lo = INT64_MAX;
  hi = 0;
  unsigned char t[4] = {h[0], h[1], static_cast<unsigned char>(h[2] & 0x0C), 0};
  for (unsigned br = 1; br < 15; ++br) {
    for (unsigned pad = 0; pad < 2; ++pad) {
      t[2] = static_cast<unsigned char>(br << 4 | (h[2] & 0x0Cu) | pad << 1);
      mp3_frame fr{};
      if (!mp3_header(t, fr)) continue;
      lo = fr.length < lo ? fr.length : lo;
      hi = fr.length > hi ? fr.length : hi;
    }
  }
}

// The length the header frame at the start of the audio gives, in ticks,
// when it can be trusted: its byte count is the audio the file holds, its
// frame count fits that many bytes, and a LAME tag's CRC matches. Else -1.
std::int64_t trusted_ticks(file_reader &f, const mp3_bounds &b, std::int64_t &audio_bytes, std::int32_t &cbr) {
  unsigned char h[4];
  mp3_frame fr{};
  if (!read_at(f, b.start, h, 4) || !mp3_header(h, fr) || !chain_from(f, b.start, b.end)) return -1;
  const mp3_info in = read_info_frame(f, b.start, h, fr);
  if (!in.counts || !in.checked || in.frames == 0 || std::int64_t{in.bytes} != b.end - b.start) return -1;
  std::int64_t lo = 0, hi = 0;
  frame_length_range(h, lo, hi);
  const std::int64_t rest = std::int64_t{in.bytes} - fr.length;  // the audio frames' bytes
  if (rest < lo * in.frames || rest > hi * in.frames) return -1;
  const std::int64_t samples = std::int64_t{in.frames} * fr.samples - in.trim;
  if (samples < 0) return -1;
  audio_bytes = rest;
  cbr = in.cbr ? fr.bitrate_kbps : -1;
  return samples * static_cast<std::int64_t>(MP3_TICKS_PER_S / static_cast<std::uint64_t>(fr.sample_rate));
}

reader_status read_mp3_tolerant(const char *path, pf_probe_result &res, reader_error &err) {
  file_reader f(mp3_window(), MP3_WINDOW_CAP);
  if (!open_source(f, path)) return reader_status::open_failed;
  err = MP3_ERROR;
  const mp3_bounds b = mp3_audio_bounds(f);
  std::int64_t bytes = 0;
  std::int32_t one_rate = -1;
  const std::int64_t trusted = trusted_ticks(f, b, bytes, one_rate);
  pf_u128 ticks = 0;
  if (trusted >= 0) {
    ticks = static_cast<pf_u128>(trusted);
  } else {
    const mp3_sums s = walk_mp3(f, b);
    if (s.frames == 0) return reader_status::failed;
    ticks = s.ticks;
    bytes = s.audio_bytes;
    one_rate = s.bitrate;
  }
  const pf_u128 secs = ticks / MP3_TICKS_PER_S;
  res.duration_s = secs > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(secs);
  if (one_rate > 0) {
    res.bitrate_kbps = one_rate;
  } else if (ticks > 0) {  // the average: audio bytes over the length
    const pf_u128 kbps = static_cast<pf_u128>(bytes) * 8 * MP3_TICKS_PER_S / ticks / 1000;
    res.bitrate_kbps = kbps > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(kbps);
  }
  res.codec = "mp3";
  return reader_status::ok;
}

// ---------------------------------------------------------------------------
// WAV reader.

constexpr std::int64_t WAV_CHUNK_HEADER = 8;  // four-character id, 32-bit size

reader_status read_wav(const char *path, pf_probe_result &res, reader_error &err) {
  // Chunks are small and close together, so one large window serves many.
  file_reader f(window(), WINDOW_CAP);
  if (!open_source(f, path)) return reader_status::open_failed;
  unsigned char hdr[12];
  // RF64 and BW64 (tolerant) keep sizes beyond 32 bits in their ds64 chunk.
  const bool wide = tolerant_media() && f.read(hdr, 12) == 12 &&
                    (std::memcmp(hdr, "RF64", 4) == 0 || std::memcmp(hdr, "BW64", 4) == 0);
  if (!f.seek(0) || f.read(hdr, 12) < 12 || (std::memcmp(hdr, "RIFF", 4) != 0 && !wide) ||
      std::memcmp(hdr + 8, "WAVE", 4) != 0) {
    err = WAV_NOT_RIFF;
    return reader_status::failed;
  }
  std::uint64_t ds64_data = 0;  // the data chunk's size from ds64
  unsigned char ds[28];
  if (wide && f.read(ds, 28) == 28 && std::memcmp(ds, "ds64", 4) == 0 && load_le32(ds + 4) >= 24)
    ds64_data = std::uint64_t{load_le32(ds + 16)} | std::uint64_t{load_le32(ds + 20)} << 32;
  bool have_fmt = false;
  std::uint16_t tag = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  std::uint64_t data = 0;
  const std::int64_t len = f.length();
  for (std::int64_t pos = 12;;) {
    unsigned char ch[8];
    if (!f.seek(pos) || f.read(ch, 8) < 8) break;
    std::uint64_t size = load_le32(ch + 4);
    const std::int64_t content = pos + WAV_CHUNK_HEADER;
    if (wide && size == 0xFFFFFFFFu && std::memcmp(ch, "data", 4) == 0) size = ds64_data;
    if (std::memcmp(ch, "data", 4) == 0) {
      // A size the file does not hold (a streamed or cut file) counts only the
      // bytes that follow the header.
      const std::uint64_t held = len > content ? static_cast<std::uint64_t>(len - content) : 0;
      data = size < held ? size : held;
      break;
    }
    if (std::memcmp(ch, "fmt ", 4) == 0 && size >= 16) {
      unsigned char fmt[16];
      if (f.read(fmt, 16) == 16) {
        tag = load_le16(fmt);
        channels = load_le16(fmt + 2);
        rate = load_le32(fmt + 4);
        bits = load_le16(fmt + 14);
        have_fmt = true;
      }
    }
    if (size == 0 && load_le32(ch) == 0) {
      // Eight zero bytes: an empty chunk, as is every whole 8-byte step inside
      // a hole, so the walk moves on to the last step before the data.
      const std::int64_t data_at = f.data_from(pos);
      if (data_at - pos >= 2 * WAV_CHUNK_HEADER) {
        pos += (data_at - pos) / WAV_CHUNK_HEADER * WAV_CHUNK_HEADER;
        continue;
      }
    }
    pos = content + static_cast<std::int64_t>(size + (size & 1));  // 64-bit: no wrap
  }
  if (!have_fmt || rate == 0 || channels == 0) {
    err = WAV_NO_FMT;
    return reader_status::failed;
  }
  const std::uint64_t bytes_per_s = std::uint64_t{bits / 8u} * rate * channels;  // < 2^62
  if (bytes_per_s != 0 && data != 0) {
    res.duration_s = static_cast<std::int64_t>(data / bytes_per_s);
    const pf_u128 bitrate = static_cast<pf_u128>(bits) * rate * channels / 1000;
    res.bitrate_kbps = bitrate > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(bitrate);
  }
  switch (tag) {
    case 0x0001: res.codec = "pcm"; break;
    case 0xFFFE: res.codec = "extensible"; break;
    case 0x0055: res.codec = "mp3"; break;  // MPEG Layer-3 in the WAVE registry
    default: res.codec = "unknown"; break;
  }
  return reader_status::ok;
}

// ---------------------------------------------------------------------------
// Probe entry.

// The longest result: an error naming a 255-byte extension, every byte
// escaped, with a 20-digit size; the room left is for the fixed text.
constexpr std::size_t PROBE_CAP = 255 * PF_JSON_ESC_MAX + 256;
char s_probe[PROBE_CAP];

// A reader's error texts are constants free of JSON specials.
void probe_error(const char *path, std::int64_t size, const reader_error &err) {
  std::snprintf(s_probe, sizeof s_probe, "{\"error\":\"%s\",\"size\":%" PRId64 "}", err.result, size);
  set_err("media_probe(%s): %s", path, err.last_error);
}

}  // namespace

extern "C" const char *media_probe(const char *path) noexcept { return media_probe_known(path, nullptr); }

const char *media_probe_bytes(const char *name, const unsigned char *data, std::size_t n) noexcept {
  const memory_source source{data, n};
  s_source = &source;
  struct stat st = {};
  st.st_size = static_cast<off_t>(n);  // not a regular file's status: nothing is remembered
  const char *result = media_probe_known(name, &st);
  s_source = nullptr;
  return result;
}

namespace {

// The result as JSON into s_probe, the same bytes as the printf pattern
// {"duration_s":%lld,"size":%lld,"mime":"%s","bitrate_kbps":%d,"codec":"%s"}
// written by hand: a scan formats one for each file. The MIME type and the
// codec are names from fixed tables, a few bytes each, so the text always
// fits.
void format_result(const pf_probe_result &res) {
  char *d = s_probe;
  const auto put = [&d](const char *t) {
    const std::size_t n = std::strlen(t);
    std::memcpy(d, t, n);
    d += n;
  };
  const auto num = [&d](auto v) { d = std::to_chars(d, d + 20, v).ptr; };
  put("{\"duration_s\":");
  num(res.duration_s);
  put(",\"size\":");
  num(res.size);
  put(",\"mime\":\"");
  put(res.mime);
  put("\",\"bitrate_kbps\":");
  num(res.bitrate_kbps);
  put(",\"codec\":\"");
  put(res.codec);
  put("\"}");
  *d = '\0';
}

}  // namespace

namespace {

// What the readers gave for a file, before any shared state is touched.
struct read_outcome {
  reader_status status = reader_status::failed;
  pf_probe_result res;
  reader_error err{};
};

// The reader of the file's kind, alone: no memo, no last error, no shared
// buffer but the calling thread's windows. A worker thread may run it.
read_outcome read_media(const char *path, std::int64_t size, const media_ext &hit) noexcept {
  read_outcome o;
  switch (hit.reader) {
    case reader_kind::iso: o.status = read_iso(path, o.res, o.err); break;
    case reader_kind::mp3:
      o.status = tolerant_media() ? read_mp3_tolerant(path, o.res, o.err) : read_mp3(path, size, o.res, o.err);
      break;
    case reader_kind::wav: o.status = read_wav(path, o.res, o.err); break;
  }
  return o;
}

// media_probe_known, with what the readers gave already at hand when `read`
// is not null (a batch read it ahead); everything else is the same.
const char *probe_known(const char *path, const struct stat *known, const read_outcome *read) noexcept;

}  // namespace

const char *media_probe_known(const char *path, const struct stat *known) noexcept {
  return probe_known(path, known, nullptr);
}

namespace {

const char *probe_known(const char *path, const struct stat *known, const read_outcome *read) noexcept {
  s_probe[0] = '\0';
  if (!path || !*path) {
    std::snprintf(s_probe, sizeof s_probe, "{\"error\":\"null path\"}");
    set_err("media_probe: NULL or empty path");
    return s_probe;
  }
  struct stat st = {};
  if (known) {
    st = *known;
  } else if (stat(path, &st) != 0) {
    const char *why = std::strerror(errno);
    char esc[256];
    json_escape_to(esc, sizeof esc, why);
    std::snprintf(s_probe, sizeof s_probe, "{\"error\":\"stat failed: %s\",\"size\":0}", esc);
    set_err("media_probe(%s): %s", path, why);
    return s_probe;
  }
  const std::int64_t size = st.st_size;

  const media_ext *hit = media_ext_of(path, podcast_profile());
  if (!hit) {
    const char *dot = std::strrchr(base_name(path), '.');
    char esc[255 * PF_JSON_ESC_MAX + 1];
    json_escape_to(esc, sizeof esc, dot ? dot : "(none)");
    std::snprintf(s_probe, sizeof s_probe, "{\"error\":\"unsupported extension %s\",\"size\":%" PRId64 "}", esc, size);
    set_err("media_probe(%s): unsupported extension", path);
    return s_probe;
  }

  // An unchanged regular file gives the result it gave before, without a read.
  // The memo and the scan's cache hold the results of the options in force.
  const bool memo = S_ISREG(st.st_mode);
  if (memo && probe_memo_find(path, st, s_probe, sizeof s_probe)) {
    clear_err();
    return s_probe;
  }

  ++pf_probe_reads;
  read_outcome out;
  if (read) out = *read;
  else out = read_media(path, size, *hit);
  pf_probe_result &res = out.res;
  const reader_error &err = out.err;
  switch (out.status) {
    case reader_status::open_failed: probe_error(path, size, OPEN_FAILED); return s_probe;
    case reader_status::failed: probe_error(path, size, err); return s_probe;
    case reader_status::ok: break;
  }
  res.size = size;
  res.mime = media_mime(*hit, podcast_profile());
  if (res.size > 0 && res.bitrate_kbps < 1 && res.duration_s != 0) {
    const pf_i128 kbps = static_cast<pf_i128>(res.size) * 8 / res.duration_s / 1000;
    res.bitrate_kbps = kbps > INT32_MAX ? INT32_MAX : kbps < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(kbps);
  }
  format_result(res);
  if (memo) probe_memo_keep(path, st, s_probe);
  clear_err();
  return s_probe;
}

// A file of a batch: what the readers gave, read ahead.
struct batch_slot {
  read_outcome out;
  const media_ext *kind = nullptr;
  bool ready = false;
};

// A worker of a batch: its own windows, then the files handed out one by one.
void read_ahead(const char *const *paths, void (*status)(int, struct stat &), batch_slot *slots, const int *todo, int n,
                std::atomic<int> &next, unsigned char *windows) noexcept {
  t_window = windows;
  t_mp3_window = windows + WINDOW_CAP;
  for (int i; (i = next.fetch_add(1)) < n;) {
    batch_slot &b = slots[todo[i]];
    struct stat st {};
    status(todo[i], st);
    b.out = read_media(paths[todo[i]], st.st_size, *b.kind);
    b.ready = true;
  }
  t_window = t_mp3_window = nullptr;
}

// The files of `todo` read on up to `workers` threads, each with windows
// from `windows`; false when no thread could be started.
bool read_all_ahead(const char *const *paths, void (*status)(int, struct stat &), batch_slot *slots, const int *todo,
                    int n, int workers, unsigned char *windows) noexcept {
  constexpr std::size_t per = WINDOW_CAP + MP3_WINDOW_CAP;
  std::atomic<int> next{0};
  std::thread threads[64];
  int started = 0;
  for (; started < workers; ++started) {
    try {
      threads[started] = std::thread(read_ahead, paths, status, slots, todo, n, std::ref(next),
                                     windows + per * static_cast<std::size_t>(started));
    } catch (...) {  // no more threads: those started take every file
      break;
    }
  }
  for (int w = 0; w < started; ++w) threads[w].join();
  return started > 0;
}

}  // namespace

void media_probe_batch(const char *const *paths, void (*status)(int k, struct stat &st), int n, int jobs,
                       void (*done)(int k, const char *result, void *ctx), void *ctx) noexcept {
  // The files the memo will not answer are read ahead, `jobs` at a time;
  // then every file is probed in order as alone, taking what was read, so
  // that results, messages, the memo and its order are those of the serial
  // probe. Workers touch nothing shared but their own slots. Without memory
  // or threads for it, every file is read in turn.
  const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
  const bool wanted = jobs > 1 && n > 1 && !s_source;
  batch_slot *slots = wanted ? static_cast<batch_slot *>(pf_malloc(count * sizeof(batch_slot))) : nullptr;
  int *todo = slots ? static_cast<int *>(pf_malloc(count * sizeof(int))) : nullptr;
  bool ahead = false;
  if (todo) {
    int m = 0;
    for (int k = 0; k < n; ++k) {
      batch_slot &b = *new (&slots[k]) batch_slot{};
      b.kind = media_ext_of(paths[k], podcast_profile());
      struct stat st {};
      status(k, st);
      if (b.kind && S_ISREG(st.st_mode) && !probe_memo_peek(paths[k], st)) todo[m++] = k;
    }
    const int workers = std::min({jobs, m, 64});
    unsigned char *windows =
        workers > 1
            ? static_cast<unsigned char *>(pf_malloc((WINDOW_CAP + MP3_WINDOW_CAP) * static_cast<std::size_t>(workers)))
            : nullptr;
    ahead = windows && read_all_ahead(paths, status, slots, todo, m, workers, windows);
    pf_free(windows);
  }
  for (int k = 0; k < n; ++k) {
    const bool have = ahead && slots[k].ready;
    struct stat st {};
    status(k, st);
    done(k, probe_known(paths[k], &st, have ? &slots[k].out : nullptr), ctx);
  }
  pf_free(todo);
  pf_free(slots);
}
