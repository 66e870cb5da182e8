// Pictures for the contact sheet: an RGB image with text, colour conversion between the
// filter's samples and RGB, the built-in test pattern, and PNG output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "chroma.h"

namespace quillmote::media {

struct Rgb {
  uint8_t r, g, b;
};

static_assert(sizeof(Rgb) == 3, "PNG rows are packed RGB");

struct Image {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<Rgb> pixels;
  std::string title;  // what the picture shows, in words (a PNG's Title), or empty
};

Image MakeImage(int32_t width, int32_t height, Rgb fill);
void FillRect(Image* image, int32_t x, int32_t y, int32_t w, int32_t h, Rgb colour);
// Text, in UTF-8, drawn with the GNU Unifont glyphs the build took from the installed font: 16
// pixels tall, 8 wide for most characters and 16 for full-width ones (Japanese), each font
// pixel `scale` pixels wide. DrawText returns the width drawn, TextWidth what it would be.
constexpr int32_t kGlyphHeight = 16;
int32_t DrawText(Image* image, int32_t x, int32_t y, const std::string& text, Rgb colour,
                 int32_t scale);
int32_t TextWidth(const std::string& text, int32_t scale);
// Copies `source` (or its rectangle sx, sy, sw, sh) into `target` at x, y, magnified `zoom`
// times with nearest neighbours.
void Blit(const Image& source, int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t zoom,
          Image* target, int32_t x, int32_t y);

// The built-in test pattern, drawn in RGB and given to the filter as full-range BT.709 samples
// (the contact sheet shows it the same way): colour bars, thin coloured lines and a fine
// checkerboard, sharp colour edges, coloured lettering, and an interlaced motion area whose two
// fields show an object in two places, where the row pairing shows.
constexpr int32_t kPatternWidth = 320;
constexpr int32_t kPatternHeight = 240;
std::vector<Pixel> TestPattern();

// Writes an 8-bit RGB PNG to an open file; false on failure.
bool WritePng(std::FILE* file, const Image& image);

}  // namespace quillmote::media
