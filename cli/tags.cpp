// Tags through TagLib, the one tag parser of the command.
#include "tags.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/tiostream.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>
#include <yyjson.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "json.h"
#include "progress.h"

namespace {

std::string trimmed(const TagLib::String &s) {
  const std::string t = s.to8Bit(true);
  const std::size_t a = t.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  return t.substr(a, t.find_last_not_of(" \t\r\n") - a + 1);
}

// The first values of the property map's keys that read_tags takes, found
// in one pass over the map (which keys in capitals, as these are): a lookup
// by key would make a string of each key and of its capitals, for every
// key, most often in a map that holds none of them.
struct first_values {
  enum { title, artist, album, album_artist, comment, description, track, disc, date, count };
  std::string of[count];
  explicit first_values(const TagLib::PropertyMap &p) {
    static const char *const KEYS[count] = {"TITLE",       "ARTIST",      "ALBUM",      "ALBUMARTIST", "COMMENT",
                                            "DESCRIPTION", "TRACKNUMBER", "DISCNUMBER", "DATE"};
    for (const auto &[key, values] : p)
      for (int k = 0; k < count; ++k)
        if (key == KEYS[k]) {
          if (!values.isEmpty()) of[k] = trimmed(values.front());
          break;
        }
  }
};

// "3" or "3/12": the leading number.
unsigned leading_number(const std::string &s) {
  std::size_t i = 0;
  unsigned long v = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && v < 1000000)
    v = v * 10 + static_cast<unsigned long>(s[i++] - '0');
  return i > 0 && v <= 1000000 ? static_cast<unsigned>(v) : 0;
}

bool digits(const std::string &s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return false;
  for (std::size_t i = at; i < at + n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// A recording date with at least its day: "2026-05-04", "2026-05-04T07:30".
// A year alone, or a year and month, is no date to publish on.
std::string full_date(const std::string &d) {
  if (!digits(d, 0, 4) || d.size() < 10 || d[4] != '-' || !digits(d, 5, 2) || d[7] != '-' || !digits(d, 8, 2))
    return "";
  return d;
}

void id3v2_cover(TagLib::ID3v2::Tag *tag, file_tags &t) {
  if (!tag) return;
  const TagLib::ID3v2::FrameList &frames = tag->frameListMap()["APIC"];
  const TagLib::ID3v2::AttachedPictureFrame *pick = nullptr;
  for (const TagLib::ID3v2::Frame *f : frames) {
    const auto *pic = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame *>(f);
    if (!pic || pic->picture().isEmpty()) continue;
    if (!pick || pic->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover) pick = pic;
    if (pic->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover) break;
  }
  if (!pick) return;
  t.cover.assign(pick->picture().data(), pick->picture().size());
  t.cover_mime = trimmed(pick->mimeType());
}

void mp4_cover(TagLib::MP4::Tag *tag, file_tags &t) {
  if (!tag || !tag->contains("covr")) return;
  const TagLib::MP4::CoverArtList list = tag->item("covr").toCoverArtList();
  if (list.isEmpty() || list.front().data().isEmpty()) return;
  const TagLib::MP4::CoverArt &art = list.front();
  t.cover.assign(art.data().data(), art.data().size());
  t.cover_mime = art.format() == TagLib::MP4::CoverArt::PNG ? "image/png" : "image/jpeg";
}

void read_cover(TagLib::File *file, file_tags &t) {
  if (auto *mp3 = dynamic_cast<TagLib::MPEG::File *>(file)) id3v2_cover(mp3->ID3v2Tag(), t);
  else if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file)) mp4_cover(mp4->tag(), t);
  else if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file)) id3v2_cover(wav->ID3v2Tag(), t);
}

// A read-only stream over a descriptor, read through one window of the
// file: TagLib's own stream goes through stdio, whose lock over every open
// file the threads reading tags at once queue on, and asks for a few bytes
// at a time. The first read takes the file's first 4 KiB, where a tag's
// header is, and each later one up to 64 KiB: most files are read at their
// start and their end alone, and copying the whole of a small file at the
// first read took about a fifth of the readers' time.
class window_stream : public TagLib::IOStream {
 public:
  // With `opened`, its status of the file as opened, whatever `size` says.
  window_stream(const std::string &path, long long size, struct stat *opened) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd_ >= 0 && (size < 0 || opened)) {
      const bool regular = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
      size = regular ? st.st_size : -1;
      if (!regular) st = {};
    }
    if (size < 0 && fd_ >= 0) ::close(fd_), fd_ = -1;
    size_ = size < 0 ? 0 : size;
    if (opened) *opened = st;
  }
  ~window_stream() override {
    if (fd_ >= 0) ::close(fd_);
  }
  window_stream(const window_stream &) = delete;
  window_stream &operator=(const window_stream &) = delete;

  TagLib::FileName name() const override { return path_.c_str(); }
  bool readOnly() const override { return true; }
  bool isOpen() const override { return fd_ >= 0; }
  long tell() const override { return static_cast<long>(pos_); }
  long length() override { return static_cast<long>(size_); }
  void seek(long offset, Position p = Beginning) override {
    const long long from = p == Beginning ? 0 : p == Current ? pos_ : size_;
    pos_ = std::max(0LL, from + offset);
  }
  TagLib::ByteVector readBlock(unsigned long length) override {
    const long long n = std::min<long long>(static_cast<long long>(length), std::max(0LL, size_ - pos_));
    if (n <= 0 || fd_ < 0) return {};
    if (pos_ < at_ || pos_ + n > at_ + have_) {
      if (n > WINDOW) return direct(n);
      fill(pos_, n);
    }
    const long long got = std::min(n, at_ + have_ - pos_);
    if (got <= 0) return {};
    TagLib::ByteVector out(window_ + (pos_ - at_), static_cast<unsigned>(got));
    pos_ += got;
    return out;
  }
  // Never written: the media stays as it is.
  void writeBlock(const TagLib::ByteVector &) override {}
  void insert(const TagLib::ByteVector &, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  void truncate(long) override {}

 private:
  static constexpr long long WINDOW = 64 * 1024, FIRST = 4 * 1024;

  // Up to n bytes from offset `at` into buf, fewer only at the end of the
  // file or on an error; how many.
  long long read_at(char *buf, long long n, long long at) const {
    long long got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd_, buf + got, static_cast<std::size_t>(n - got), at + got);
      if (r <= 0) break;
      got += r;
    }
    count_read_beside_scan(got);
    return got;
  }
  // The window from `from`, of at least `need` bytes (at most WINDOW), to
  // the file's end as opened at most: no byte past it is served, and a read
  // there would cost a call that finds none.
  void fill(long long from, long long need) {
    const long long want = std::max(need, filled_ ? WINDOW : FIRST);
    at_ = from;
    have_ = read_at(window_, std::min(want, std::max(0LL, size_ - from)), from);
    filled_ = true;
  }
  TagLib::ByteVector direct(long long n) {
    TagLib::ByteVector out(static_cast<unsigned>(n), '\0');
    const long long got = read_at(out.data(), n, pos_);
    out.resize(static_cast<unsigned>(got));
    pos_ += got;
    return out;
  }

  std::string path_;
  int fd_ = -1;
  long long size_ = 0, pos_ = 0;
  long long at_ = 0, have_ = 0;  // the window: where in the file it starts, and the bytes it holds
  bool filled_ = false;          // read once: later reads take whole windows
  char window_[WINDOW];
};

}  // namespace

file_tags read_tags(const std::string &path, bool want_cover, long long size, struct stat *opened) {
  file_tags t;
  window_stream stream(path, size, opened);
  if (!stream.isOpen()) return t;
  const TagLib::FileRef ref(&stream, false);
  if (ref.isNull() || !ref.file() || !ref.file()->isValid()) return t;
  first_values v(ref.file()->properties());
  t.title = std::move(v.of[first_values::title]);
  t.artist = std::move(v.of[first_values::artist]);
  t.album = std::move(v.of[first_values::album]);
  t.album_artist = std::move(v.of[first_values::album_artist]);
  t.comment = std::move(v.of[first_values::comment]);
  if (t.comment.empty()) t.comment = std::move(v.of[first_values::description]);
  t.track = leading_number(v.of[first_values::track]);
  t.disc = leading_number(v.of[first_values::disc]);
  t.date = full_date(v.of[first_values::date]);
  // RIFF INFO's date, which the property map leaves out.
  if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(ref.file()); wav && t.date.empty() && wav->hasInfoTag())
    t.date = full_date(trimmed(wav->InfoTag()->fieldText("ICRD")));
  if (want_cover) read_cover(ref.file(), t);
  return t;
}

std::string tags_json(const file_tags &t) {
  const mut_doc_ptr doc{yyjson_mut_doc_new(nullptr)};
  if (!doc) return "{}";
  yyjson_mut_val *o = yyjson_mut_obj(doc.get());
  yyjson_mut_doc_set_root(doc.get(), o);
  put_tag_members(doc.get(), o, t);
  if (!t.cover.empty()) {
    if (!t.cover_mime.empty())
      yyjson_mut_obj_add_strncpy(doc.get(), o, "cover_mime", t.cover_mime.data(), t.cover_mime.size());
    yyjson_mut_obj_add_uint(doc.get(), o, "cover_bytes", t.cover.size());
  }
  char *json = yyjson_mut_write(doc.get(), YYJSON_WRITE_ALLOW_INVALID_UNICODE, nullptr);
  if (!json) return "{}";
  std::string out = json;
  std::free(json);
  return out;
}

void put_tag_members(yyjson_mut_doc *doc, yyjson_mut_val *obj, const file_tags &t) {
  const auto text = [&](const char *k, const std::string &v) {
    if (!v.empty()) yyjson_mut_obj_add_strncpy(doc, obj, k, v.data(), v.size());
  };
  text("title", t.title);
  text("artist", t.artist);
  text("album", t.album);
  text("album_artist", t.album_artist);
  text("comment", t.comment);
  text("date", t.date);
  if (t.track) yyjson_mut_obj_add_uint(doc, obj, "track", t.track);
  if (t.disc) yyjson_mut_obj_add_uint(doc, obj, "disc", t.disc);
}

file_tags tag_members(yyjson_val *obj) {
  file_tags t;
  t.title = json_str(obj, "title");
  t.artist = json_str(obj, "artist");
  t.album = json_str(obj, "album");
  t.album_artist = json_str(obj, "album_artist");
  t.comment = json_str(obj, "comment");
  t.date = json_str(obj, "date");
  t.track = static_cast<unsigned>(json_int(obj, "track"));
  t.disc = static_cast<unsigned>(json_int(obj, "disc"));
  return t;
}
