// The QR code of a text, by libqrencode, as terminal text and as SVG.
#include "serve_qr.h"

#include <qrencode.h>

#include <memory>

namespace {

constexpr int QUIET = 4;  // light modules around the code, as readers need

struct qr_free {
  void operator()(QRcode *q) const { QRcode_free(q); }
};

}  // namespace

// Version 0 leaves the symbol size to the library, which picks the smallest that fits at error
// correction level M. Text too long for any size yields a null code, and so no rows.
std::vector<std::vector<bool>> qr_modules(const std::string &text) {
  std::unique_ptr<QRcode, qr_free> q{QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M)};
  if (!q) return {};
  // The smallest code, 21 modules wide, becomes a grid of 29.
  const int w = q->width, size = w + 2 * QUIET;
  std::vector<std::vector<bool>> rows(static_cast<std::size_t>(size),
                                      std::vector<bool>(static_cast<std::size_t>(size)));
  // Only the lowest bit of a byte is the module's colour; the higher bits tell what the module is
  // for.
  for (int y = 0; y < w; ++y)
    for (int x = 0; x < w; ++x)
      rows[static_cast<std::size_t>(y + QUIET)][static_cast<std::size_t>(x + QUIET)] = (q->data[y * w + x] & 1) != 0;
  return rows;
}

std::string qr_terminal(const std::string &text) {
  const std::vector<std::vector<bool>> rows = qr_modules(text);
  std::string out;
  for (std::size_t y = 0; y < rows.size(); y += 2) {
    for (std::size_t x = 0; x < rows[y].size(); ++x) {
      // Inverted, since light is what gets drawn. A code's width is odd, so the last row has no
      // partner and its lower half stays blank: 29 rows make 15 lines.
      const bool top = !rows[y][x], bottom = y + 1 < rows.size() ? !rows[y + 1][x] : false;
      out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
    }
    out += '\n';
  }
  return out;
}

std::string qr_svg(const std::string &text) {
  const std::vector<std::vector<bool>> rows = qr_modules(text);
  if (rows.empty()) return "";
  const std::string n = std::to_string(rows.size());
  std::string path;
  // One unit square per dark module; the corner module after the quiet zone gives "M4 4h1v1h-1z".
  for (std::size_t y = 0; y < rows.size(); ++y)
    for (std::size_t x = 0; x < rows[y].size(); ++x)
      if (rows[y][x]) path += "M" + std::to_string(x) + " " + std::to_string(y) + "h1v1h-1z";
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"qr\" viewBox=\"0 0 " + n + " " + n +
         "\" shape-rendering=\"crispEdges\" role=\"img\" aria-label=\"QR code of the feed URL\"><rect width=\"" + n +
         "\" height=\"" + n + "\" fill=\"#fff\"/><path fill=\"#000\" d=\"" + path + "\"/></svg>";
}
