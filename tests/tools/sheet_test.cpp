// Contact sheets: the built-in pattern's, a user's picture's and a stream frame's, their PSNR
// figures against a computation of their own (weighed by alpha where a picture has it), where
// their crops go, and what their captions and titles can hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "colour.h"
#include "conversions.h"
#include "expected_mode.h"
#include "metrics.h"
#include "picture.h"
#include "png_file.h"
#include "reference_model.h"
#include "sheet.h"
#include "text.h"
#include "tool_files.h"
#include "tool_run.h"

namespace quillmote::preview {

using colour::RgbPicture;
using colour::RgbToSamples;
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

TEST(PreviewSheet, WritesThePngAndTheChromaFigures) {
  Scratch dir;
  const ToolRun r = RunTool({"--sheet", dir.File("sheet.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string png = ReadFile(dir.File("sheet.png"));
  ASSERT_GT(png.size(), 1000u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_NE(r.out.find("contact sheet: " + dir.File("sheet.png")), std::string::npos) << r.out;
  for (const char* mode :
       {"4:2:2 left pixel", "4:2:2 average", "4:2:0 top-left, progressive",
        "4:2:0 top-left, interlaced", "4:2:0 average, progressive", "4:2:0 average, interlaced"}) {
    EXPECT_NE(r.out.find(mode), std::string::npos) << mode;
  }
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"sheet.png"});
}

// What a sheet's title can hold: any character of a file name has its own glyph (here ones no
// caption uses), not the replacement's; and a long path keeps its start and its file name.
TEST(SheetText, AnyCharacterIsDrawnAndLongNamesAreShortenedInTheMiddle) {
  auto drawn = [](const std::string& text) {
    media::Image image = media::MakeImage(40, media::kGlyphHeight, media::Rgb{0, 0, 0});
    media::DrawText(&image, 0, 0, text, media::Rgb{255, 255, 255}, 1);
    std::string bits;
    for (const media::Rgb& p : image.pixels)
      bits.push_back(p.r != 0 ? '1' : '0');
    return bits;
  };
  const std::string replacement = drawn("\xef\xbf\xbd");
  for (const char* text : {"猫", "é", "Ж", "한"})
    EXPECT_NE(drawn(text), replacement) << text;
  std::string path = "/srv/programmes/";
  for (int i = 0; i < 20; ++i)
    path += "番組";
  path += "/final-cut.y4m";
  const std::string shortened = system::ShortenedInTheMiddle(path, 64);
  EXPECT_EQ(shortened.rfind("/srv/programmes/", 0), 0u) << shortened;
  EXPECT_EQ(shortened.substr(shortened.size() - 14), "/final-cut.y4m") << shortened;
  EXPECT_NE(shortened.find("\xe2\x80\xa6"), std::string::npos) << shortened;
  size_t characters = 0;
  for (char c : shortened)
    characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  EXPECT_EQ(characters, 64u);
  EXPECT_EQ(system::ShortenedInTheMiddle("short.y4m", 64), "short.y4m");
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
  ASSERT_TRUE(WritePng(dir.File("title.png"), TitleCard(1920, 1080, 8, 3, 2)));
  const ToolRun r = RunTool({"--sheet", dir.File("sheet.png"), dir.File("title.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  PngPicture sheet;
  ASSERT_TRUE(ReadPng(dir.File("sheet.png"), &sheet));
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
  PngPicture in{16, 8, 8, 4, {}};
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
  ASSERT_TRUE(WritePng(dir.File("keyed.png"), in));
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
  media::LargestErrorWindow(original, processed, alpha, w, h, 80, 60, &x, &y);
  EXPECT_TRUE(x <= 170 && 170 < x + 80 && y <= 80 && 80 < y + 60) << x << "," << y;
  media::LargestErrorWindow(original, processed, {}, w, h, 80, 60, &x, &y);
  EXPECT_TRUE(x <= 20 && 20 < x + 80 && y <= 10 && 10 < y + 60) << "unweighed: " << x << "," << y;
}

TEST(PictureSheets, ATinyPictureIsScaledUpAndEveryCaptionFits) {
  Scratch dir;
  for (const auto& size : {std::pair{16, 8}, std::pair{3, 2}, std::pair{1, 1}, std::pair{600, 2}}) {
    SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
    ASSERT_TRUE(WritePng(dir.File("tiny.png"), TitleCard(size.first, size.second, 8, 3, 3)));
    const ToolRun r = RunTool({"--sheet", dir.File("sheet.png"), dir.File("tiny.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    PngPicture sheet;
    ASSERT_TRUE(ReadPng(dir.File("sheet.png"), &sheet));
    // Every caption line drawn in full: the widest, a conversion's name with both figures or
    // its Japanese label, at the margin of 8 pixels.
    int32_t widest = 0;
    for (const Conversion& mode : kConversions) {
      widest = std::max(widest, media::TextWidth(ConversionLabel(mode), 1));
      widest = std::max(
          widest, media::TextWidth(std::string(mode.caption) + "   Cb 99.99 dB   Cr 99.99 dB", 1));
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
  media::LargestErrorWindow(original, processed, {}, w, h, 80, 60, &x, &y);
  EXPECT_TRUE(x <= 150 && 150 < x + 80 && y <= 70 && 70 < y + 60) << x << "," << y;
}

}  // namespace
}  // namespace quillmote::preview
