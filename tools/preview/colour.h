// R'G'B' pictures and the filter's Y'CbCr samples, through zimg, the colour library of the
// field: the matrix (BT.601, BT.709 or BT.2020) and the range (limited or full) as the user
// names them. Y'CbCr is worked at 16 bits and mapped to samples exactly as a 16-bit Y4M stream
// is: a code c is the sample c - 32768. Back to R'G'B' there is no dithering, so a picture that
// the filter did not change comes back as it went in, or within one code value where the matrix
// rounds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chroma.h"

namespace quillmote::preview {

enum class Matrix { Bt601, Bt709, Bt2020 };
enum class Range { Limited, Full };

struct ColourSettings {
  Matrix matrix = Matrix::Bt709;  // most HD delivery
  Range range = Range::Limited;
};

// Names as the command line takes them ("bt709", "limited"); false for an unknown name.
bool ParseMatrix(const std::string& name, Matrix* matrix);
bool ParseRange(const std::string& name, Range* range);
const char* MatrixName(Matrix matrix);
const char* RangeName(Range range);

// A picture of full-range R'G'B' code values, one plane per channel, 8 or 16 bits; alpha, when
// there is one, travels beside the colour untouched.
struct RgbPicture {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitDepth = 8;
  bool hasAlpha = false;
  std::vector<uint16_t> r, g, b, a;  // width * height code values each (a only with alpha)
};

// R'G'B' to the filter's samples (width * height pixels, row after row), and back at the
// picture's depth (r, g and b of `rgb` are replaced; its size, depth and alpha are kept). False
// with zimg's reason in *error.
bool RgbToSamples(const RgbPicture& rgb, const ColourSettings& settings, std::vector<Pixel>* pixels,
                  std::string* error);
bool SamplesToRgb(const std::vector<Pixel>& pixels, const ColourSettings& settings, RgbPicture* rgb,
                  std::string* error);

}  // namespace quillmote::preview
