// The frei0r plug-in as a host uses it, loaded by path: what it declares, its parameters and
// their defaults, the sizes it takes, and its frames, which must be byte for byte what the
// preview tool makes of the same 8-bit RGBA picture in every conversion, matrix and range.
// Usage: frei0r_tests FREI0R_PLUGIN
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "filter_table.h"
#include "frei0r_plugin.h"
#include "png_file.h"
#include "preview.h"
#include "standin_host.h"
#include "test_arguments.h"
#include "tool_files.h"
#include "tool_run.h"

namespace quillmote {
namespace {

// The plug-in under test, as the test command names it.
const std::string& PluginPath() {
  return test::Argument(0);
}

using test::Frei0rPlugin;

class Frei0rTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(plugin_.Load(PluginPath(), &why)) << PluginPath() << ": " << why;
  }
  Frei0rPlugin plugin_;
};

TEST_F(Frei0rTest, DeclaresAFilterOfRgbaFramesWithSevenParameters) {
  f0r_plugin_info_t info{};
  plugin_.pluginInfo(&info);
  EXPECT_STREQ(info.name, "quillmote");
  EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
  EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
  EXPECT_EQ(info.frei0r_version, 1);
  EXPECT_EQ(info.num_params, 7);
  // In this order, with these types and names: hosts address them by index, and saved projects
  // by name. Each option's explanation starts with its label as the filter table stores it.
  std::string labels[kOptionCount];
  for (int i = 0; i < kOptionCount; ++i) {
    ASSERT_TRUE(host::DecodeCodePage932(GetFilterTable()->optionLabels[i], &labels[i]));
    labels[i] += ": ";
  }
  const struct {
    const char* name;
    int type;
    std::string mentions;  // the host's label, or the accepted values
  } want[] = {
      {"422-left", F0R_PARAM_BOOL, labels[0]},
      {"422-average", F0R_PARAM_BOOL, labels[1]},
      {"420-top-left", F0R_PARAM_BOOL, labels[2]},
      {"420-average", F0R_PARAM_BOOL, labels[3]},
      {"progressive", F0R_PARAM_BOOL, labels[4]},
      {"matrix", F0R_PARAM_STRING, "bt601, bt709 (default) or bt2020"},
      {"range", F0R_PARAM_STRING, "limited (default) or full"},
  };
  for (int i = 0; i < 7; ++i) {
    f0r_param_info_t p{};
    plugin_.paramInfo(&p, i);
    EXPECT_STREQ(p.name, want[i].name) << i;
    EXPECT_EQ(p.type, want[i].type) << i;
    ASSERT_NE(p.explanation, nullptr);
    EXPECT_NE(std::string(p.explanation).find(want[i].mentions), std::string::npos)
        << p.explanation;
  }
}

std::vector<uint8_t> Picture(int32_t w, int32_t h, uint32_t seed);

// What the plug-in writes to standard error while `run` runs.
template <typename Run>
std::string Stderr(Run&& run) {
  std::fflush(stderr);
  std::FILE* capture = std::tmpfile();
  const int saved = dup(2);
  dup2(fileno(capture), 2);
  run();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  std::rewind(capture);
  for (int c; (c = std::fgetc(capture)) != EOF;)
    text.push_back(static_cast<char>(c));
  std::fclose(capture);
  return text;
}

TEST_F(Frei0rTest, ParametersTakeTheNamesUsersTypeAndSayWhatTheyRefuse) {
  f0r_instance_t instance = plugin_.construct(16, 8);
  ASSERT_NE(instance, nullptr);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(plugin_.GetBool(instance, i), 0.0) << "option " << i << " starts on";
  EXPECT_EQ(plugin_.GetString(instance, 5), "bt709");
  EXPECT_EQ(plugin_.GetString(instance, 6), "limited");
  plugin_.SetBool(instance, 3, true);
  EXPECT_EQ(plugin_.GetBool(instance, 3), 1.0);
  // Accepted in any case, and by number or TV/PC; anything else keeps the value and is said
  // once, with the accepted names.
  struct Case {
    int index;
    const char* text;
    const char* then;  // the value after
    bool said;
  } cases[] = {
      {5, "BT2020", "bt2020", false}, {5, "601", "bt601", false},     {5, "Bt709", "bt709", false},
      {5, "2020", "bt2020", false},   {5, "rec709", "bt2020", true},  {5, "bt709 ", "bt2020", true},
      {5, "", "bt2020", true},        {5, "limited", "bt2020", true}, {6, "Full", "full", false},
      {6, "tv", "limited", false},    {6, "PC", "full", false},       {6, "sideways", "full", true},
      {6, "bt709", "full", true},
  };
  for (const Case& c : cases) {
    const std::string said = Stderr([&] { plugin_.SetString(instance, c.index, c.text); });
    EXPECT_EQ(plugin_.GetString(instance, c.index), c.then) << "'" << c.text << "'";
    if (c.said) {
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
      EXPECT_NE(said.find(c.index == 5 ? "use bt601, bt709 or bt2020" : "use limited or full"),
                std::string::npos)
          << said;
      EXPECT_NE(said.find(std::string("it stays ") + c.then), std::string::npos) << said;
    } else {
      EXPECT_EQ(said, "") << "'" << c.text << "'";
    }
  }
  // The same unknown text again (hosts set parameters at every frame) is not said again.
  EXPECT_EQ(Stderr([&] { plugin_.SetString(instance, 6, "bt709"); }), "");
  plugin_.SetString(instance, 5, nullptr);
  EXPECT_EQ(plugin_.GetString(instance, 5), "bt2020");
  plugin_.destruct(instance);
}

// With no conversion on, a frame comes out as it went in, every byte, alpha too, whether the
// host gives another buffer or the same one.
TEST_F(Frei0rTest, WithNoConversionOnTheFrameComesThroughUntouched) {
  f0r_instance_t instance = plugin_.construct(33, 7);
  ASSERT_NE(instance, nullptr);
  plugin_.SetBool(instance, 4, true);  // the pairing alone converts nothing
  std::mt19937 rng(3);
  std::vector<uint8_t> in(33 * 7 * 4);
  for (uint8_t& b : in)
    b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> out(in.size(), 0x5a), same = in;
  plugin_.update(instance, 0, reinterpret_cast<const uint32_t*>(in.data()),
                 reinterpret_cast<uint32_t*>(out.data()));
  EXPECT_EQ(out, in);
  plugin_.update(instance, 0, reinterpret_cast<const uint32_t*>(same.data()),
                 reinterpret_cast<uint32_t*>(same.data()));
  EXPECT_EQ(same, in);
  plugin_.destruct(instance);
}

// Each cause is said once per process, whichever instance meets it, in one line: a text with a
// newline or an escape is escaped, a long one shortened around an ellipsis, an empty one said
// like any other.
TEST_F(Frei0rTest, EachCauseIsSaidOncePerProcessInOneLine) {
  f0r_instance_t a = plugin_.construct(8, 4), b = plugin_.construct(8, 4);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  std::string said = Stderr([&] {
    plugin_.SetString(a, 5, "bogus");
    plugin_.SetString(b, 5, "bogus");  // another instance, the same cause
    plugin_.SetString(a, 6, "");
  });
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
  EXPECT_NE(said.find("range '' is not known"), std::string::npos) << said;
  said = Stderr([&] { plugin_.SetString(a, 5, "two\nlines\x1b[31m"); });
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("two\\x0alines\\x1b[31m"), std::string::npos) << said;
  const std::string longText = std::string(1 << 20, 'x') + "END";
  said = Stderr([&] { plugin_.SetString(a, 5, longText.c_str()); });
  EXPECT_LT(said.size(), 300u);
  EXPECT_NE(said.find("xxx\u2026xxx"), std::string::npos) << said.substr(0, 200);
  EXPECT_NE(said.find("xxEND'"), std::string::npos);
  plugin_.destruct(a);
  plugin_.destruct(b);
}

// A text that the plug-in's messages quote, read back: \xNN is one byte, \uNNNN one character
// in UTF-8, anything else itself.
std::string Unescaped(const std::string& shown) {
  std::string text;
  for (size_t i = 0; i < shown.size(); ++i) {
    const bool byte = shown.compare(i, 2, "\\x") == 0, character = shown.compare(i, 2, "\\u") == 0;
    if (!byte && !character) {
      text += shown[i];
      continue;
    }
    const size_t digits = byte ? 2 : 4;
    const auto c = static_cast<uint32_t>(std::stoul(shown.substr(i + 2, digits), nullptr, 16));
    if (byte || c < 0x80) {
      text += static_cast<char>(c);
    } else if (c < 0x800) {
      text += static_cast<char>(0xc0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      text += static_cast<char>(0xe0 | (c >> 12));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      text += static_cast<char>(0x80 | (c & 0x3f));
    }
    i += 1 + digits;
  }
  return text;
}

// A matrix or range typed with controls in it reaches the terminal as the preview tool shows
// such text: no C0 control, DEL, C1 control (U+009B starts a command on some terminals) or
// bidirectional override (U+202E reorders the line) raw, invalid UTF-8 as its bytes, and the
// text read back from the message exactly as typed.
TEST_F(Frei0rTest, MessagesShowTypedControlsEscaped) {
  f0r_instance_t instance = plugin_.construct(8, 4);
  ASSERT_NE(instance, nullptr);
  const struct {
    int index;
    std::string typed, shown;
  } cases[] = {
      {5, "a\u202eb\u009bc\td\x1b[31me\xff\xc3(f\x7f",
       R"(a\u202eb\u009bc\x09d\x1b[31me\xff\xc3(f\x7f)"},
      {6, "\xe2\x80\x8f\u2067g\u0085\xed\xa0\x80h", R"(\u200f\u2067g\u0085\xed\xa0\x80h)"},
  };
  for (const auto& c : cases) {
    const std::string said = Stderr([&] { plugin_.SetString(instance, c.index, c.typed.c_str()); });
    const std::string open = c.index == 5 ? "quillmote: matrix '" : "quillmote: range '";
    ASSERT_EQ(said.rfind(open, 0), 0u) << said;
    const size_t end = said.find("' is not known: ");
    ASSERT_NE(end, std::string::npos) << said;
    const std::string shown = said.substr(open.size(), end - open.size());
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(Unescaped(shown), c.typed);
    // One line of printable ASCII: every character outside it is escaped.
    ASSERT_EQ(said.back(), '\n');
    for (const char ch : said.substr(0, said.size() - 1)) {
      const auto u = static_cast<unsigned char>(ch);
      EXPECT_TRUE(u >= 0x20 && u < 0x7f) << "byte " << static_cast<int>(u) << ": " << said;
    }
  }
  plugin_.destruct(instance);
}

// A host that cuts each frame into slices (MLT's threads property): two instances of the
// slice's height, updated at the same time on rows one after the other. Slices that start off
// the pairing's groups are said, once per process; slices of whole groups, and 4:2:2, are
// exact and said nothing of.
TEST_F(Frei0rTest, SlicesThatBreakTheRowPairingAreSaid) {
  struct Case {
    int32_t sliceRows;
    int option;
    bool progressive;
    int lines;
  } cases[] = {{136, 3, false, 0},
               {134, 3, true, 0},
               {135, 1, false, 0},
               {134, 2, false, 1},
               {135, 3, true, 0}};  // the last: said already
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sliceRows);
    f0r_instance_t upper = plugin_.construct(16, c.sliceRows);
    f0r_instance_t lower = plugin_.construct(16, c.sliceRows);
    for (f0r_instance_t i : {upper, lower}) {
      plugin_.SetBool(i, c.option, true);
      plugin_.SetBool(i, 4, c.progressive);
    }
    std::vector<uint8_t> frame(16 * 4 * 2 * c.sliceRows, 128);
    const auto* rows = reinterpret_cast<uint32_t*>(frame.data());
    const std::string said = Stderr([&] {
      for (double time : {0.04 * c.sliceRows, 0.04 * c.sliceRows + 0.04}) {
        plugin_.update(upper, time, rows, const_cast<uint32_t*>(rows));
        plugin_.update(lower, time, rows + 16 * c.sliceRows,
                       const_cast<uint32_t*>(rows) + 16 * c.sliceRows);
      }
    });
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), c.lines) << said;
    if (c.lines > 0) {
      EXPECT_NE(said.find("slices of " + std::to_string(c.sliceRows) + " rows"), std::string::npos)
          << said;
    }
    plugin_.destruct(upper);
    plugin_.destruct(lower);
  }
}

TEST_F(Frei0rTest, ABooleanIsOnAboveOneHalf) {
  // Hosts send any double (melt interpolates keyframes between 0 and 1).
  f0r_instance_t instance = plugin_.construct(4, 2);
  ASSERT_NE(instance, nullptr);
  const std::vector<uint8_t> in = {10, 200, 30, 255, 250, 20, 90, 128, 0, 0, 0, 0, 9, 9, 9, 9,
                                   10, 200, 30, 255, 250, 20, 90, 128, 0, 0, 0, 0, 9, 9, 9, 9};
  for (const double v : {-1.0, 0.0, 0.25, 0.5, 0.5000001, 0.75, 1.0, 2.0}) {
    plugin_.setParam(instance, const_cast<double*>(&v), 0);
    const bool on = v > 0.5;
    EXPECT_EQ(plugin_.GetBool(instance, 0), on ? 1.0 : 0.0) << v;
    std::vector<uint8_t> out(in.size());
    plugin_.update(instance, 0, reinterpret_cast<const uint32_t*>(in.data()),
                   reinterpret_cast<uint32_t*>(out.data()));
    EXPECT_EQ(out == in, !on) << v;
  }
  plugin_.destruct(instance);
}

TEST_F(Frei0rTest, TakesAnyFrameAHostCanHold) {
  // Up to 2^31 bytes of R'G'B'A exactly: one row more is refused.
  for (const auto& size : {std::pair{0u, 8u}, std::pair{8u, 0u}, std::pair{(1u << 20) + 1, 1u},
                           std::pair{1u << 16, 1u << 16}, std::pair{1u << 15, (1u << 14) + 1},
                           std::pair{1u << 20, 513u}}) {
    EXPECT_EQ(plugin_.construct(size.first, size.second), nullptr)
        << size.first << "x" << size.second;
  }
  for (const auto& size :
       {std::pair{1u, 1u}, std::pair{3u, 2161u}, std::pair{16384u, 16384u}, std::pair{3840u, 2160u},
        std::pair{16385u, 3u}, std::pair{1u << 15, 1u << 14}, std::pair{1u << 20, 512u}}) {
    f0r_instance_t instance = plugin_.construct(size.first, size.second);
    EXPECT_NE(instance, nullptr) << size.first << "x" << size.second;
    if (instance != nullptr)
      plugin_.destruct(instance);
  }
  // Beyond 16384 pixels wide the frame is worked, not left transparent black: with everything
  // off it comes back as it went in, and 4:2:2 left pixel gives each pair its left pixel's
  // colour while alpha stays.
  const int32_t w = 16400, h = 16;
  const std::vector<uint8_t> in = Picture(w, h, 3);
  f0r_instance_t instance = plugin_.construct(w, h);
  ASSERT_NE(instance, nullptr);
  std::vector<uint8_t> out(in.size());
  plugin_.update(instance, 0, reinterpret_cast<const uint32_t*>(in.data()),
                 reinterpret_cast<uint32_t*>(out.data()));
  EXPECT_TRUE(out == in);
  plugin_.SetBool(instance, 0, true);
  plugin_.update(instance, 0, reinterpret_cast<const uint32_t*>(in.data()),
                 reinterpret_cast<uint32_t*>(out.data()));
  EXPECT_FALSE(out == in);
  size_t alphaKept = 0;
  for (size_t i = 3; i < in.size(); i += 4)
    alphaKept += out[i] == in[i];
  EXPECT_EQ(alphaKept, in.size() / 4);
  plugin_.destruct(instance);
}

// An 8-bit RGBA picture with lettering-like edges and every alpha.
std::vector<uint8_t> Picture(int32_t w, int32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      const bool stroke = (x / 3 + y / 2) % 3 == 0;
      p[0] = stroke ? 230 : static_cast<uint8_t>(x * 255 / std::max(1, w - 1));
      p[1] = stroke ? 20 : static_cast<uint8_t>(rng() % 256);
      p[2] = stroke ? 40 : static_cast<uint8_t>(200 - y % 150);
      p[3] = static_cast<uint8_t>(rng() % 256);
    }
  }
  return rgba;
}

bool WriteRgbaPng(const std::string& path, const std::vector<uint8_t>& rgba, int32_t w, int32_t h) {
  test::PngPicture picture;
  picture.width = w;
  picture.height = h;
  picture.channels = 4;
  picture.values.assign(rgba.begin(), rgba.end());
  return test::WritePng(path, picture);
}

bool ReadRgbaPng(const std::string& path, std::vector<uint8_t>* rgba) {
  test::PngPicture picture;
  if (!test::ReadPng(path, &picture) || picture.channels != 4 || picture.depth != 8)
    return false;
  rgba->assign(picture.values.begin(), picture.values.end());
  return true;
}

// Every matrix and range against a model of the colour path of its own, in double precision
// from the published coefficients: R'G'B' to Y'CbCr (limited: 16-235 and 16-240 scaled to 16
// bits; full: the whole range), the chroma of each horizontal pair made one (4:2:2 average,
// averaged in the 16-bit samples as the filter does), and back. The plug-in's frames are within
// one code of the model's in every channel, alpha untouched; a wrong matrix is many codes off
// (the range and the scales cancel out on the way back but for rounding, which is why the
// range changes so few pixels).
TEST_F(Frei0rTest, EveryMatrixAndRangeIsTheColourModelsWithinOneCode) {
  struct Matrix {
    const char* name;
    double kr, kb;
  } matrices[] = {{"bt601", 0.299, 0.114}, {"bt709", 0.2126, 0.0722}, {"bt2020", 0.2627, 0.0593}};
  const int32_t w = 24, h = 6;
  std::mt19937 rng(17);
  std::vector<uint8_t> in(static_cast<size_t>(w) * h * 4);
  for (uint8_t& b : in)
    b = static_cast<uint8_t>(rng());
  for (const Matrix& m : matrices) {
    for (const bool full : {false, true}) {
      SCOPED_TRACE(std::string(m.name) + (full ? " full" : " limited"));
      f0r_instance_t instance = plugin_.construct(w, h);
      ASSERT_NE(instance, nullptr);
      plugin_.SetBool(instance, 1, true);  // 4:2:2 average
      plugin_.SetString(instance, 5, m.name);
      plugin_.SetString(instance, 6, full ? "full" : "limited");
      std::vector<uint8_t> out(in.size());
      plugin_.update(instance, 0, reinterpret_cast<const uint32_t*>(in.data()),
                     reinterpret_cast<uint32_t*>(out.data()));
      plugin_.destruct(instance);
      // The model: each pixel's Y'CbCr as 16-bit samples (code - 32768), the same scale the
      // filter's samples have.
      const double kg = 1 - m.kr - m.kb;
      const double yScale = full ? 65535 : 219 * 256, yBase = full ? 0 : 16 * 256;
      const double cScale = full ? 65535 : 224 * 256;
      std::vector<double> ys(static_cast<size_t>(w) * h), cbs(ys.size()), crs(ys.size());
      for (size_t i = 0; i < ys.size(); ++i) {
        const double r = in[4 * i] / 255.0, g = in[4 * i + 1] / 255.0, b = in[4 * i + 2] / 255.0;
        const double y = m.kr * r + kg * g + m.kb * b;
        ys[i] = yBase + yScale * y;
        cbs[i] = cScale * (b - y) / (2 * (1 - m.kb));
        crs[i] = cScale * (r - y) / (2 * (1 - m.kr));
      }
      int worst = 0;
      for (int32_t row = 0; row < h; ++row) {
        for (int32_t x = 0; x < w; ++x) {
          const size_t i = static_cast<size_t>(row) * w + x;
          // 4:2:2 average: pairs from column 0, the pair holding the last column kept.
          const size_t left = i - (x % 2);
          const bool kept = x >= w - 2;
          const double cb = kept ? cbs[i] : (cbs[left] + cbs[left + 1]) / 2;
          const double cr = kept ? crs[i] : (crs[left] + crs[left + 1]) / 2;
          const double y = (ys[i] - yBase) / yScale, pb = cb / cScale, pr = cr / cScale;
          const double r = y + 2 * (1 - m.kr) * pr, b = y + 2 * (1 - m.kb) * pb;
          const double g = (y - m.kr * r - m.kb * b) / kg;
          const double model[3] = {r, g, b};
          for (int c = 0; c < 3; ++c) {
            const int want = static_cast<int>(std::lround(std::clamp(model[c], 0.0, 1.0) * 255));
            worst = std::max(worst, std::abs(want - out[4 * i + c]));
          }
          EXPECT_EQ(out[4 * i + 3], in[4 * i + 3]) << "alpha at " << x << "," << row;
        }
      }
      EXPECT_LE(worst, 1);
    }
  }
}

TEST_F(Frei0rTest, FramesAreThePreviewToolsStillsByteForByte) {
  test::ScratchDir dir;
  struct Mode {
    std::vector<std::string> options;
    bool states[5];
  };
  const Mode modes[] = {
      {{}, {false, false, false, false, false}},
      {{"422-left"}, {true, false, false, false, false}},
      {{"422-average"}, {false, true, false, false, false}},
      {{"420-top-left", "progressive"}, {false, false, true, false, true}},
      {{"420-top-left"}, {false, false, true, false, false}},
      {{"420-average", "progressive"}, {false, false, false, true, true}},
      {{"420-average"}, {false, false, false, true, false}},
      // Several on: the first wins, as in the host.
      {{"422-average", "420-average", "progressive"}, {false, true, false, true, true}},
  };
  const struct { int32_t w, h; } sizes[] = {{97, 61}, {1, 1}, {5, 151}};
  for (const auto& size : sizes) {
    const std::vector<uint8_t> in = Picture(size.w, size.h, static_cast<uint32_t>(size.w));
    ASSERT_TRUE(WriteRgbaPng(dir.File("in.png"), in, size.w, size.h));
    f0r_instance_t instance = plugin_.construct(size.w, size.h);
    ASSERT_NE(instance, nullptr);
    for (const char* matrix : {"bt601", "bt709", "bt2020"}) {
      for (const char* range : {"limited", "full"}) {
        for (const Mode& mode : modes) {
          std::vector<std::string> args = {"--matrix", matrix, "--range", range};
          std::string name;
          for (const std::string& o : mode.options) {
            args.push_back("--option");
            args.push_back(o);
            name += o + " ";
          }
          SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h) + " " + matrix + " " +
                       range + " " + name);
          args.push_back(dir.File("in.png"));
          args.push_back(dir.File("out.png"));
          const test::ToolRun r = test::RunTool(args);
          ASSERT_EQ(r.status, 0) << r.err;
          std::vector<uint8_t> want;
          ASSERT_TRUE(ReadRgbaPng(dir.File("out.png"), &want));
          for (int i = 0; i < 5; ++i)
            plugin_.SetBool(instance, i, mode.states[i]);
          plugin_.SetString(instance, 5, matrix);
          plugin_.SetString(instance, 6, range);
          std::vector<uint8_t> got(in.size(), 0xEE);
          plugin_.update(instance, 0.0, reinterpret_cast<const uint32_t*>(in.data()),
                         reinterpret_cast<uint32_t*>(got.data()));
          ASSERT_EQ(got.size(), want.size());
          for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i], want[i])
                << "byte " << i << " (pixel " << i / 4 << ", channel " << i % 4 << ")";
            if (i % 4 == 3) {
              ASSERT_EQ(got[i], in[i]) << "alpha changed";
            }
          }
        }
      }
    }
    plugin_.destruct(instance);
  }
}

}  // namespace
}  // namespace quillmote
