// PNG files for the tests, written and read through libpng itself: a picture as its channel
// values, with the palette, transparency, significant bits and interlacing a test asks for.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quillmote::test {

// A picture as channel values, interleaved, row by row: `channels` of 1 (grey, or a palette's
// entries), 2 (grey and alpha), 3 (RGB) or 4 (RGBA), each of `depth` bits.
struct PngPicture {
  int32_t width = 0, height = 0, depth = 8, channels = 3;
  std::vector<uint16_t> values;
  // A palette picture: its colours (PLTE) and the alphas of its first entries (tRNS).
  std::vector<png_color> palette = {};
  std::vector<png_byte> paletteAlpha = {};
  bool interlaced = false;          // Adam7
  bool hasSignificantBits = false;  // an sBIT chunk of `significantBits`
  png_color_8 significantBits = {};

  uint16_t At(int32_t x, int32_t y, int32_t c) const {
    return values[(static_cast<size_t>(y) * width + x) * channels + c];
  }
};

// Writes `picture` to `path`: samples of fewer than 8 bits packed from the high bits down, of 16
// bits high byte first, as PNG stores them. False when libpng refuses it.
bool WritePng(const std::string& path, const PngPicture& picture);

// Reads the picture at `path` as it is stored, with no transformation: a palette picture gives
// its entries as one channel; samples of 8 bits or fewer are one value a byte.
bool ReadPng(const std::string& path, PngPicture* picture);

// A title card: a gradient behind coloured blocks and thin coloured lines, with alpha if asked.
PngPicture TitleCard(int32_t w, int32_t h, int32_t depth, int32_t channels, uint32_t seed);

}  // namespace quillmote::test
