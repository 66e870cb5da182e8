// quillmote-preview on the user's own pictures: the colour pipeline against published values,
// PNG stills through every conversion against the reference model, alpha and depth carried
// through, bad PNGs refused, and sheets of a picture or of a stream's frame, whose PSNR figures
// are checked against a computation of their own. Test pictures are written with libpng
// directly, not with the tool's writer.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "colour.h"
#include "expected_mode.h"
#include "metrics.h"
#include "preview.h"
#include "reference_model.h"
#include "conversions.h"
#include "sheet.h"
#include "tool_files.h"

namespace quillmote::preview {

using colour::Matrix;
using colour::MatrixName;
using colour::Range;
using colour::RangeName;
using colour::RgbPicture;
using colour::RgbToSamples;
using colour::SamplesToRgb;
namespace {

using Scratch = test::ScratchDir;
using test::ReadFile;
using test::ToolRun;
using test::WriteFile;

ToolRun RunTool(std::vector<std::string> args) {
  return test::RunInProcess(RunPreview, std::move(args), "");
}

// A picture as channel values, interleaved: `channels` of 1 (grey), 3 (RGB) or 4 (RGBA).
struct Raw {
  int32_t width = 0, height = 0, depth = 8, channels = 3;
  std::vector<uint16_t> values;
  uint16_t At(int32_t x, int32_t y, int32_t c) const {
    return values[(static_cast<size_t>(y) * width + x) * channels + c];
  }
};

bool WriteRawPng(const std::string& path, const Raw& raw, bool interlaced = false) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  const int type = raw.channels == 1   ? PNG_COLOR_TYPE_GRAY
                   : raw.channels == 3 ? PNG_COLOR_TYPE_RGB
                                       : PNG_COLOR_TYPE_RGBA;
  png_set_IHDR(png, info, raw.width, raw.height, raw.depth, type,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t bytes = raw.depth == 16 ? 2 : 1;
  std::vector<std::vector<uint8_t>> rows(raw.height);
  std::vector<png_bytep> pointers;
  for (int32_t y = 0; y < raw.height; ++y) {
    for (int32_t x = 0; x < raw.width * raw.channels; ++x) {
      const uint16_t v = raw.values[static_cast<size_t>(y) * raw.width * raw.channels + x];
      if (bytes == 2)
        rows[y].push_back(static_cast<uint8_t>(v >> 8));
      rows[y].push_back(static_cast<uint8_t>(v & 0xff));
    }
    pointers.push_back(rows[y].data());
  }
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return true;
}

bool ReadRawPng(const std::string& path, Raw* raw) {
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
  raw->width = static_cast<int32_t>(png_get_image_width(png, info));
  raw->height = static_cast<int32_t>(png_get_image_height(png, info));
  raw->depth = png_get_bit_depth(png, info);
  raw->channels = png_get_channels(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  std::vector<uint8_t> data(rowBytes * raw->height);
  std::vector<png_bytep> rows;
  for (int32_t y = 0; y < raw->height; ++y)
    rows.push_back(data.data() + y * rowBytes);
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  raw->values.clear();
  for (size_t i = 0; i < data.size(); i += raw->depth == 16 ? 2 : 1)
    raw->values.push_back(raw->depth == 16 ? static_cast<uint16_t>(data[i] << 8 | data[i + 1])
                                           : data[i]);
  return true;
}

// A title card: a gradient behind coloured blocks and thin coloured lines, with alpha if asked.
Raw Title(int32_t w, int32_t h, int32_t depth, int32_t channels, uint32_t seed) {
  Raw raw{w, h, depth, channels, {}};
  const uint32_t top = (1u << depth) - 1;
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint32_t c[4] = {top * x / w, top * y / h, top / 3, top};
      if ((x / 3) % 4 == 0 && y > h / 3)
        c[0] = top, c[1] = 0, c[2] = top / 5;  // red strokes
      if (y % 5 == 0)
        c[2] = top;  // blue lines
      c[3] = rng() % (top + 1);
      for (int32_t k = 0; k < channels; ++k)
        raw.values.push_back(static_cast<uint16_t>(c[channels == 1 ? 1 : k]));
    }
  }
  return raw;
}

// The 8-bit Y'CbCr code of a 16-bit sample, rounded: limited-range codes scale by 256, full-range
// ones span 0 to 65535 for 0 to 255.
int Code8(int16_t sample, Range range) {
  const int code = sample + 32768;
  return range == Range::Limited ? (code + 128) >> 8
                                 : static_cast<int>(std::lround(code * 255.0 / 65535.0));
}

TEST(ColourPipeline, GivesThePublishedCodeValues) {
  struct Case {
    Matrix matrix;
    Range range;
    uint16_t rgb[3];
    int ycbcr[3];
  };
  const Case cases[] = {
      {Matrix::Bt709, Range::Limited, {255, 0, 0}, {63, 102, 240}},
      {Matrix::Bt709, Range::Limited, {0, 255, 0}, {173, 42, 26}},
      {Matrix::Bt709, Range::Limited, {0, 0, 255}, {32, 240, 118}},
      {Matrix::Bt709, Range::Limited, {255, 255, 255}, {235, 128, 128}},
      {Matrix::Bt709, Range::Limited, {0, 0, 0}, {16, 128, 128}},
      {Matrix::Bt601, Range::Limited, {255, 0, 0}, {81, 90, 240}},
      {Matrix::Bt601, Range::Limited, {0, 255, 0}, {145, 54, 34}},
      {Matrix::Bt601, Range::Limited, {255, 255, 255}, {235, 128, 128}},
      {Matrix::Bt2020, Range::Limited, {255, 0, 0}, {74, 97, 240}},
      {Matrix::Bt2020, Range::Limited, {0, 0, 0}, {16, 128, 128}},
      {Matrix::Bt709, Range::Full, {255, 255, 255}, {255, 128, 128}},
      {Matrix::Bt709, Range::Full, {0, 0, 0}, {0, 128, 128}},
  };
  for (const Case& c : cases) {
    RgbPicture picture;
    picture.width = 1;
    picture.height = 1;
    picture.r = {c.rgb[0]};
    picture.g = {c.rgb[1]};
    picture.b = {c.rgb[2]};
    std::vector<Pixel> samples;
    std::string error;
    ASSERT_TRUE(RgbToSamples(picture, {c.matrix, c.range}, &samples, &error)) << error;
    const Pixel& p = samples[0];
    EXPECT_EQ((std::vector<int>{Code8(p.luma, c.range), Code8(p.chroma1, c.range),
                                Code8(p.chroma2, c.range)}),
              (std::vector<int>{c.ycbcr[0], c.ycbcr[1], c.ycbcr[2]}))
        << MatrixName(c.matrix) << " " << RangeName(c.range) << " R'G'B' " << c.rgb[0] << ","
        << c.rgb[1] << "," << c.rgb[2];
  }
}

TEST(PngStills, WithNoOptionAPictureComesBackWithinOneCode) {
  Scratch dir;
  for (int32_t depth : {8, 16}) {
    for (const char* matrix : {"bt601", "bt709", "bt2020"}) {
      for (const char* range : {"limited", "full"}) {
        const Raw in = Title(37, 11, depth, 3, 5);
        ASSERT_TRUE(WriteRawPng(dir.File("in.png"), in));
        const ToolRun r = RunTool(
            {"--matrix", matrix, "--range", range, dir.File("in.png"), dir.File("out.png")});
        ASSERT_EQ(r.status, 0) << r.err;
        Raw out;
        ASSERT_TRUE(ReadRawPng(dir.File("out.png"), &out));
        ASSERT_EQ(out.depth, depth);
        ASSERT_EQ(out.values.size(), in.values.size());
        int worst = 0;
        for (size_t i = 0; i < in.values.size(); ++i)
          worst = std::max(worst, std::abs(int{in.values[i]} - int{out.values[i]}));
        // 8-bit pictures survive 16-bit Y'CbCr exactly. 16-bit ones come back within the
        // matrix's rounding: one code in full range, two in limited range, whose 16-bit Y'CbCr
        // has fewer codes per channel (56064 for luma) than 16-bit R'G'B'.
        const int allowed = depth == 8 ? 0 : std::string(range) == "full" ? 1 : 2;
        EXPECT_LE(worst, allowed) << depth << "-bit " << matrix << " " << range;
      }
    }
  }
}

TEST(PngStills, EveryConversionGivesTheModelsResultAndKeepsAlpha) {
  Scratch dir;
  struct Case {
    std::vector<std::string> options;
    int32_t states[5];
  };
  const Case cases[] = {
      {{"422-left"}, {1, 0, 0, 0, 0}},
      {{"422-average"}, {0, 1, 0, 0, 0}},
      {{"420-top-left", "progressive"}, {0, 0, 1, 0, 1}},
      {{"420-top-left"}, {0, 0, 1, 0, 0}},
      {{"420-average", "progressive"}, {0, 0, 0, 1, 1}},
      {{"420-average"}, {0, 0, 0, 1, 0}},
  };
  // Small, and taller than the bands of rows the tool works in (an odd height, whose last row
  // has no partner, and a last band of an incomplete group of four rows).
  const int32_t sizes[][2] = {{41, 13}, {23, 151}};
  for (int32_t depth : {8, 16}) {
    for (const auto& size : sizes) {
      const Raw in = Title(size[0], size[1], depth, 4, 9);
      ASSERT_TRUE(WriteRawPng(dir.File("in.png"), in));
      // The expected picture: the whole title's Y'CbCr samples through the model, back to R'G'B'.
      RgbPicture rgb;
      rgb.width = in.width;
      rgb.height = in.height;
      rgb.bitDepth = depth;
      for (int32_t y = 0; y < in.height; ++y) {
        for (int32_t x = 0; x < in.width; ++x) {
          rgb.r.push_back(in.At(x, y, 0));
          rgb.g.push_back(in.At(x, y, 1));
          rgb.b.push_back(in.At(x, y, 2));
        }
      }
      std::vector<Pixel> samples;
      std::string error;
      ASSERT_TRUE(RgbToSamples(rgb, {}, &samples, &error)) << error;
      for (const Case& c : cases) {
        std::vector<std::string> args;
        for (const std::string& o : c.options) {
          args.push_back("--option");
          args.push_back(o);
        }
        args.push_back(dir.File("in.png"));
        args.push_back(dir.File("out.png"));
        const ToolRun r = RunTool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<Pixel> model = samples;
        model::ModelMode(test::ExpectedMode(c.states),
                         FrameView{model.data(), in.width, in.height, in.width});
        RgbPicture want = rgb;
        ASSERT_TRUE(SamplesToRgb(model, {}, &want, &error)) << error;
        Raw out;
        ASSERT_TRUE(ReadRawPng(dir.File("out.png"), &out));
        ASSERT_EQ(out.channels, 4) << "alpha dropped";
        for (int32_t y = 0; y < in.height; ++y) {
          for (int32_t x = 0; x < in.width; ++x) {
            const size_t i = static_cast<size_t>(y) * in.width + x;
            SCOPED_TRACE(testing::Message()
                         << c.options[0] << " " << depth << "-bit at " << x << "," << y);
            ASSERT_EQ(out.At(x, y, 0), want.r[i]);
            ASSERT_EQ(out.At(x, y, 1), want.g[i]);
            ASSERT_EQ(out.At(x, y, 2), want.b[i]);
            ASSERT_EQ(out.At(x, y, 3), in.At(x, y, 3)) << "alpha changed";
          }
        }
      }
    }
  }
}

TEST(PngStills, GreyPaletteAndInterlacedPicturesAreRead) {
  Scratch dir;
  const Raw grey = Title(9, 7, 8, 1, 3);
  ASSERT_TRUE(WriteRawPng(dir.File("grey.png"), grey));
  ToolRun r = RunTool({dir.File("grey.png"), dir.File("out.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  Raw out;
  ASSERT_TRUE(ReadRawPng(dir.File("out.png"), &out));
  ASSERT_EQ(out.channels, 3);
  for (int32_t y = 0; y < grey.height; ++y) {
    for (int32_t x = 0; x < grey.width; ++x) {
      for (int32_t c = 0; c < 3; ++c)
        ASSERT_EQ(out.At(x, y, c), grey.At(x, y, 0));
    }
  }
  const Raw title = Title(23, 17, 16, 3, 4);
  ASSERT_TRUE(WriteRawPng(dir.File("adam7.png"), title, true));
  r = RunTool({dir.File("adam7.png"), dir.File("out.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(ReadRawPng(dir.File("out.png"), &out));
  ASSERT_EQ(out.values.size(), title.values.size());
  for (size_t i = 0; i < out.values.size(); ++i)
    ASSERT_LE(std::abs(int{out.values[i]} - int{title.values[i]}), 2) << i;

  // A palette picture, written with libpng's palette type.
  std::FILE* f = std::fopen(dir.File("palette.png").c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, 4, 2, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color colours[3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  png_set_PLTE(png, info, colours, 3);
  png_write_info(png, info);
  uint8_t rows[2][4] = {{0, 1, 2, 0}, {2, 2, 1, 1}};
  png_write_row(png, rows[0]);
  png_write_row(png, rows[1]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  r = RunTool({dir.File("palette.png"), dir.File("out.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(ReadRawPng(dir.File("out.png"), &out));
  EXPECT_EQ((std::vector<uint16_t>{out.At(1, 0, 0), out.At(1, 0, 1), out.At(1, 0, 2)}),
            (std::vector<uint16_t>{0, 255, 0}));
}

TEST(PngStills, PaletteTransparencyBecomesAlpha) {
  // A palette whose tRNS makes entry 0 fully transparent, 1 and 2 partly, and leaves 3 (past
  // the tRNS entries) opaque: the output is RGBA with exactly those alphas, colours unchanged.
  Scratch dir;
  const png_color colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {250, 250, 10}};
  const png_byte alphas[3] = {0, 128, 254};
  const uint8_t rows[2][5] = {{0, 1, 2, 3, 0}, {3, 3, 1, 2, 1}};
  std::FILE* f = std::fopen(dir.File("keyed.png").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, 5, 2, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, colours, 4);
  png_set_tRNS(png, info, alphas, 3, nullptr);
  png_write_info(png, info);
  png_write_row(png, rows[0]);
  png_write_row(png, rows[1]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  const ToolRun r = RunTool({dir.File("keyed.png"), dir.File("out.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  Raw out;
  ASSERT_TRUE(ReadRawPng(dir.File("out.png"), &out));
  ASSERT_EQ(out.channels, 4) << "the transparency was lost";
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 5; ++x) {
      const uint8_t entry = rows[y][x];
      SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
      EXPECT_EQ(out.At(x, y, 3), entry < 3 ? alphas[entry] : 255);
      EXPECT_EQ(out.At(x, y, 0), colours[entry].red);
      EXPECT_EQ(out.At(x, y, 1), colours[entry].green);
      EXPECT_EQ(out.At(x, y, 2), colours[entry].blue);
    }
  }
}

// PNG files built chunk by chunk, so that a test states exactly what a picture holds.
struct Chunk {
  std::string name;
  std::string data;
};

std::string Be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string ChunkBytes(const Chunk& c) {
  const std::string body = c.name + c.data;
  const uint32_t crc =
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()));
  return Be32(static_cast<uint32_t>(c.data.size())) + body + Be32(crc);
}

// An 8-bit RGB picture of w x h with the given chunks before and after its image data.
std::string BuildPng(int32_t w, int32_t h, const std::vector<Chunk>& before,
                     const std::vector<Chunk>& after) {
  std::string raw;
  for (int32_t y = 0; y < h; ++y) {
    raw.push_back('\0');
    for (int32_t x = 0; x < w; ++x) {
      raw.push_back(static_cast<char>(x * 40));
      raw.push_back(static_cast<char>(200 - y * 30));
      raw.push_back(static_cast<char>((x * y * 17) & 0xff));
    }
  }
  uLongf size = compressBound(raw.size());
  std::string z(size, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
           raw.size());
  z.resize(size);
  std::string png = "\x89PNG\r\n\x1a\n";
  png += ChunkBytes({"IHDR", Be32(w) + Be32(h) + std::string("\x08\x02\x00\x00\x00", 5)});
  for (const Chunk& c : before)
    png += ChunkBytes(c);
  png += ChunkBytes({"IDAT", z});
  for (const Chunk& c : after)
    png += ChunkBytes(c);
  return png + ChunkBytes({"IEND", ""});
}

std::vector<Chunk> ChunksOf(const std::string& png) {
  std::vector<Chunk> chunks;
  for (size_t at = 8; at + 12 <= png.size();) {
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(png[i])); };
    const uint32_t n = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
    chunks.push_back({png.substr(at + 4, 4), png.substr(at + 8, n)});
    at += 12 + n;
  }
  return chunks;
}

std::string Names(const std::vector<Chunk>& chunks) {
  std::string names;
  for (const Chunk& c : chunks) {
    if (c.name != "IDAT" || names.size() < 4 || names.substr(names.size() - 5) != "IDAT ")
      names += c.name + " ";
  }
  return names;
}

TEST(PngStills, ColourAndTextChunksReachTheOutputWhereTheyStood) {
  Scratch dir;
  // BT.2020 primaries in cHRM (white, red, green, blue, each x and y times 100000).
  std::string bt2020;
  for (uint32_t v : {31270u, 32900u, 70800u, 29200u, 17000u, 79700u, 13100u, 4600u})
    bt2020 += Be32(v);
  const std::vector<Chunk> before = {
      {"gAMA", Be32(45455)},
      {"cHRM", bt2020},
      {"sBIT", std::string("\x05\x06\x07", 3)},
      {"pHYs", Be32(11811) + Be32(11811) + std::string("\x01", 1)},
      {"tEXt", std::string("Title\0Red on blue", 17)},
      {"tIME", std::string("\x07\xea\x0c\x12\x0a\x00\x00", 7)},
      {"bKGD", std::string("\x00\x10\x00\x20\x00\x30", 6)},
      {"prVt", "a private chunk, safe to copy"},
      {"prVT", "a private chunk, unsafe to copy"},
  };
  const std::vector<Chunk> after = {
      {"zTXt", std::string("Comment\0\0", 9) + "x\x9c\x03\x00\x00\x00\x00\x01"},
      {"iTXt", std::string("Author\0\0\0ja\0\xe4\xbd\x9c\xe8\x80\x85\0", 18) + "quillmote"},
  };
  WriteFile(dir.File("in.png"), BuildPng(6, 5, before, after));
  ToolRun r = RunTool({"--option", "420-average", dir.File("in.png"), dir.File("out.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Chunk> out = ChunksOf(ReadFile(dir.File("out.png")));
  // Carried as they came: the colour chunks, and those safe to copy; sBIT rewritten for the
  // output (same depth, RGB); the time of the last change, the background in the old format
  // and the private chunk unsafe to copy dropped.
  EXPECT_EQ(Names(out), "IHDR sBIT gAMA cHRM pHYs tEXt prVt IDAT zTXt iTXt IEND ");
  for (const Chunk& want : before) {
    for (const Chunk& got : out) {
      if (got.name == want.name) {
        EXPECT_EQ(got.data, want.data) << want.name;
      }
    }
  }
  for (const Chunk& want : after)
    EXPECT_EQ(out[out.size() - 3 + (&want - &after[0])].data, want.data) << want.name;
  // The picture declares BT.2020 while --matrix says BT.709: noted, once, on standard error.
  EXPECT_NE(r.err.find("declares BT.2020 primaries (cHRM)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("taken as R'G'B' in the bt709 colour space"), std::string::npos) << r.err;
  r = RunTool({"--matrix", "bt2020", dir.File("in.png"), dir.File("out.png")});
  EXPECT_EQ(r.err, "") << "the declared space is the one --matrix implies";

  // A profile, and sRGB: each noted only where --matrix implies another space.
  const Chunk profile = {"iCCP",
                         std::string("Display P3\0\0", 12) + "x\x9c\x03\x00\x00\x00\x00\x01"};
  WriteFile(dir.File("p3.png"), BuildPng(4, 2, {profile}, {}));
  r = RunTool({dir.File("p3.png"), dir.File("out.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("an ICC profile, 'Display P3' (iCCP)"), std::string::npos) << r.err;
  EXPECT_EQ(ChunksOf(ReadFile(dir.File("out.png")))[1].data, profile.data);
  WriteFile(dir.File("srgb.png"), BuildPng(4, 2, {{"sRGB", std::string("\0", 1)}}, {}));
  EXPECT_EQ(RunTool({dir.File("srgb.png"), dir.File("out.png")}).err, "");
  EXPECT_NE(RunTool({"--matrix", "bt601", dir.File("srgb.png"), dir.File("out.png")})
                .err.find("declares sRGB"),
            std::string::npos);
}

TEST(PngStills, AnInterlacedPictureTallerThanABandGivesThePlainOnesResult) {
  // Adam7 is decoded whole, then worked in bands like any other picture: the result must be
  // the plain picture's, band boundaries included.
  Scratch dir;
  const Raw title = Title(37, 150, 8, 3, 5);
  ASSERT_TRUE(WriteRawPng(dir.File("plain.png"), title, false));
  ASSERT_TRUE(WriteRawPng(dir.File("adam7.png"), title, true));
  Raw plain, adam7;
  for (const char* name : {"plain", "adam7"}) {
    const ToolRun r = RunTool({"--option", "420-average", dir.File(std::string(name) + ".png"),
                               dir.File(std::string(name) + "-out.png")});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  ASSERT_TRUE(ReadRawPng(dir.File("plain-out.png"), &plain));
  ASSERT_TRUE(ReadRawPng(dir.File("adam7-out.png"), &adam7));
  EXPECT_TRUE(plain.values == adam7.values);
  EXPECT_FALSE(plain.values == title.values) << "the conversion changed nothing";
}

TEST(PngStills, CicpPrimariesAreReadAsTheSpaceTheyName) {
  Scratch dir;
  struct Case {
    char primaries;
    const char* matrix;  // the --matrix that agrees
    const char* words;
  } cases[] = {{1, "bt709", "BT.709 primaries (cICP)"},
               {9, "bt2020", "BT.2020 primaries (cICP)"},
               {6, "bt601", "BT.601 primaries (cICP)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    const std::string cicp = {c.primaries, '\x0d', '\x00', '\x01'};
    WriteFile(dir.File("in.png"), BuildPng(4, 2, {{"cICP", cicp}}, {}));
    EXPECT_EQ(RunTool({"--matrix", c.matrix, dir.File("in.png"), dir.File("out.png")}).err, "");
    const char* other = std::string(c.matrix) == "bt601" ? "bt2020" : "bt601";
    const ToolRun r = RunTool({"--matrix", other, dir.File("in.png"), dir.File("out.png")});
    EXPECT_NE(r.err.find(std::string("declares ") + c.words), std::string::npos) << r.err;
    EXPECT_EQ(ChunksOf(ReadFile(dir.File("out.png")))[1].data, cicp);
  }
}

TEST(PngStills, SbitStaysOnlyWhereTheDepthDoes) {
  // Grey of 4 bits is widened to 8, so its sBIT would be untrue: dropped. A palette's entries
  // keep their 8 bits: its sBIT stays, with tRNS's alpha counted as 8 significant bits.
  Scratch dir;
  auto write = [&](const std::string& name, int depth, int type, const png_color_8& sbit) {
    std::FILE* f = std::fopen(dir.File(name).c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, 4, 2, depth, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    const png_color colours[2] = {{200, 10, 10}, {10, 10, 200}};
    const png_byte alphas[1] = {100};
    if (type == PNG_COLOR_TYPE_PALETTE) {
      png_set_PLTE(png, info, colours, 2);
      png_set_tRNS(png, info, alphas, 1, nullptr);
    }
    png_set_sBIT(png, info, &sbit);
    png_write_info(png, info);
    // Entries 0, 1, 1, 0; or the 4-bit grey codes 0, 1, 1, 0, two to a byte.
    const uint8_t row[4] = {static_cast<uint8_t>(depth == 4 ? 0x01 : 0),
                            static_cast<uint8_t>(depth == 4 ? 0x10 : 1), 1, 0};
    png_write_row(png, row);
    png_write_row(png, row);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
  };
  png_color_8 grey{};
  grey.gray = 3;
  write("grey4.png", 4, PNG_COLOR_TYPE_GRAY, grey);
  png_color_8 palette{};
  palette.red = 5;
  palette.green = 6;
  palette.blue = 7;
  write("palette.png", 8, PNG_COLOR_TYPE_PALETTE, palette);
  ToolRun r = RunTool({dir.File("grey4.png"), dir.File("grey-out.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Names(ChunksOf(ReadFile(dir.File("grey-out.png")))), "IHDR IDAT IEND ");
  r = RunTool({dir.File("palette.png"), dir.File("palette-out.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Chunk> out = ChunksOf(ReadFile(dir.File("palette-out.png")));
  ASSERT_EQ(Names(out), "IHDR sBIT IDAT IEND ");
  EXPECT_EQ(out[1].data, std::string("\x05\x06\x07\x08", 4));
}

// `png` with the CRC of its chunk at byte `at` (where the chunk's name starts) made wrong.
std::string WithBadCrc(std::string png, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(png[i])); };
  const uint32_t n = byte(at - 4) << 24 | byte(at - 3) << 16 | byte(at - 2) << 8 | byte(at - 1);
  png[at + 4 + n] ^= 0x01;
  return png;
}

TEST(PngStills, EveryChunkIsCarriedHoweverManyOrDroppedWithANote) {
  Scratch dir;
  // A thousand text chunks before the colour chunks: every one reaches the output, and the
  // profile is noted.
  std::vector<Chunk> many;
  for (int i = 0; i < 1000; ++i)
    many.push_back({"tEXt", "Key" + std::string(1, '\0') + std::to_string(i)});
  many.push_back({"gAMA", Be32(45455)});
  many.push_back({"iCCP", std::string("Display P3\0\0", 12) + "x\x9c\x03\x00\x00\x00\x00\x01"});
  WriteFile(dir.File("many.png"), BuildPng(4, 2, many, {}));
  ToolRun r = RunTool({dir.File("many.png"), dir.File("out.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<Chunk> out = ChunksOf(ReadFile(dir.File("out.png")));
  ASSERT_EQ(out.size(), 1005u);
  EXPECT_EQ(out[1000].data, many[999].data);
  EXPECT_EQ(out[1002].name, "iCCP");
  EXPECT_NE(r.err.find("'Display P3' (iCCP)"), std::string::npos) << r.err;

  // Any number of chunks: 200,000 (a 2.4 MB file) are all carried, in order.
  std::vector<Chunk> crowd;
  for (int i = 0; i < 200000; ++i)
    crowd.push_back({"tEXt", "k" + std::string(1, '\0') + std::to_string(i)});
  WriteFile(dir.File("crowd.png"), BuildPng(4, 2, crowd, {}));
  r = RunTool({dir.File("crowd.png"), dir.File("out.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  out = ChunksOf(ReadFile(dir.File("out.png")));
  ASSERT_EQ(out.size(), 200003u);
  EXPECT_EQ(out[1].data, crowd[0].data);
  EXPECT_EQ(out[200000].data, crowd[199999].data);

  // Chunks up to the stated size are carried; a larger one is dropped, with one note.
  const Chunk big = {"prIv", std::string(9 << 20, 'b')};
  WriteFile(dir.File("big.png"), BuildPng(4, 2, {big}, {}));
  r = RunTool({dir.File("big.png"), dir.File("out.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(ChunksOf(ReadFile(dir.File("out.png")))[1].data == big.data);
  WriteFile(dir.File("huge.png"), BuildPng(4, 2, {}, {{"prIv", std::string(65 << 20, 'h')}}));
  r = RunTool({dir.File("huge.png"), dir.File("out.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "quillmote-preview: note: " + dir.File("huge.png") +
                       ": prIv chunk dropped: larger than 64 MiB\n");
  EXPECT_EQ(Names(ChunksOf(ReadFile(dir.File("out.png")))), "IHDR IDAT IEND ");

  // A damaged chunk is dropped, not copied out under a fresh CRC; the sound ones stay.
  const std::string sound =
      BuildPng(4, 2, {{"tEXt", std::string("A\0damaged", 9)}, {"tEXt", std::string("B\0sound", 7)}},
               {{"prIv", "damaged too"}});
  std::string damaged = WithBadCrc(sound, sound.find("tEXt"));
  damaged = WithBadCrc(damaged, damaged.find("prIv"));
  WriteFile(dir.File("damaged.png"), damaged);
  r = RunTool({dir.File("damaged.png"), dir.File("out.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "quillmote-preview: note: " + dir.File("damaged.png") +
                       ": tEXt chunk dropped: its CRC is wrong\nquillmote-preview: note: " +
                       dir.File("damaged.png") + ": prIv chunk dropped: its CRC is wrong\n");
  out = ChunksOf(ReadFile(dir.File("out.png")));
  EXPECT_EQ(Names(out), "IHDR tEXt IDAT IEND ");
  EXPECT_EQ(out[1].data, std::string("B\0sound", 7));
  // The chunks libpng reads itself are dropped when damaged too, and what that loses is said.
  const std::string keyed = BuildPng(
      4, 2,
      {{"sBIT", std::string("\x05\x06\x05", 3)}, {"tRNS", std::string("\0\0\0\x28\0\xc8", 6)}}, {});
  std::string unkeyed = WithBadCrc(keyed, keyed.find("sBIT"));
  unkeyed = WithBadCrc(unkeyed, unkeyed.find("tRNS"));
  WriteFile(dir.File("unkeyed.png"), unkeyed);
  r = RunTool({dir.File("unkeyed.png"), dir.File("out.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "quillmote-preview: note: " + dir.File("unkeyed.png") +
                       ": sBIT chunk dropped: its CRC is wrong, so the output does not say which "
                       "bits are significant\nquillmote-preview: note: " +
                       dir.File("unkeyed.png") +
                       ": tRNS chunk dropped: its CRC is wrong, so the picture's transparency is "
                       "lost\n");
  // A picture past the limit says what the limit is.
  WriteFile(dir.File("wide.png"), BuildPng(16385, 1, {}, {}));
  r = RunTool({dir.File("wide.png"), dir.File("out.png")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("16385x1 pixels is beyond the limit of 16384 a side"), std::string::npos)
      << r.err;

  // An unknown critical chunk, before or after the image data, refuses the picture.
  for (const bool afterImage : {false, true}) {
    const std::vector<Chunk> critical = {{"QUIL", "must be understood"}};
    WriteFile(dir.File("critical.png"),
              afterImage ? BuildPng(4, 2, {}, critical) : BuildPng(4, 2, critical, {}));
    r = RunTool({dir.File("critical.png"), dir.File("new.png")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quillmote-preview: " + dir.File("critical.png") +
                         ": cannot read the PNG: it holds the critical chunk QUIL, which this "
                         "tool does not know\n");
    EXPECT_FALSE(dir.Has("new.png"));
  }
}

TEST(PngStills, AnAnimationGivesItsFirstFrameAndSaysSo) {
  Scratch dir;
  const std::string control = Be32(2) + Be32(0);  // two frames, played for ever
  const std::string frame = Be32(0) + Be32(4) + Be32(2) + Be32(0) + Be32(0) + std::string(6, '\0');
  const std::string next = Be32(2) + "x\x9c\x03\x00\x00\x00\x00\x01";
  WriteFile(dir.File("anim.png"), BuildPng(4, 2, {{"acTL", control}, {"fcTL", Be32(0) + frame}},
                                           {{"fcTL", Be32(1) + frame}, {"fdAT", next}}));
  const ToolRun r = RunTool({dir.File("anim.png"), dir.File("out.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("is an animated PNG: only its first frame is used"), std::string::npos)
      << r.err;
  EXPECT_EQ(Names(ChunksOf(ReadFile(dir.File("out.png")))), "IHDR IDAT IEND ");
}

TEST(PngStills, BadPicturesEndWithOneLineAndNoOutput) {
  Scratch dir;
  ASSERT_TRUE(WriteRawPng(dir.File("good.png"), Title(30, 20, 8, 3, 1)));
  const std::string good = ReadFile(dir.File("good.png"));
  std::string badCrc = good;
  badCrc[good.find("IDAT") + 10] ^= 0x55;
  std::string huge = good;
  // IHDR's width, then its CRC made right again, so that only the size is wrong.
  const size_t ihdr = good.find("IHDR");
  huge[ihdr + 4] = 0x00;
  huge[ihdr + 5] = 0x10;
  huge[ihdr + 6] = 0x00;
  huge[ihdr + 7] = 0x00;
  const uint32_t crc =
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(&huge[ihdr]), 17));
  for (int i = 0; i < 4; ++i)
    huge[ihdr + 17 + i] = static_cast<char>(crc >> (24 - 8 * i));
  struct Case {
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {good.substr(0, good.size() / 2), "bad.png: cannot read the PNG: truncated"},
      {good.substr(0, 40), "bad.png: cannot read the PNG: truncated"},
      {badCrc, "cannot read the PNG"},
      {huge, "cannot read the PNG"},
      {good.substr(0, 8) + "garbage", "cannot read the PNG"},
  };
  for (const Case& c : cases) {
    WriteFile(dir.File("bad.png"), c.bytes);
    const ToolRun r = RunTool({dir.File("bad.png"), dir.File("out.png")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(dir.Has("out.png"));
  }
}

// Parses the PSNR figures the tool prints for one conversion.
bool Figures(const std::string& out, const std::string& caption, double* cb, double* cr) {
  const size_t at = out.find(caption + " ");
  if (at == std::string::npos)
    return false;
  std::istringstream line(out.substr(at + caption.size()));
  std::string a, b;
  line >> a >> b;
  *cb = a == "inf" ? INFINITY : std::atof(a.c_str());
  *cr = b == "inf" ? INFINITY : std::atof(b.c_str());
  return true;
}

TEST(PictureSheets, PsnrFiguresMatchAComputationOfTheirOwn) {
  Scratch dir;
  // A 16-bit 4x2 frame of neutral chroma but for two samples: Cb of pixel (1, 0) is 1000 codes
  // up, Cr of pixel (3, 1) 500 down. 4:2:2 left pixel replaces both (right pixels of their
  // pairs) by their left partners: one error of 1000 in Cb, one of 500 in Cr, over 8 pixels.
  // 4:2:2 average leaves the last pair (columns 2 and 3) alone and averages the first: two
  // errors of 500 in Cb, none in Cr.
  std::vector<uint16_t> y(8, 30000), cb(8, 32768), cr(8, 32768);
  cb[1] = 33768;
  cr[7] = 32268;
  std::string stream = "YUV4MPEG2 W4 H2 C444p16\nFRAME\n";
  for (const auto* plane : {&y, &cb, &cr}) {
    for (uint16_t v : *plane) {
      stream.push_back(static_cast<char>(v & 0xff));
      stream.push_back(static_cast<char>(v >> 8));
    }
  }
  WriteFile(dir.File("clip.y4m"), stream + "FRAME\n" + stream.substr(stream.find("FRAME\n") + 6));
  const ToolRun r =
      RunTool({"--sheet", dir.File("sheet.png"), "--frame", "2", dir.File("clip.y4m")});
  ASSERT_EQ(r.status, 0) << r.err;
  auto psnr = [](double squaredErrors) {
    return 10 * std::log10(65535.0 * 65535.0 / (squaredErrors / 8));
  };
  double got1 = 0, got2 = 0;
  ASSERT_TRUE(Figures(r.out, "4:2:2 left pixel", &got1, &got2)) << r.out;
  EXPECT_NEAR(got1, psnr(1000.0 * 1000.0), 0.005);
  EXPECT_NEAR(got2, psnr(500.0 * 500.0), 0.005);
  ASSERT_TRUE(Figures(r.out, "4:2:2 average", &got1, &got2)) << r.out;
  EXPECT_NEAR(got1, psnr(2 * 500.0 * 500.0), 0.005);
  EXPECT_TRUE(std::isinf(got2)) << got2;
  EXPECT_EQ(ReadFile(dir.File("sheet.png")).substr(1, 3), "PNG");

  const ToolRun past =
      RunTool({"--sheet", dir.File("s2.png"), "--frame", "3", dir.File("clip.y4m")});
  EXPECT_EQ(past.status, 1);
  EXPECT_NE(past.err.find("frame 3 is past the end of"), std::string::npos) << past.err;
  EXPECT_NE(past.err.find("which has 2 frames"), std::string::npos) << past.err;
  EXPECT_FALSE(dir.Has("s2.png"));
}

TEST(PictureSheets, AUsersTitleGivesASheetOfSensibleSize) {
  Scratch dir;
  ASSERT_TRUE(WriteRawPng(dir.File("title.png"), Title(1920, 1080, 8, 3, 2)));
  const ToolRun r = RunTool({"--sheet", dir.File("sheet.png"), dir.File("title.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  Raw sheet;
  ASSERT_TRUE(ReadRawPng(dir.File("sheet.png"), &sheet));
  EXPECT_LE(sheet.width, 1700) << "the overview is not scaled down";
  EXPECT_GE(sheet.width, 900);
  EXPECT_NE(r.out.find("4:2:0 average, interlaced"), std::string::npos);
}

TEST(PictureSheets, OnlyWhatShowsIsMeasured) {
  Scratch dir;
  // 16 x 8 RGBA: the left half fully transparent and full of colour noise, the right half
  // opaque or half transparent, in stripes of two columns whose chroma every conversion changes
  // only where 4:2:0 pairs rows of different colour. Unweighed, the noise would rule the
  // figures; weighed by alpha, it must count for nothing.
  Raw in{16, 8, 8, 4, {}};
  std::mt19937 rng(7);
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 16; ++x) {
      if (x < 8) {
        for (int c = 0; c < 3; ++c)
          in.values.push_back(static_cast<uint16_t>(rng() % 256));
        in.values.push_back(0);
      } else {
        const bool red = y % 2 == 0;
        in.values.push_back(red ? 220 : 30);
        in.values.push_back(40);
        in.values.push_back(red ? 30 : 220);
        in.values.push_back(y < 4 ? 255 : 128);
      }
    }
  }
  ASSERT_TRUE(WriteRawPng(dir.File("keyed.png"), in));
  const ToolRun r = RunTool({"--sheet", dir.File("sheet.png"), dir.File("keyed.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The expected figures, computed here: the samples through the model, each squared error
  // weighed by alpha / 255.
  RgbPicture rgb;
  rgb.width = 16;
  rgb.height = 8;
  for (size_t i = 0; i < in.values.size(); i += 4) {
    rgb.r.push_back(in.values[i]);
    rgb.g.push_back(in.values[i + 1]);
    rgb.b.push_back(in.values[i + 2]);
  }
  std::vector<Pixel> samples;
  std::string error;
  ASSERT_TRUE(RgbToSamples(rgb, {}, &samples, &error)) << error;
  const struct {
    const char* caption;
    int32_t states[5];
  } modes[] = {{"4:2:2 left pixel", {1, 0, 0, 0, 0}},
               {"4:2:0 top-left, progressive", {0, 0, 1, 0, 1}},
               {"4:2:0 average, interlaced", {0, 0, 0, 1, 0}}};
  for (const auto& mode : modes) {
    std::vector<Pixel> model = samples;
    model::ModelMode(test::ExpectedMode(mode.states), FrameView{model.data(), 16, 8, 16});
    double expected[2];
    for (int plane = 1; plane <= 2; ++plane) {
      double sum = 0, weight = 0;
      for (size_t i = 0; i < model.size(); ++i) {
        const double a = in.values[4 * i + 3] / 255.0;
        const double d = plane == 1 ? samples[i].chroma1 - model[i].chroma1
                                    : samples[i].chroma2 - model[i].chroma2;
        sum += a * d * d;
        weight += a;
      }
      expected[plane - 1] =
          sum == 0 ? INFINITY : 10 * std::log10(65535.0 * 65535.0 / (sum / weight));
    }
    double cb = 0, cr = 0;
    ASSERT_TRUE(Figures(r.out, mode.caption, &cb, &cr)) << r.out;
    SCOPED_TRACE(mode.caption);
    if (std::isinf(expected[0])) {
      EXPECT_TRUE(std::isinf(cb)) << cb;
    } else {
      EXPECT_NEAR(cb, expected[0], 0.005);
    }
    if (std::isinf(expected[1])) {
      EXPECT_TRUE(std::isinf(cr)) << cr;
    } else {
      EXPECT_NEAR(cr, expected[1], 0.005);
    }
  }
  // 4:2:2 left pixel changes nothing that shows (the stripes are two columns wide).
  double cb = 0, cr = 0;
  ASSERT_TRUE(Figures(r.out, "4:2:2 left pixel", &cb, &cr));
  EXPECT_TRUE(std::isinf(cb) && std::isinf(cr)) << "the transparent noise was measured";
}

TEST(PictureSheets, TheWorstWindowIsWhereTheErrorShows) {
  const int32_t w = 200, h = 100;
  std::vector<Pixel> original(static_cast<size_t>(w) * h, Pixel{0, 0, 0});
  std::vector<Pixel> processed = original;
  std::vector<uint16_t> alpha(original.size(), 255);
  // A large error where nothing shows, a small one where the picture is half transparent.
  processed[static_cast<size_t>(10) * w + 20].chroma1 = 30000;
  alpha[static_cast<size_t>(10) * w + 20] = 0;
  processed[static_cast<size_t>(80) * w + 170].chroma2 = 300;
  alpha[static_cast<size_t>(80) * w + 170] = 128;
  int32_t x = -1, y = -1;
  LargestErrorWindow(original, processed, alpha, w, h, 80, 60, &x, &y);
  EXPECT_TRUE(x <= 170 && 170 < x + 80 && y <= 80 && 80 < y + 60) << x << "," << y;
  LargestErrorWindow(original, processed, {}, w, h, 80, 60, &x, &y);
  EXPECT_TRUE(x <= 20 && 20 < x + 80 && y <= 10 && 10 < y + 60) << "unweighed: " << x << "," << y;
}

TEST(PictureSheets, ATinyPictureIsScaledUpAndEveryCaptionFits) {
  Scratch dir;
  for (const auto& size : {std::pair{16, 8}, std::pair{3, 2}, std::pair{1, 1}, std::pair{600, 2}}) {
    SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
    ASSERT_TRUE(WriteRawPng(dir.File("tiny.png"), Title(size.first, size.second, 8, 3, 3)));
    const ToolRun r = RunTool({"--sheet", dir.File("sheet.png"), dir.File("tiny.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    Raw sheet;
    ASSERT_TRUE(ReadRawPng(dir.File("sheet.png"), &sheet));
    // Every caption line drawn in full: the widest, a conversion's name with both figures or
    // its Japanese label, at the margin of 8 pixels.
    int32_t widest = 0;
    for (const Conversion& mode : kConversions) {
      widest = std::max(widest, TextWidth(ConversionLabel(mode), 1));
      widest = std::max(widest,
                        TextWidth(std::string(mode.caption) + "   Cb 99.99 dB   Cr 99.99 dB", 1));
    }
    EXPECT_GE(sheet.width, widest + 16);
    EXPECT_GE(sheet.height, 7 * (2 * 18 + 4 + 60));
    if (size.first == 16) {
      // The picture itself, scaled up (to 256 x 128): a point well inside it, below the first
      // caption, is the picture's, not the sheet's dark background.
      const int32_t x = 8 + 200, y = 8 + 40 + 100;
      EXPECT_NE(sheet.At(x, y, 0) + sheet.At(x, y, 1) + sheet.At(x, y, 2), 3 * 24)
          << "the tiny picture was not scaled up";
    }
  }
}

TEST(PictureSheets, CropsGoWhereTheChromaErrorIsLargest) {
  const int32_t w = 200, h = 100;
  std::vector<Pixel> original(static_cast<size_t>(w) * h, Pixel{0, 0, 0});
  std::vector<Pixel> processed = original;
  processed[static_cast<size_t>(70) * w + 150].chroma1 = 900;  // the only change
  int32_t x = -1, y = -1;
  LargestErrorWindow(original, processed, {}, w, h, 80, 60, &x, &y);
  EXPECT_TRUE(x <= 150 && 150 < x + 80 && y <= 70 && 70 < y + 60) << x << "," << y;
}

}  // namespace
}  // namespace quillmote::preview
