/*
 * Converts RGB pictures to the filter's signed 16-bit Y'CbCr samples and back, using zimg. Whole
 * pictures go through RgbToSamples and SamplesToRgb, which allocate planes and build a graph for
 * each call. For work in bands, MakeBandFilter prepares the graphs and buffers once; the caller
 * then fills the RGB planes, calls FilterBand and reads the result from the same planes. Both ways
 * describe their pictures with Format, so a matrix and range mean the same in each. A BandFilter's
 * buffers are overwritten by each band, so two bands cannot run through one object at the same
 * time.
 */
#include "colour.h"

#include <zimg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace quillmote::colour {
namespace {

// zimg wants every plane aligned, and every row starting aligned, to its vector width (64 bytes
// covers every x86 mode).
constexpr size_t kAlignment = 64;

using Aligned = AlignedBytes;

// One plane and its memory; the stride counts bytes, not samples, and includes the padding at the
// end of a row.
struct Plane {
  Aligned data;
  ptrdiff_t stride = 0;
};

// Rounds the row up to the alignment: 100 samples of 2 bytes are 200 bytes, and (200 + 63) / 64 *
// 64 gives 256. The total is then a multiple of 64 too, as aligned_alloc requires. If memory runs
// out, data is null and the caller has to check it.
Plane MakePlane(int32_t width, int32_t height, size_t bytesPerSample) {
  Plane p;
  const size_t row =
      (static_cast<size_t>(width) * bytesPerSample + kAlignment - 1) / kAlignment * kAlignment;
  p.stride = static_cast<ptrdiff_t>(row);
  p.data.reset(static_cast<uint8_t*>(std::aligned_alloc(kAlignment, row * height)));
  return p;
}

// zimg keeps its last error for each thread, so this has to run on the thread whose call failed,
// before another failure replaces the text.
std::string LastError() {
  char message[1024] = {};
  zimg_get_last_error(message, sizeof message);
  return std::string("colour conversion failed: ") + message;
}

zimg_matrix_coefficients_e ZimgMatrix(Matrix m) {
  switch (m) {
    case Matrix::Bt601:
      return ZIMG_MATRIX_BT470_BG;  // BT.601's 625-line coefficients, equal to its 525-line ones
    case Matrix::Bt709:
      return ZIMG_MATRIX_BT709;
    case Matrix::Bt2020:
      return ZIMG_MATRIX_BT2020_NCL;
  }
  // Reached only by a value that matches none of the cases.
  return ZIMG_MATRIX_BT709;
}

// Describes one side of a conversion. Samples deeper than 8 bits take a 16-bit word each, while
// f.depth keeps the real depth, so 10-bit codes run from 0 to 1023 within their words. Subsampling
// stays at zimg's default of none, so all three planes have the full size.
zimg_image_format Format(int32_t width, int32_t height, int32_t depth, bool yuv,
                         const ColourSettings& settings) {
  zimg_image_format f;
  zimg_image_format_default(&f, ZIMG_API_VERSION);
  f.width = static_cast<unsigned>(width);
  f.height = static_cast<unsigned>(height);
  f.pixel_type = depth > 8 ? ZIMG_PIXEL_WORD : ZIMG_PIXEL_BYTE;
  f.depth = static_cast<unsigned>(depth);
  f.color_family = yuv ? ZIMG_COLOR_YUV : ZIMG_COLOR_RGB;
  f.matrix_coefficients = yuv ? ZimgMatrix(settings.matrix) : ZIMG_MATRIX_RGB;
  // The same transfer and primaries on both sides: only the matrix and the range change.
  f.transfer_characteristics = ZIMG_TRANSFER_BT709;
  f.color_primaries = ZIMG_PRIMARIES_BT709;
  // The range setting touches the Y'CbCr side alone; RGB is full range whatever it says. In
  // limited range at 16 bits, black luma is 16 * 256 = 4096 and white 235 * 256 = 60160, which
  // become the samples -28672 and 27392.
  f.pixel_range = !yuv || settings.range == Range::Full ? ZIMG_RANGE_FULL : ZIMG_RANGE_LIMITED;
  return f;
}

// Runs a built graph from three planes to three others.
bool Process(zimg_filter_graph* graph, uint8_t* const (&in)[3], ptrdiff_t inStride,
             uint8_t* const (&out)[3], ptrdiff_t outStride, void* tmp) {
  // Zeroed first, so whatever is not set below stays null or zero.
  zimg_image_buffer_const src;
  std::memset(&src, 0, sizeof src);
  src.version = ZIMG_API_VERSION;
  zimg_image_buffer dst;
  std::memset(&dst, 0, sizeof dst);
  dst.version = ZIMG_API_VERSION;
  for (int p = 0; p < 3; ++p) {
    src.plane[p].data = in[p];
    src.plane[p].stride = inStride;
    // This mask says that the buffer holds the whole plane and not a ring of a few rows.
    src.plane[p].mask = ZIMG_BUFFER_MAX;
    dst.plane[p].data = out[p];
    dst.plane[p].stride = outStride;
    dst.plane[p].mask = ZIMG_BUFFER_MAX;
  }
  // The four null arguments are the optional callbacks for unpacking and packing rows and their
  // user data; complete planes in memory need neither.
  return zimg_filter_graph_process(graph, &src, &dst, tmp, nullptr, nullptr, nullptr, nullptr) ==
         ZIMG_ERROR_SUCCESS;
}

// A conversion graph, without dithering: a picture the filter leaves alone comes back as it was.
zimg_filter_graph* BuildGraph(const zimg_image_format& from, const zimg_image_format& to) {
  // The caller owns the graph and frees it with zimg_filter_graph_free; null means that zimg
  // refused the formats.
  zimg_graph_builder_params params;
  zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
  params.dither_type = ZIMG_DITHER_NONE;
  return zimg_filter_graph_build(&from, &to, &params);
}

// Runs one conversion between two sets of three planes.
bool Convert(const zimg_image_format& from, Plane* in, const zimg_image_format& to, Plane* out,
             std::string* error) {
  zimg_filter_graph* graph = BuildGraph(from, to);
  if (graph == nullptr) {
    *error = LastError();
    return false;
  }
  size_t tmpSize = 0;
  bool ok = zimg_filter_graph_get_tmp_size(graph, &tmpSize) == ZIMG_ERROR_SUCCESS;
  // Rounded up to the alignment with one more block added, so even a size of 0 asks for 64 bytes,
  // and a size of 100 asks for 128 + 64 = 192. A null result therefore means a lack of memory and
  // not an empty request.
  Aligned tmp(static_cast<uint8_t*>(std::aligned_alloc(
      kAlignment, (tmpSize + kAlignment - 1) / kAlignment * kAlignment + kAlignment)));
  uint8_t* const source[3] = {in[0].data.get(), in[1].data.get(), in[2].data.get()};
  uint8_t* const target[3] = {out[0].data.get(), out[1].data.get(), out[2].data.get()};
  ok = ok && tmp != nullptr &&
       Process(graph, source, in[0].stride, target, out[0].stride, tmp.get());
  if (!ok)
    *error = LastError();
  // Reached on success and failure alike, so the graph is freed either way.
  zimg_filter_graph_free(graph);
  return ok;
}

// Spreads tightly packed codes over rows that are `stride` bytes apart. `codes` must hold width *
// height values, and at 8 bits or less each must fit a byte, since the upper half is dropped.
void PutPlane(const std::vector<uint16_t>& codes, int32_t width, int32_t height, int32_t depth,
              uint8_t* data, ptrdiff_t stride) {
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = data + y * stride;
    for (int32_t x = 0; x < width; ++x) {
      const uint16_t c = codes[static_cast<size_t>(y) * width + x];
      if (depth > 8) {
        std::memcpy(row + 2 * x, &c, 2);
      } else {
        row[x] = static_cast<uint8_t>(c);
      }
    }
  }
}

// The reverse of PutPlane: drops the padding and widens bytes to 16 bits. The vector is resized to
// fit, so its former size does not matter.
void TakePlane(const uint8_t* data, ptrdiff_t stride, int32_t width, int32_t height, int32_t depth,
               std::vector<uint16_t>* codes) {
  codes->resize(static_cast<size_t>(width) * height);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = data + y * stride;
    for (int32_t x = 0; x < width; ++x) {
      uint16_t c = 0;
      if (depth > 8) {
        std::memcpy(&c, row + 2 * x, 2);
      } else {
        c = row[x];
      }
      (*codes)[static_cast<size_t>(y) * width + x] = c;
    }
  }
}

// Three planes of code values in format `from` to three in format `to`, through zimg's aligned
// planes (zimg orders them R, G, B or Y, Cb, Cr, as the arrays here are).
bool ConvertCodes(const std::vector<uint16_t>* const (&in)[3], const zimg_image_format& from,
                  std::vector<uint16_t> (&out)[3], const zimg_image_format& to,
                  std::string* error) {
  // The size comes from `from` alone and is used for the target planes too, so both formats must
  // have the same width and height.
  const int32_t w = static_cast<int32_t>(from.width), h = static_cast<int32_t>(from.height);
  const int32_t fromDepth = static_cast<int32_t>(from.depth);
  const int32_t toDepth = static_cast<int32_t>(to.depth);
  Plane source[3], target[3];
  for (int p = 0; p < 3; ++p) {
    source[p] = MakePlane(w, h, fromDepth > 8 ? 2 : 1);
    target[p] = MakePlane(w, h, toDepth > 8 ? 2 : 1);
    if (source[p].data == nullptr || target[p].data == nullptr) {
      *error = "not enough memory for a picture of " + std::to_string(w) + "x" + std::to_string(h);
      return false;
    }
    PutPlane(*in[p], w, h, fromDepth, source[p].data.get(), source[p].stride);
  }
  if (!Convert(from, source, to, target, error))
    return false;
  // Only now is `out` written, so a failed conversion leaves it as it was.
  for (int p = 0; p < 3; ++p)
    TakePlane(target[p].data.get(), target[p].stride, w, h, toDepth, &out[p]);
  return true;
}

}  // namespace

// Names must match exactly, in lower case; for an unknown one *matrix keeps its value, so a
// default set by the caller survives.
bool ParseMatrix(const std::string& name, Matrix* matrix) {
  if (name == "bt601")
    *matrix = Matrix::Bt601;
  else if (name == "bt709")
    *matrix = Matrix::Bt709;
  else if (name == "bt2020")
    *matrix = Matrix::Bt2020;
  else
    return false;
  return true;
}

bool ParseRange(const std::string& name, Range* range) {
  if (name == "limited")
    *range = Range::Limited;
  else if (name == "full")
    *range = Range::Full;
  else
    return false;
  return true;
}

// Gives the spelling that ParseMatrix reads, so a name can go out and come back.
const char* MatrixName(Matrix matrix) {
  return matrix == Matrix::Bt601 ? "bt601" : matrix == Matrix::Bt709 ? "bt709" : "bt2020";
}

const char* RangeName(Range range) {
  return range == Range::Limited ? "limited" : "full";
}

// The result is always 16 bits deep, whatever the depth of the RGB. Alpha takes no part, and
// *pixels changes only if the conversion succeeds.
bool RgbToSamples(const RgbPicture& rgb, const ColourSettings& settings, std::vector<Pixel>* pixels,
                  std::string* error) {
  const int32_t w = rgb.width, h = rgb.height;
  const std::vector<uint16_t>* channels[3] = {&rgb.r, &rgb.g, &rgb.b};
  std::vector<uint16_t> codes[3];  // Y', Cb, Cr at 16 bits
  if (!ConvertCodes(channels, Format(w, h, rgb.bitDepth, false, settings), codes,
                    Format(w, h, 16, true, settings), error)) {
    return false;
  }
  pixels->resize(static_cast<size_t>(w) * h);
  // Moves the unsigned codes to signed samples around zero: 0 becomes -32768, 32768 (neutral
  // chroma) becomes 0, and 65535 becomes 32767.
  for (size_t i = 0; i < pixels->size(); ++i) {
    (*pixels)[i] =
        Pixel{static_cast<int16_t>(codes[0][i] - 32768), static_cast<int16_t>(codes[1][i] - 32768),
              static_cast<int16_t>(codes[2][i] - 32768)};
  }
  return true;
}

// *rgb is input as well as output: its width, height and bitDepth must be set beforehand and
// decide the result's format. `pixels` must hold width * height samples, because PutPlane reads
// that many. Alpha is left alone.
bool SamplesToRgb(const std::vector<Pixel>& pixels, const ColourSettings& settings, RgbPicture* rgb,
                  std::string* error) {
  const int32_t w = rgb->width, h = rgb->height;
  std::vector<uint16_t> luma(pixels.size()), cb(pixels.size()), cr(pixels.size());
  for (size_t i = 0; i < pixels.size(); ++i) {
    // The sum is made in int, so it cannot overflow: -32768 gives 0 and 32767 gives 65535, which
    // both fit the unsigned code.
    luma[i] = static_cast<uint16_t>(pixels[i].luma + 32768);
    cb[i] = static_cast<uint16_t>(pixels[i].chroma1 + 32768);
    cr[i] = static_cast<uint16_t>(pixels[i].chroma2 + 32768);
  }
  const std::vector<uint16_t>* codes[3] = {&luma, &cb, &cr};
  std::vector<uint16_t> channels[3];
  if (!ConvertCodes(codes, Format(w, h, 16, true, settings), channels,
                    Format(w, h, rgb->bitDepth, false, settings), error)) {
    return false;
  }
  // The channels are replaced only after the conversion has succeeded; on failure the picture
  // keeps its old ones.
  rgb->r = std::move(channels[0]);
  rgb->g = std::move(channels[1]);
  rgb->b = std::move(channels[2]);
  return true;
}

// The band's Y'CbCr codes and the filter's samples, each way in one pass.

QUILLMOTE_VECTOR_CLONES void CodesToPixels(const uint16_t* y, const uint16_t* cb,
                                           const uint16_t* cr, int32_t n, Pixel* pixels) {
  for (int32_t x = 0; x < n; ++x) {
    pixels[x] = Pixel{static_cast<int16_t>(y[x] - 32768), static_cast<int16_t>(cb[x] - 32768),
                      static_cast<int16_t>(cr[x] - 32768)};
  }
}

// The exact inverse of CodesToPixels, so samples that the routine leaves alone return to the codes
// they came from.
QUILLMOTE_VECTOR_CLONES void PixelsToCodes(const Pixel* pixels, int32_t n, uint16_t* y,
                                           uint16_t* cb, uint16_t* cr) {
  for (int32_t x = 0; x < n; ++x) {
    y[x] = static_cast<uint16_t>(pixels[x].luma + 32768);
    cb[x] = static_cast<uint16_t>(pixels[x].chroma1 + 32768);
    cr[x] = static_cast<uint16_t>(pixels[x].chroma2 + 32768);
  }
}

// The graphs are stored as void pointers, so each is cast back to be freed. Null entries are
// passed over, which lets a filter whose setup stopped halfway be destroyed as well.
BandFilter::~BandFilter() {
  for (auto& matrix : graphs) {
    for (auto& range : matrix) {
      for (auto& band : range) {
        for (void*& graph : band) {
          if (graph != nullptr)
            zimg_filter_graph_free(static_cast<zimg_filter_graph*>(graph));
          graph = nullptr;
        }
      }
    }
  }
}

// A zimg graph is built for one fixed picture size, so a full band and a shorter last band need
// graphs of their own, for each matrix, range and direction: 3 * 2 * 2 * 2 = 24 in all. Settings
// can then change between bands without building anything. Use it on a fresh BandFilter, since
// stored graphs are overwritten and not freed. After a failure the destructor frees what was
// built.
bool MakeBandFilter(int32_t width, int32_t height, int32_t rgbDepth, BandFilter* f,
                    std::string* error) {
  f->width = width;
  f->height = height;
  f->rgbDepth = rgbDepth;
  const int32_t rows = std::min(kBandRows, height);
  // If bands had 64 rows, a height of 150 would give full bands of 64 and a last one of 22. A
  // picture lower than one band gives its own height for both.
  const int32_t lastRows = height % kBandRows == 0 ? kBandRows : height % kBandRows;
  size_t tmpSize = 0;
  const Matrix matrices[3] = {Matrix::Bt601, Matrix::Bt709, Matrix::Bt2020};
  const Range ranges[2] = {Range::Limited, Range::Full};
  for (int m = 0; m < 3; ++m) {
    for (int r = 0; r < 2; ++r) {
      for (int b = 0; b < 2; ++b) {
        const int32_t h = b == 0 ? rows : std::min(lastRows, rows);
        const ColourSettings s{matrices[m], ranges[r]};
        const zimg_image_format rgb = Format(width, h, rgbDepth, false, s);
        const zimg_image_format yuv = Format(width, h, 16, true, s);
        for (int d = 0; d < 2; ++d) {
          // Direction 0 leads from RGB to Y'CbCr and 1 back; FilterBand picks graphs by the same
          // numbers and the same order of matrix, range and band.
          zimg_filter_graph* g = d == 0 ? BuildGraph(rgb, yuv) : BuildGraph(yuv, rgb);
          if (g == nullptr) {
            *error = LastError();
            return false;
          }
          // Stored before anything else can fail, so that the destructor finds it.
          f->graphs[m][r][b][d] = g;
          size_t size = 0;
          if (zimg_filter_graph_get_tmp_size(g, &size) != ZIMG_ERROR_SUCCESS) {
            *error = LastError();
            return false;
          }
          // The graphs run one after another, so a single work buffer of the largest size serves
          // them all.
          tmpSize = std::max(tmpSize, size);
        }
      }
    }
  }
  for (int p = 0; p < 3; ++p) {
    Plane rgbPlane = MakePlane(width, rows, rgbDepth > 8 ? 2 : 1);
    Plane yuvPlane = MakePlane(width, rows, 2);
    // All three planes have the same width and sample size, so one stride is kept for each set.
    f->rgbStride = rgbPlane.stride;
    f->yuvStride = yuvPlane.stride;
    f->rgb[p] = std::move(rgbPlane.data);
    f->yuv[p] = std::move(yuvPlane.data);
  }
  f->tmp.reset(static_cast<uint8_t*>(std::aligned_alloc(
      kAlignment, (tmpSize + kAlignment - 1) / kAlignment * kAlignment + kAlignment)));
  bool pixels = true;
  try {  // a host's plug-in must not throw: no memory is said like the planes' lack of it
    f->pixels.resize(static_cast<size_t>(width) * rows);
  } catch (const std::bad_alloc&) {
    pixels = false;
  }
  for (int p = 0; p < 3; ++p) {
    // The allocations above are checked here together; no band may be processed before this has
    // passed.
    if (!pixels || f->rgb[p] == nullptr || f->yuv[p] == nullptr || f->tmp == nullptr) {
      *error = "not enough memory for bands of " + std::to_string(width) + " pixels";
      return false;
    }
  }
  return true;
}

// Lets a caller write or read a row in place, without an RgbPicture. `y` counts from the top of
// the band, not of the picture, and a sample takes two bytes when rgbDepth is above 8, otherwise
// one.
uint8_t* BandRgbRow(BandFilter* f, int plane, int32_t y) {
  return f->rgb[plane].get() + y * f->rgbStride;
}

// Copies the size of `band` but the depth of the filter, so the band must fit the planes and its
// codes must be in rgbDepth.
void PutBand(const RgbPicture& band, BandFilter* f) {
  const std::vector<uint16_t>* planes[3] = {&band.r, &band.g, &band.b};
  for (int p = 0; p < 3; ++p)
    PutPlane(*planes[p], band.width, band.height, f->rgbDepth, f->rgb[p].get(), f->rgbStride);
}

// The caller sets band->width and band->height first, as they decide how much is copied; the
// channels are resized to match.
void TakeBand(const BandFilter& f, RgbPicture* band) {
  std::vector<uint16_t>* planes[3] = {&band->r, &band->g, &band->b};
  for (int p = 0; p < 3; ++p)
    TakePlane(f.rgb[p].get(), f.rgbStride, band->width, band->height, f.rgbDepth, planes[p]);
}

// `top` has to be a multiple of kBandRows below the height; otherwise the rows left might match
// neither height that graphs were built for. The RGB planes must already hold the band, and on
// success they hold the filtered one.
bool FilterBand(BandFilter* f, const ColourSettings& settings, int32_t top, BandRoutine run,
                void* context, std::string* error) {
  const int32_t rows = std::min(kBandRows, f->height - top);
  const int m = settings.matrix == Matrix::Bt601 ? 0 : settings.matrix == Matrix::Bt709 ? 1 : 2;
  const int r = settings.range == Range::Limited ? 0 : 1;
  // Tells a full band from a shorter last one. With 64-row bands and a height of 150, top 0 leaves
  // 64 rows and picks 0, while top 128 leaves 22 and picks 1. If the picture is lower than a band,
  // its only band picks 0.
  const int b = rows == std::min(kBandRows, f->height) ? 0 : 1;
  uint8_t* const rgb[3] = {f->rgb[0].get(), f->rgb[1].get(), f->rgb[2].get()};
  uint8_t* const yuv[3] = {f->yuv[0].get(), f->yuv[1].get(), f->yuv[2].get()};
  auto process = [&](int direction) {
    auto* graph = static_cast<zimg_filter_graph*>(f->graphs[m][r][b][direction]);
    const bool ok = direction == 0
                        ? Process(graph, rgb, f->rgbStride, yuv, f->yuvStride, f->tmp.get())
                        : Process(graph, yuv, f->yuvStride, rgb, f->rgbStride, f->tmp.get());
    if (!ok)
      *error = LastError();
    return ok;
  };
  if (!process(0))
    return false;
  // Y'CbCr codes to samples exactly as a 16-bit Y4M stream maps them: c - 32768.
  auto plane = [&](int p, int32_t y) {
    // The stride counts bytes, so it is added before the cast to 16-bit codes.
    return reinterpret_cast<uint16_t*>(f->yuv[p].get() + y * f->yuvStride);
  };
  for (int32_t y = 0; y < rows; ++y) {
    CodesToPixels(plane(0, y), plane(1, y), plane(2, y), f->width,
                  f->pixels.data() + static_cast<size_t>(y) * f->width);
  }
  // The routine gets the samples packed, with no gap between rows, and its changes to them are
  // what the loop below converts. If it fails, the way back is skipped and the RGB planes still
  // hold the unfiltered band.
  if (!run(context, f->pixels.data(), f->width, rows)) {
    *error = "the plug-in's frame routine reported a failure";
    return false;
  }
  for (int32_t y = 0; y < rows; ++y) {
    PixelsToCodes(f->pixels.data() + static_cast<size_t>(y) * f->width, f->width, plane(0, y),
                  plane(1, y), plane(2, y));
  }
  // Overwrites the RGB planes that the band came from.
  return process(1);
}

}  // namespace quillmote::colour
