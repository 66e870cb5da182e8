/*
 * Decodes a whole PNG into separate 16-bit channel planes and encodes such planes back, through
 * libpng on a file the caller has opened. The reader has libpng turn the stored colour format into
 * 8- or 16-bit RGB or RGBA rows, then splits those into planes; the writer interleaves one row at
 * a time. libpng reports errors by jumping back to a setjmp point, so both functions create their
 * vectors before that point and free the libpng structs on the failure path as well.
 */
#include "still.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "y4m.h"  // the tool's frame size limits

namespace quillmote::preview {
namespace {

// What the reader keeps across libpng's error jumps: only this record, owned by the caller, is
// touched after a jump.
struct Reader {
  char message[256] = {};
  std::vector<uint8_t> bytes;
  std::vector<png_bytep> rows;
};

extern "C" void OnPngError(png_structp png, png_const_charp message) {
  auto* reader = static_cast<Reader*>(png_get_error_ptr(png));
  // Copied before the jump, because the text may sit in a stack frame that the jump abandons;
  // anything past 255 characters is cut.
  std::snprintf(reader->message, sizeof reader->message, "%s", message);
  png_longjmp(png, 1);
}

// An empty handler keeps warnings quiet; with a null one libpng would print them to stderr.
extern "C" void OnPngWarning(png_structp, png_const_charp) {}

}  // namespace

bool ReadPng(std::FILE* file, RgbPicture* picture, std::string* error) {
  Reader reader;
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, OnPngError, OnPngWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    png_destroy_read_struct(&png, &info, nullptr);
    *error = "cannot read the PNG: out of memory";
    return false;
  }
  png_uint_32 width = 0, height = 0;
  int depth = 0, colourType = 0;
  // Returns 0 when first reached and nonzero after a png_longjmp, so this block is the shared exit
  // for libpng's errors and for the pixel limit below.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    *error = std::string("cannot read the PNG: ") + reader.message;
    return false;
  }
  png_set_user_limits(png, kMaxDimension, kMaxDimension);
  png_init_io(png, file);
  png_read_info(png, info);
  png_get_IHDR(png, info, &width, &height, &depth, &colourType, nullptr, nullptr, nullptr);
  // The per-side limits still let 16384x16384 through, so the product is checked too, in 64 bits
  // and before the pixel buffer is sized from it.
  if (static_cast<int64_t>(width) * height > kMaxPixels) {
    std::snprintf(reader.message, sizeof reader.message, "%ux%u pixels is beyond the limit of %lld",
                  width, height, static_cast<long long>(kMaxPixels));
    png_longjmp(png, 1);
  }
  const bool alpha =
      (colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (colourType == PNG_COLOR_TYPE_PALETTE)
    png_set_palette_to_rgb(png);
  // Scales as well as widens: a 2-bit grey of 1 becomes 85 and 3 becomes 255.
  if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8)
    png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS) != 0)
    png_set_tRNS_to_alpha(png);
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  if (depth == 16)
    png_set_swap(png);  // the host's own byte order for 16-bit channels
  png_set_interlace_handling(png);
  // Applies the conversions requested above to the info struct; the channel count and row size
  // read next describe the converted rows only after this call.
  png_read_update_info(png, info);
  const size_t channels = png_get_channels(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  reader.bytes.resize(rowBytes * height);
  reader.rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y)
    reader.rows[y] = reader.bytes.data() + y * rowBytes;
  png_read_image(png, reader.rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);

  picture->width = static_cast<int32_t>(width);
  picture->height = static_cast<int32_t>(height);
  picture->bitDepth = depth == 16 ? 16 : 8;
  picture->hasAlpha = alpha && channels == 4;
  const size_t n = static_cast<size_t>(width) * height;
  std::vector<uint16_t>* planes[4] = {&picture->r, &picture->g, &picture->b, &picture->a};
  // Planes beyond the channel count are emptied, so an opaque picture leaves no alpha from an
  // earlier use of the same object.
  for (size_t c = 0; c < 4; ++c)
    planes[c]->assign(c < channels ? n : 0, 0);
  for (size_t i = 0; i < n; ++i) {
    for (size_t c = 0; c < channels; ++c) {
      uint16_t v = 0;
      if (depth == 16) {
        // Samples are interleaved: in 16-bit RGBA, channel 1 of pixel 2 is sample 2 * 4 + 1 = 9,
        // at byte 18.
        std::memcpy(&v, reader.bytes.data() + 2 * (i * channels + c), 2);
      } else {
        v = reader.bytes[i * channels + c];
      }
      (*planes[c])[i] = v;
    }
  }
  return true;
}

bool WritePng(std::FILE* file, const RgbPicture& picture) {
  const size_t channels = picture.hasAlpha ? 4 : 3;
  const size_t bytes = picture.bitDepth > 8 ? 2 : 1;
  const size_t w = static_cast<size_t>(picture.width);
  std::vector<uint8_t> row(w * channels * bytes);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
               static_cast<png_uint_32>(picture.height), picture.bitDepth > 8 ? 16 : 8,
               picture.hasAlpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // PNG stores 16-bit samples high byte first, while the rows are filled by memcpy from memory
  // order.
  if (bytes == 2)
    png_set_swap(png);
  const std::vector<uint16_t>* planes[4] = {&picture.r, &picture.g, &picture.b, &picture.a};
  for (int32_t y = 0; y < picture.height; ++y) {
    for (size_t x = 0; x < w; ++x) {
      for (size_t c = 0; c < channels; ++c) {
        const uint16_t v = (*planes[c])[static_cast<size_t>(y) * w + x];
        uint8_t* at = row.data() + (x * channels + c) * bytes;
        if (bytes == 2) {
          std::memcpy(at, &v, 2);
        } else {
          *at = static_cast<uint8_t>(v);
        }
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Catches a stream error that libpng did not report; the file stays open for the caller to
  // close.
  return std::ferror(file) == 0;
}

}  // namespace quillmote::preview
