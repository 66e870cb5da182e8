/*
 * Writes and reads PNG files through libpng and paints the test pictures that go into them.
 * WritePng first turns the channel values into stored rows, then hands libpng the header, the
 * optional chunks and the rows in that order; ReadPng goes the other way but leaves samples under
 * 8 bits packed. In both, an error inside libpng jumps back to the setjmp point, which frees its
 * structures, closes the file and returns false.
 */
#include "png_file.h"

#include <cstdio>
#include <random>

namespace quillmote::test {
namespace {

int ColourType(const PngPicture& p) {
  // A palette decides the type before the channel count does: its entries are one channel, which
  // would otherwise be written as grey.
  if (!p.palette.empty())
    return PNG_COLOR_TYPE_PALETTE;
  switch (p.channels) {
    case 1:
      return PNG_COLOR_TYPE_GRAY;
    case 2:
      return PNG_COLOR_TYPE_GRAY_ALPHA;
    case 3:
      return PNG_COLOR_TYPE_RGB;
  }
  return PNG_COLOR_TYPE_RGBA;
}

// The picture's rows as PNG stores them.
std::vector<std::vector<uint8_t>> StoredRows(const PngPicture& p) {
  std::vector<std::vector<uint8_t>> rows(p.height);
  const size_t perRow = static_cast<size_t>(p.width) * p.channels;
  for (int32_t y = 0; y < p.height; ++y) {
    const uint16_t* v = p.values.data() + y * perRow;
    std::vector<uint8_t>& row = rows[y];
    if (p.depth < 8) {
      // Rounded up to whole bytes: 10 samples of 1 bit take (10 + 7) / 8 = 2 bytes. They start at
      // zero because the samples are ORed in.
      row.assign((perRow * p.depth + 7) / 8, 0);
      for (size_t i = 0; i < perRow; ++i) {
        const size_t bit = i * p.depth;
        // At depth 2 the values 1, 2, 3 are shifted by 6, 4 and 2 and give 0x40 | 0x20 | 0x0C =
        // 0x6C. A value must fit in the depth, or its bits run into the sample before it.
        row[bit / 8] |= static_cast<uint8_t>(v[i] << (8 - p.depth - bit % 8));
      }
      continue;
    }
    for (size_t i = 0; i < perRow; ++i) {
      if (p.depth == 16)
        row.push_back(static_cast<uint8_t>(v[i] >> 8));
      row.push_back(static_cast<uint8_t>(v[i] & 0xff));
    }
  }
  return rows;
}

}  // namespace

bool WritePng(const std::string& path, const PngPicture& picture) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr)
    return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // The pointers collected below refer into these rows, so the rows must stay unchanged until the
  // image is written.
  std::vector<std::vector<uint8_t>> rows = StoredRows(picture);
  std::vector<png_bytep> pointers;
  for (std::vector<uint8_t>& row : rows)
    pointers.push_back(row.data());
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, picture.width, picture.height, picture.depth, ColourType(picture),
               picture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!picture.palette.empty())
    png_set_PLTE(png, info, picture.palette.data(), static_cast<int>(picture.palette.size()));
  if (!picture.paletteAlpha.empty()) {
    png_set_tRNS(png, info, picture.paletteAlpha.data(),
                 static_cast<int>(picture.paletteAlpha.size()), nullptr);
  }
  if (picture.hasSignificantBits)
    png_set_sBIT(png, info, &picture.significantBits);
  png_write_info(png, info);
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return true;
}

bool ReadPng(const std::string& path, PngPicture* picture) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr)
    return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  picture->width = static_cast<int32_t>(png_get_image_width(png, info));
  picture->height = static_cast<int32_t>(png_get_image_height(png, info));
  picture->depth = png_get_bit_depth(png, info);
  picture->channels = png_get_channels(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  std::vector<uint8_t> data(rowBytes * picture->height);
  std::vector<png_bytep> rows;
  for (int32_t y = 0; y < picture->height; ++y)
    rows.push_back(data.data() + y * rowBytes);
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  const bool wide = picture->depth == 16;
  picture->values.clear();
  // Two bytes make a 16-bit value, 0x12 and 0x34 giving 0x1234; otherwise one byte makes one
  // value, so a row of 10 one-bit samples gives 2.
  for (size_t i = 0; i < data.size(); i += wide ? 2 : 1)
    picture->values.push_back(wide ? static_cast<uint16_t>(data[i] << 8 | data[i + 1]) : data[i]);
  return true;
}

PngPicture TitleCard(int32_t w, int32_t h, int32_t depth, int32_t channels, uint32_t seed) {
  PngPicture raw;
  raw.width = w;
  raw.height = h;
  raw.depth = depth;
  raw.channels = channels;
  const uint32_t top = (1u << depth) - 1;
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint32_t c[4] = {top * x / w, top * y / h, top / 3, top};
      if ((x / 3) % 4 == 0 && y > h / 3)
        c[0] = top, c[1] = 0, c[2] = top / 5;  // red strokes
      if (y % 5 == 0)
        c[2] = top;  // blue lines
      // Drawn for each pixel but stored only with four channels, so the seed changes nothing else.
      c[3] = rng() % (top + 1);
      // A single channel takes c[1], the vertical gradient, instead of c[0].
      for (int32_t k = 0; k < channels; ++k)
        raw.values.push_back(static_cast<uint16_t>(c[channels == 1 ? 1 : k]));
    }
  }
  return raw;
}

}  // namespace quillmote::test
