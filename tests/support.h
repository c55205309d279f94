// Helpers shared by the test programs: temporary folders, files, and small
// writers for forged media.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A fresh folder under the system's temporary directory, removed with all it
// holds when the object goes.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir &) = delete;
  temp_dir &operator=(const temp_dir &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Path of a file of the test media folder.
#ifdef PF_TEST_DATA
inline std::string data(const char *name) { return std::string(PF_TEST_DATA) + "/" + name; }
#endif

// true when `text` parses as strict JSON (UTF-8 included) with an object at its top.
bool is_json_object(const std::string &text);

void write_file(const std::string &path, const std::string &bytes);
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);
// The floor a small probe is measured against: a stat, an open, a 64-byte
// read and a close of the file. Returns the bytes read.
long stat_open_read64(const std::string &path);

// The names in a folder, "." and ".." aside, in byte order.
std::vector<std::string> names_in(const std::string &dir);

// Big- and little-endian byte texts.
std::string be16(std::uint32_t v);
std::string be32(std::uint32_t v);
std::string be64(std::uint64_t v);
std::string le16(std::uint32_t v);
std::string le32(std::uint32_t v);

// An ISO base media box: 32-bit size, type, payload.
std::string box(const std::string &type, const std::string &payload);
// The same with the 64-bit size form.
std::string box64(const std::string &type, const std::string &payload);
// A movie header, version 0 or 1.
std::string mvhd(std::uint32_t timescale, std::uint64_t duration, int version = 0);
// A track whose sample description has `count` entries, the first of type `entry`.
std::string trak(const std::string &entry, std::uint32_t count = 1);

// An MPEG audio frame header and a frame of `len` bytes starting with it.
std::string mp3_frame(unsigned char b1, unsigned char b2, std::size_t len);
// An ID3v2 tag of major version `major` with `size` bytes of body.
std::string id3(int major, std::uint32_t size);

// A RIFF chunk with its pad byte when the size is odd.
std::string chunk(const std::string &id, const std::string &payload);
// A 16-byte format chunk body.
std::string wav_fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits);
std::string riff_wave(const std::string &chunks);
