// quillmote-preview on the user's own pictures: the colour pipeline against published values,
// PNG stills through every conversion against the reference model, alpha and depth carried
// through, chunks carried or dropped, and bad PNGs refused. Test pictures are written with libpng
// directly (png_file.h), not with the tool's writer.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "colour.h"
#include "expected_mode.h"
#include "png_file.h"
#include "preview.h"
#include "reference_model.h"
#include "tool_files.h"
#include "tool_run.h"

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
using test::PngPicture;
using test::ReadFile;
using test::ReadPng;
using test::RunTool;
using test::TitleCard;
using test::ToolRun;
using test::WriteFile;
using test::WritePng;

// A picture of 8-bit palette entries, row by row, of `colours`, the first of them with `alphas`.
PngPicture PalettePicture(int32_t w, int32_t h, std::vector<uint16_t> entries,
                          std::vector<png_color> colours, std::vector<png_byte> alphas = {}) {
  PngPicture p;
  p.width = w;
  p.height = h;
  p.channels = 1;
  p.values = std::move(entries);
  p.palette = std::move(colours);
  p.paletteAlpha = std::move(alphas);
  return p;
}

// The same picture, to be written interlaced (Adam7).
PngPicture Interlaced(PngPicture picture) {
  picture.interlaced = true;
  return picture;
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
        const PngPicture in = TitleCard(37, 11, depth, 3, 5);
        ASSERT_TRUE(WritePng(dir.File("in.png"), in));
        const ToolRun r = RunTool(
            {"--matrix", matrix, "--range", range, dir.File("in.png"), dir.File("out.png")});
        ASSERT_EQ(r.status, 0) << r.err;
        PngPicture out;
        ASSERT_TRUE(ReadPng(dir.File("out.png"), &out));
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
      const PngPicture in = TitleCard(size[0], size[1], depth, 4, 9);
      ASSERT_TRUE(WritePng(dir.File("in.png"), in));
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
        PngPicture out;
        ASSERT_TRUE(ReadPng(dir.File("out.png"), &out));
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
  const PngPicture grey = TitleCard(9, 7, 8, 1, 3);
  ASSERT_TRUE(WritePng(dir.File("grey.png"), grey));
  ToolRun r = RunTool({dir.File("grey.png"), dir.File("out.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  PngPicture out;
  ASSERT_TRUE(ReadPng(dir.File("out.png"), &out));
  ASSERT_EQ(out.channels, 3);
  for (int32_t y = 0; y < grey.height; ++y) {
    for (int32_t x = 0; x < grey.width; ++x) {
      for (int32_t c = 0; c < 3; ++c)
        ASSERT_EQ(out.At(x, y, c), grey.At(x, y, 0));
    }
  }
  const PngPicture title = TitleCard(23, 17, 16, 3, 4);
  ASSERT_TRUE(WritePng(dir.File("adam7.png"), Interlaced(title)));
  r = RunTool({dir.File("adam7.png"), dir.File("out.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(ReadPng(dir.File("out.png"), &out));
  ASSERT_EQ(out.values.size(), title.values.size());
  for (size_t i = 0; i < out.values.size(); ++i)
    ASSERT_LE(std::abs(int{out.values[i]} - int{title.values[i]}), 2) << i;

  // A palette picture, written with libpng's palette type.
  ASSERT_TRUE(WritePng(
      dir.File("palette.png"),
      PalettePicture(4, 2, {0, 1, 2, 0, 2, 2, 1, 1}, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}})));
  r = RunTool({dir.File("palette.png"), dir.File("out.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(ReadPng(dir.File("out.png"), &out));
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
  ASSERT_TRUE(WritePng(dir.File("keyed.png"),
                       PalettePicture(5, 2, {&rows[0][0], &rows[0][0] + 10}, {colours, colours + 4},
                                      {alphas, alphas + 3})));
  const ToolRun r = RunTool({dir.File("keyed.png"), dir.File("out.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  PngPicture out;
  ASSERT_TRUE(ReadPng(dir.File("out.png"), &out));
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
  const PngPicture title = TitleCard(37, 150, 8, 3, 5);
  ASSERT_TRUE(WritePng(dir.File("plain.png"), title));
  ASSERT_TRUE(WritePng(dir.File("adam7.png"), Interlaced(title)));
  PngPicture plain, adam7;
  for (const char* name : {"plain", "adam7"}) {
    const ToolRun r = RunTool({"--option", "420-average", dir.File(std::string(name) + ".png"),
                               dir.File(std::string(name) + "-out.png")});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  ASSERT_TRUE(ReadPng(dir.File("plain-out.png"), &plain));
  ASSERT_TRUE(ReadPng(dir.File("adam7-out.png"), &adam7));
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
  // Entries, or 4-bit grey codes, 0, 1, 1, 0 in both rows.
  const std::vector<uint16_t> codes = {0, 1, 1, 0, 0, 1, 1, 0};
  PngPicture grey;
  grey.width = 4;
  grey.height = 2;
  grey.depth = 4;
  grey.channels = 1;
  grey.values = codes;
  grey.hasSignificantBits = true;
  grey.significantBits.gray = 3;
  ASSERT_TRUE(WritePng(dir.File("grey4.png"), grey));
  PngPicture palette = PalettePicture(4, 2, codes, {{200, 10, 10}, {10, 10, 200}}, {100});
  palette.hasSignificantBits = true;
  palette.significantBits.red = 5;
  palette.significantBits.green = 6;
  palette.significantBits.blue = 7;
  ASSERT_TRUE(WritePng(dir.File("palette.png"), palette));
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
  ASSERT_TRUE(WritePng(dir.File("good.png"), TitleCard(30, 20, 8, 3, 1)));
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
}  // namespace
}  // namespace quillmote::preview
