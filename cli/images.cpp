// Image headers: JPEG through libjpeg's header read, PNG through libpng's
// IHDR; neither decodes a pixel.
#include "images.h"

#include <png.h>
#include <sys/stat.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace {

// Tells an image's kind, size and colour space from its first bytes and header. read_image opens
// the file, keeps only regular ones, matches eight bytes against the signatures and hands the
// rewound stream to the JPEG or PNG reader. Both libraries report fatal errors by a long jump back
// into their reader, which then sets the fault text and frees the library's state. The stream
// stays owned by read_image throughout.
struct file_closer {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// mgr must stay the first member: libjpeg hands back a pointer to it, and jpeg_fail casts that to
// the whole struct.
struct jpeg_fault {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires error_exit not to return, so this formats the message and then jumps.
void jpeg_fail(j_common_ptr c) {
  auto *f = reinterpret_cast<jpeg_fault *>(c->err);
  (*c->err->format_message)(c, f->message);
  std::longjmp(f->jump, 1);
}

void jpeg_header(std::FILE *file, image_info &out) {
  jpeg_decompress_struct info{};
  jpeg_fault fault{};
  info.err = jpeg_std_error(&fault.mgr);
  fault.mgr.error_exit = jpeg_fail;
  fault.mgr.output_message = [](j_common_ptr) {};
  if (setjmp(fault.jump)) {
    out.fault = fault.message;
    // This also works when creation itself failed, as info starts zeroed and libjpeg skips a null
    // memory manager.
    jpeg_destroy_decompress(&info);
    return;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  out.width = info.image_width;
  out.height = info.image_height;
  switch (info.jpeg_color_space) {
    case JCS_YCbCr:
    case JCS_RGB: out.colour = "RGB"; break;
    case JCS_GRAYSCALE: out.colour = "grayscale"; break;
    case JCS_CMYK:
    case JCS_YCCK: out.colour = "CMYK"; break;
    default: out.colour = "unknown";
  }
  jpeg_destroy_decompress(&info);
}

void png_header(std::FILE *file, image_info &out) {
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, [](png_structp, png_const_charp) {});
  if (!png) return;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    out.fault = "not a readable PNG header";
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  // The colour bit is 2: a palette (3) gives 3 & 2 = 2, so RGB, while grey with alpha (4) gives 0,
  // so grayscale.
  const int type = png_get_color_type(png, info);
  // A palette's entries are RGB colours.
  out.colour = (type & PNG_COLOR_MASK_COLOR) ? "RGB" : "grayscale";
  png_destroy_read_struct(&png, &info, nullptr);
}

}  // namespace

const char *image_ext_of(const std::string &b) {
  if (b.size() >= 3 && std::memcmp(b.data(), "\xFF\xD8\xFF", 3) == 0) return ".jpg";
  if (b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1A\n", 8) == 0) return ".png";
  return "";
}

image_info read_image(const std::string &path) {
  image_info out;
  const file_ptr file{std::fopen(path.c_str(), "rbe")};
  struct stat st {};
  // fopen can open a directory for reading on Linux, so the type is checked on the open
  // descriptor; kind then stays unreadable.
  if (!file || fstat(fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode)) return out;
  out.bytes = st.st_size;
  char head[8] = {};
  const std::size_t n = std::fread(head, 1, sizeof head, file.get());
  // Only the n bytes read are compared, so a 5-byte file can match JPEG but not PNG.
  const char *ext = image_ext_of(std::string(head, n));
  if (*ext == '\0') {
    out.kind = image_info::other;
    return out;
  }
  // Both libraries expect the signature themselves, so the bytes read above must be given back.
  std::rewind(file.get());
  if (std::strcmp(ext, ".jpg") == 0) {
    out.kind = image_info::jpeg;
    jpeg_header(file.get(), out);
  } else {
    out.kind = image_info::png;
    png_header(file.get(), out);
  }
  return out;
}
