// R'G'B' pictures and the filter's Y'CbCr samples, through zimg, the colour library of the
// field, for every tool that shows the filter R'G'B' pictures (the preview tool, the frei0r
// plug-in): the matrix (BT.601, BT.709 or BT.2020) and the range (limited or full) as the user
// names them. Y'CbCr is worked at 16 bits and mapped to samples exactly as a 16-bit Y4M stream
// is: a code c is the sample c - 32768. Back to R'G'B' there is no dithering, so a picture that
// the filter did not change comes back as it went in, or within one code value where the matrix
// rounds.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "chroma.h"

// For loops that move samples between interleaved and planar layouts: that takes byte shuffles
// SSE2 lacks, so such a loop is also compiled for AVX2 and the processor's best copy is chosen
// when the program or library loads.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define QUILLMOTE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QUILLMOTE_VECTOR_CLONES
#endif

namespace quillmote::colour {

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

// The frame routine's side of a band: called with the band's samples (width * rows pixels, row
// after row), to filter them in place; false when it failed.
using BandRoutine = bool (*)(void* context, Pixel* pixels, int32_t width, int32_t rows);

// Pictures go through the filter in bands of this many rows: whole groups of four, so that a
// band gets exactly what the whole picture gets there (every conversion works on one row, or on
// rows paired within groups of four from row 0), few enough to stay in the cache.
constexpr int32_t kBandRows = 64;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using AlignedBytes = std::unique_ptr<uint8_t, FreeDeleter>;

// The colour conversions of a band, built once for a picture's width and height and its
// R'G'B' depth, in every matrix and range, with every buffer they need: filtering a band then
// allocates nothing. Several filters may run at once on different threads; each is its own.
struct BandFilter {
  BandFilter() = default;
  BandFilter(const BandFilter&) = delete;
  BandFilter& operator=(const BandFilter&) = delete;
  ~BandFilter();

  int32_t width = 0;
  int32_t height = 0;
  int32_t rgbDepth = 8;
  // zimg graphs by matrix, range, band (0 a whole band, 1 the last, shorter one) and direction
  // (0 to the samples, 1 back to R'G'B').
  void* graphs[3][2][2][2] = {};
  AlignedBytes rgb[3], yuv[3], tmp;  // R'G'B' and Y'CbCr planes of one band, zimg's scratch
  ptrdiff_t rgbStride = 0, yuvStride = 0;
  std::vector<Pixel> pixels;  // the band's samples
};

// Builds the conversions and buffers; false with a reason (out of memory, a size zimg refuses).
bool MakeBandFilter(int32_t width, int32_t height, int32_t rgbDepth, BandFilter* filter,
                    std::string* error);

// Row y (0 to kBandRows - 1) of plane p (R, G, B) of the band: `width` code values of one byte
// (depth 8) or two in the machine's order (16).
uint8_t* BandRgbRow(BandFilter* filter, int plane, int32_t y);
// The same for a band held as a picture's planes (of the filter's width and depth): its R'G'B'
// into the rows, and the rows back into its R, G and B (alpha is not touched).
void PutBand(const RgbPicture& band, BandFilter* filter);
void TakeBand(const BandFilter& filter, RgbPicture* band);

// Filters the band of rows from `top` (a multiple of kBandRows) whose R'G'B' the caller put in
// BandRgbRow: to Y'CbCr 4:4:4 samples at 16 bits, one call of `run`, back into the same rows.
bool FilterBand(BandFilter* filter, const ColourSettings& settings, int32_t top, BandRoutine run,
                void* context, std::string* error);

}  // namespace quillmote::colour
