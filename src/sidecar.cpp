// The JSON sidecars beside the media files: written and read for a host, and
// loaded by the directory scan.
#include "sidecar.h"

#include <cstdio>
#include <cstring>

#include "file_io.h"
#include "internal.h"

namespace {

// ---------------------------------------------------------------------------
// Sidecar names.

constexpr std::size_t SIDECAR_PATH_CAP = 3072;       // the exported operations' sidecar path
constexpr std::size_t SIDECAR_LOAD_PATH_CAP = 2048;  // the scan's loader's sidecar path
constexpr std::size_t SIDECAR_READ_CAP = 65536;      // feed_sidecar_read's text, with its NUL

enum class name_status { ok, too_long };

// The sidecar of a media path: the path without its file name's extension,
// plus ".json".
template <std::size_t N>
name_status sidecar_name(const char *media, char (&out)[N]) {
  const std::size_t stem = sidecar_stem_len(media);
  if (stem + sizeof ".json" > N) return name_status::too_long;
  std::memcpy(out, media, stem);
  std::memcpy(out + stem, ".json", sizeof ".json");
  return name_status::ok;
}

}  // namespace

std::size_t sidecar_stem_len(const char *path) noexcept {
  const char *base = base_name(path);
  const char *dot = std::strrchr(base, '.');
  return dot && dot != base ? static_cast<std::size_t>(dot - path) : std::strlen(path);
}

// ---------------------------------------------------------------------------
// Sidecars.

extern "C" int feed_sidecar_write(const char *path, const char *meta_json) noexcept {
  if (!path || !*path || !meta_json || !*meta_json) {
    set_err("feed_sidecar_write: NULL args");
    return -1;
  }
  bool no_memory = false;
  doc_ptr doc{pf_json_parse(meta_json, &no_memory)};
  if (!doc || !yyjson_is_obj(yyjson_doc_get_root(doc.get()))) {
    set_err(no_memory ? "feed_sidecar_write: out of memory" : "feed_sidecar_write: meta_json is not a JSON object");
    return -1;
  }
  char side[SIDECAR_PATH_CAP];
  switch (sidecar_name(path, side)) {
    case name_status::ok: break;
    case name_status::too_long: set_err("feed_sidecar_write: path too long"); return -1;
  }
  // The object in the writer's compact form, before anything is created.
  std::size_t len = 0;
  text_ptr text{yyjson_write_opts(doc.get(), YYJSON_WRITE_NOFLAG, &PF_YYJSON_ALC, &len, nullptr)};
  if (!text) {
    set_err("feed_sidecar_write: out of memory");
    return -1;
  }
  const io_error e = file_replace(side, text.get(), len);
  switch (e.step) {
    case io_step::none: break;
    case io_step::open: set_err("feed_sidecar_write: cannot write %s: %s", side, std::strerror(e.err)); return -1;
    case io_step::write:
    case io_step::replace: set_err("feed_sidecar_write: short write"); return -1;
  }
  clear_err();
  return 0;
}

extern "C" const char *feed_sidecar_read(const char *path) noexcept {
  static char s_out[SIDECAR_READ_CAP];
  s_out[0] = '\0';
  if (!path || !*path) {
    set_err("feed_sidecar_read: NULL path");
    return s_out;
  }
  char side[SIDECAR_PATH_CAP];
  switch (sidecar_name(path, side)) {
    case name_status::ok: break;
    case name_status::too_long: set_err("feed_sidecar_read: path too long"); return s_out;
  }
  const read_result r = file_read_into(side, s_out, sizeof s_out - 1);
  switch (r.status) {
    case read_status::ok: break;
    // No sidecar, or something that is not a file: no failure, and no wait.
    case read_status::open_failed:
    case read_status::not_regular: s_out[0] = '\0'; return s_out;
    case read_status::empty:
    case read_status::too_big: set_err("feed_sidecar_read: bad size"); return s_out;
    case read_status::short_read:
    case read_status::no_memory:
      s_out[0] = '\0';
      set_err("feed_sidecar_read: read error");
      return s_out;
  }
  clear_err();
  return s_out;
}

int sidecar_load(const char *path, char (&thumbnail)[PF_IMAGE_CAP], char (&author)[PF_AUTHOR_CAP]) noexcept {
  char side[SIDECAR_LOAD_PATH_CAP];
  if (sidecar_name(path, side) != name_status::ok) return -1;
  char *raw = nullptr;
  if (file_read_alloc(side, PF_SIDECAR_LOAD_MAX, &raw).status != read_status::ok) return -1;
  text_ptr text{raw};
  doc_ptr doc{pf_json_parse(text.get())};
  yyjson_val *root = doc ? yyjson_doc_get_root(doc.get()) : nullptr;
  if (!yyjson_is_obj(root)) return -1;
  if (const char *t = member_text(root, "thumbnail")) copy_cut(thumbnail, t);
  if (const char *a = member_text(root, "author")) copy_cut(author, a);
  return 0;
}
