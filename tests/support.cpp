/*
 * Handles the tests' throwaway folders and whole files, and assembles media in memory as byte
 * strings. Each media writer returns a finished piece whose size fields, where it has them, are
 * already filled in, so a test builds from the innermost piece outwards and wraps the result. ISO
 * media pieces use the big-endian helpers, RIFF pieces the little-endian ones. The writers share
 * no state, and their result reaches the disk only through a call such as write_file.
 */
#include "support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <yyjson.h>

temp_dir::temp_dir() {
  const char *base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/pftest-XXXXXX";
  // mkdtemp replaces the X's in place, so the name is kept only after this call.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

temp_dir::~temp_dir() {
  std::error_code ec;
  // With an error code a failed removal is ignored; the throwing form would end the program, since
  // destructors are noexcept.
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// symlink_status does not follow links, so a dangling link counts as existing.
bool file_exists(const std::string &path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

long stat_open_read64(const std::string &path) {
  struct stat st = {};
  stat(path.c_str(), &st);
  char buf[64];
  const int fd = open(path.c_str(), O_RDONLY);
  const long got = fd < 0 ? -1 : static_cast<long>(read(fd, buf, sizeof buf));
  if (fd >= 0) close(fd);
  return got;
}

std::vector<std::string> names_in(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  while (const dirent *e = d ? readdir(d) : nullptr)
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  if (d) closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

static std::string bytes_be(std::uint64_t v, int n) {
  std::string s;
  // Bytes above the lowest n are dropped: 0x10203 with n = 2 gives 02 03.
  for (int i = n - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
static std::string bytes_le(std::uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
std::string be16(std::uint32_t v) { return bytes_be(v, 2); }
std::string be32(std::uint32_t v) { return bytes_be(v, 4); }
std::string be64(std::uint64_t v) { return bytes_be(v, 8); }
std::string le16(std::uint32_t v) { return bytes_le(v, 2); }
std::string le32(std::uint32_t v) { return bytes_le(v, 4); }

std::string box(const std::string &type, const std::string &payload) {
  // The size counts its own four bytes and the type's four, so an empty box says 8.
  return be32(static_cast<std::uint32_t>(8 + payload.size())) + type + payload;
}

std::string box64(const std::string &type, const std::string &payload) {
  // A 32-bit size of 1 announces the 64-bit size after the type, which makes the header 16 bytes.
  return be32(1) + type + be64(16 + payload.size()) + payload;
}

// Version 1 has 64-bit times and duration; any other value writes version 0, which keeps the
// duration's low 32 bits.
std::string mvhd(std::uint32_t timescale, std::uint64_t duration, int version) {
  std::string body = version == 1
                         ? be32(0x01000000) + be64(0) + be64(0) + be32(timescale) + be64(duration)
                         : be32(0) + be32(0) + be32(0) + be32(timescale) + be32(static_cast<std::uint32_t>(duration));
  return box("mvhd", body + std::string(80, '\0'));
}

std::string trak(const std::string &entry, std::uint32_t count) {
  // The count is written as given, but at most one entry follows: 3 declares three and holds one.
  std::string stsd = box("stsd", be32(0) + be32(count) + (count ? box(entry, std::string(8, '\0')) : ""));
  std::string stbl = box("stbl", stsd + box("stts", be32(0) + be32(0)));
  std::string minf = box("minf", box("smhd", be32(0) + be32(0)) + stbl);
  std::string mdia = box("mdia", box("mdhd", std::string(24, '\0')) + box("hdlr", std::string(25, '\0')) + minf);
  return box("trak", box("tkhd", std::string(84, '\0')) + mdia);
}

// len must be at least 4, since the header bytes are set by index.
std::string mp3_frame(unsigned char b1, unsigned char b2, std::size_t len) {
  std::string f(len, '\0');
  f[0] = static_cast<char>(0xFF);
  f[1] = static_cast<char>(b1);
  f[2] = static_cast<char>(b2);
  f[3] = static_cast<char>(0x44);
  return f;
}

std::string id3(int major, std::uint32_t size) {
  std::string h = "ID3";
  h += static_cast<char>(major);
  h += '\0';
  h += '\0';
  // Seven bits go in each byte, highest first: 300 becomes 00 00 02 2C.
  for (int shift = 21; shift >= 0; shift -= 7) h += static_cast<char>((size >> shift) & 0x7F);
  return h + std::string(size, '\0');
}

std::string chunk(const std::string &id, const std::string &payload) {
  std::string c = id + le32(static_cast<std::uint32_t>(payload.size())) + payload;
  // The pad byte is not in the size field: a 3-byte payload says 3 and takes 12 bytes in all.
  if (payload.size() % 2) c += '\0';
  return c;
}

std::string wav_fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  // Bytes per sample frame: 16-bit stereo gives 4, so 44100 Hz makes 176400 bytes per second.
  const std::uint32_t align = channels * (bits / 8u);
  return le16(tag) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits);
}

std::string riff_wave(const std::string &chunks) {
  return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

bool is_json_object(const std::string &text) {
  yyjson_doc *doc = yyjson_read(text.c_str(), text.size(), 0);
  // Decided before the free, because the root belongs to the document.
  const bool ok = doc && yyjson_is_obj(yyjson_doc_get_root(doc));
  yyjson_doc_free(doc);
  return ok;
}
