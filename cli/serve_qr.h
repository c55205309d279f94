// The QR code of the feed URL, for the terminal at serve's start and for the
// show's page, so that a phone on the same network can subscribe by camera.
#pragma once

#include <string>
#include <vector>

// The modules of the text's QR code, row by row (true: dark), with the
// quiet zone of four light modules around it; empty when it cannot be made.
std::vector<std::vector<bool>> qr_modules(const std::string &text);

// The code for a terminal with a dark background: light modules as block
// characters, two rows per line; "" when it cannot be made.
std::string qr_terminal(const std::string &text);

// The code as an inline SVG element; "" when it cannot be made.
std::string qr_svg(const std::string &text);
