// quillmote-preview --report: the figures of frames.csv against the reference model and a PSNR
// and worst-window search of the test's own, the worst frames chosen right on a stream whose
// damaged frames are known, the conversions narrowed by --option, report.svg read as XML and
// rendered, and bad input and bad folders refused with one line and nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "expected_mode.h"
#include "preview.h"
#include "reference_model.h"
#include "tool_files.h"
#include "tool_run.h"
#include "y4m_stream.h"

namespace quillmote {
namespace {

using test::DamagedStream;
using test::ReadFile;
using test::RunTool;
using test::ScratchDir;
using test::ToolRun;
using test::WriteFile;

// A 16-bit 4:4:4 stream, each frame's samples given as the filter sees them (code - 32768).
std::string Stream16(int32_t w, int32_t h, const std::vector<std::vector<Pixel>>& frames) {
  // The header tail gives 25 frames a second and progressive scan. The last argument is the depth,
  // 16 bits, at which a code has no lower bits to lose.
  return test::Y4mStream(w, h, frames, " F25:1 Ip", 16);
}

// One line of frames.csv without its last two columns. The PSNR figures stay text, so they are
// compared digit for digit and "inf" needs no case of its own.
struct Row {
  int64_t frame;
  std::string conversion, pairing;
  std::string cb, cr;
  int32_t x, y, w, h;
};

// Splits on plain commas with no quoting. A number column that is empty or not a number makes
// stoll or stoi throw, which ends the test as a failure.
std::vector<Row> ReadCsv(const std::string& text, std::string* header) {
  std::vector<Row> rows;
  std::istringstream in(text);
  std::getline(in, *header);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Row r;
    // The file has eleven columns. The two after worst_height, timecode and psnr_y, are left
    // unread on the line.
    std::string f[9];
    for (std::string& v : f)
      std::getline(fields, v, ',');
    r.frame = std::stoll(f[0]);
    r.conversion = f[1];
    r.pairing = f[2];
    r.cb = f[3];
    r.cr = f[4];
    r.x = std::stoi(f[5]);
    r.y = std::stoi(f[6]);
    r.w = std::stoi(f[7]);
    r.h = std::stoi(f[8]);
    rows.push_back(r);
  }
  return rows;
}

// The conversions, as a table of their own: short name, pairing, option states.
struct Conversion {
  const char* name;
  const char* pairing;
  // In the order 422-left, 422-average, 420-top-left, 420-average, progressive. The last is 1 only
  // in the rows paired as progressive, so the interlaced rows differ from them in that one state.
  int32_t states[5];
};
// The order matters: the tests match entry c with row f * 6 + c of the report, so a conversion
// added or moved here must stand at the same place in frames.csv.
constexpr Conversion kConversions[] = {
    {"422-left", "none", {1, 0, 0, 0, 0}},
    {"422-average", "none", {0, 1, 0, 0, 0}},
    {"420-top-left", "progressive", {0, 0, 1, 0, 1}},
    {"420-top-left", "interlaced", {0, 0, 1, 0, 0}},
    {"420-average", "progressive", {0, 0, 0, 1, 1}},
    {"420-average", "interlaced", {0, 0, 0, 1, 0}},
};

// Gives the text the report should hold, to four decimals with a peak of 65535. If every sample is
// off by 1, sum equals the sample count and the result is 10 * log10(65535 * 65535), "96.3295".
std::string Psnr(const std::vector<Pixel>& a, const std::vector<Pixel>& b, int plane) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = plane == 1 ? a[i].chroma1 - b[i].chroma1 : a[i].chroma2 - b[i].chroma2;
    sum += d * d;
  }
  // Equal planes would divide by zero below; the report is expected to spell that case "inf".
  if (sum == 0)
    return "inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", 10 * std::log10(65535.0 * 65535.0 * a.size() / sum));
  return text;
}

// Every window position, by brute force: the first with the largest squared chroma error.
void WorstWindow(const std::vector<Pixel>& a, const std::vector<Pixel>& b, int32_t w, int32_t h,
                 int32_t* bestX, int32_t* bestY) {
  // The window is 80 by 60, cut to the frame where the frame is smaller, so at least one position
  // is tried for any frame that isn't empty.
  const int32_t ww = std::min(80, w), wh = std::min(60, h);
  // Below any possible sum, so the first position is taken even when the frame has no error at all
  // and both outputs are set.
  double best = -1;
  for (int32_t y = 0; y + wh <= h; ++y) {
    for (int32_t x = 0; x + ww <= w; ++x) {
      double s = 0;
      for (int32_t yy = y; yy < y + wh; ++yy) {
        for (int32_t xx = x; xx < x + ww; ++xx) {
          const size_t i = static_cast<size_t>(yy) * w + xx;
          const double d1 = a[i].chroma1 - b[i].chroma1, d2 = a[i].chroma2 - b[i].chroma2;
          // Whole numbers throughout: with 16-bit samples the largest sum is about 4.1e13, far
          // below 2^53, so the double is exact and ties are true ties.
          s += d1 * d1 + d2 * d2;
        }
      }
      // Strictly greater, so a tie keeps the earlier position: the smallest y, and within it the
      // smallest x.
      if (s > best) {
        best = s;
        *bestX = x;
        *bestY = y;
      }
    }
  }
}

TEST(Report, EveryFiguresIsTheModelsAndTheWorstWindowIsFound) {
  ScratchDir dir;
  // Larger than the window both ways, which leaves 22 by 8 positions to choose from. Both sizes
  // are odd, so pairing columns or rows leaves one over at the edge.
  const int32_t w = 101, h = 67;
  // A fixed seed gives the same frames on every run, so a failure can be repeated.
  std::mt19937 rng(11);
  std::vector<std::vector<Pixel>> frames(3, std::vector<Pixel>(static_cast<size_t>(w) * h));
  // The busy patch is 17 columns wide, centred on column 20, 50 and 80 in turn, and covers rows 21
  // to 49. The worst window therefore has a reason to move from frame to frame.
  for (size_t f = 0; f < frames.size(); ++f) {
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        // Mostly smooth chroma with a busy patch in a different place in each frame.
        const bool busy = std::abs(x - 20 - 30 * static_cast<int32_t>(f)) < 9 && y > 20 && y < 50;
        Pixel& p = frames[f][static_cast<size_t>(y) * w + x];
        // rng() is unsigned, so the subtraction wraps below zero; narrowing to 16 bits brings back
        // the intended -30000 to 29999. The two chroma lines mix signed and unsigned in the same
        // way and rely on the same narrowing.
        p.luma = static_cast<int16_t>(rng() % 60000 - 30000);
        p.chroma1 = static_cast<int16_t>(busy ? rng() % 60000 - 30000 : x * 100 - 5000);
        p.chroma2 = static_cast<int16_t>(busy ? rng() % 60000 - 30000 : y * 150 - 5000);
      }
    }
  }
  WriteFile(dir.File("clip.y4m"), Stream16(w, h, frames));
  const ToolRun r =
      RunTool({"--report", dir.File("report"), "--threads", "3", dir.File("clip.y4m")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string header;
  const std::vector<Row> rows = ReadCsv(ReadFile(dir.File("report/frames.csv")), &header);
  EXPECT_EQ(header,
            "frame,conversion,pairing,psnr_cb,psnr_cr,worst_x,worst_y,worst_width,worst_height,"
            "timecode,psnr_y");
  // An ASSERT, since the loop below indexes rows by f * 6 + c and a short file would be read past
  // its end.
  ASSERT_EQ(rows.size(), frames.size() * 6);
  for (size_t f = 0; f < frames.size(); ++f) {
    for (size_t c = 0; c < 6; ++c) {
      const Row& row = rows[f * 6 + c];
      const Conversion& conv = kConversions[c];
      SCOPED_TRACE(std::to_string(f + 1) + " " + conv.name + " " + conv.pairing);
      // The model works in place, so it gets a copy and frames[f] stays the source that both the
      // PSNR and the window search compare with.
      std::vector<Pixel> model = frames[f];
      model::ModelMode(test::ExpectedMode(conv.states), FrameView{model.data(), w, h, w});
      // Frames are numbered from 1, and the rows must be in frame order although the tool ran with
      // three threads.
      EXPECT_EQ(row.frame, static_cast<int64_t>(f + 1));
      EXPECT_EQ(row.conversion, conv.name);
      EXPECT_EQ(row.pairing, conv.pairing);
      EXPECT_EQ(row.cb, Psnr(frames[f], model, 1));
      EXPECT_EQ(row.cr, Psnr(frames[f], model, 2));
      int32_t x = -1, y = -1;
      WorstWindow(frames[f], model, w, h, &x, &y);
      EXPECT_EQ(row.x, x);
      EXPECT_EQ(row.y, y);
      EXPECT_EQ(row.w, 80);
      EXPECT_EQ(row.h, 60);
    }
  }
  EXPECT_NE(r.out.find("420-average, interlaced"), std::string::npos) << r.out;
}

// The simulations are measured as the tool would write them, at the stream's own depth: each
// figure equals the PSNR of the tool's own stream output of that conversion, read back as codes.
// The columns of Cb alternate between two neighbouring codes (100 and 101), whose average the
// filter holds to 16 bits but an 8-bit stream cannot; at 16 bits nothing is rounded.
TEST(Report, FiguresAreThoseOfTheToolsOwnOutputAtTheStreamsDepth) {
  ScratchDir dir;
  const int32_t w = 24, h = 8;
  std::mt19937 rng(5);
  for (const int32_t depth : {8, 10, 12, 16}) {
    SCOPED_TRACE(depth);
    // Places a code in the top bits of 16. At depth 8 the shift is 8, so code 100 becomes 100 *
    // 256 - 32768 = -7168 and 101 becomes -6912; their average, -7040, lies between two codes.
    const int32_t shift = 16 - depth;
    std::vector<std::vector<Pixel>> frames(2, std::vector<Pixel>(static_cast<size_t>(w) * h));
    for (auto& frame : frames) {
      // The width is even, so i % 2 is also the column's parity and the 100 and 101 form upright
      // stripes. An odd width would turn them into a checkerboard.
      for (size_t i = 0; i < frame.size(); ++i) {
        auto sample = [&](int32_t code) { return static_cast<int16_t>((code << shift) - 32768); };
        frame[i] = {sample(static_cast<int32_t>(rng() % (1u << depth))),
                    sample(100 + static_cast<int32_t>(i % 2)),
                    sample(static_cast<int32_t>(rng() % (1u << depth)))};
      }
    }
    WriteFile(dir.File("in.y4m"), test::Y4mStream(w, h, frames, " F25:1 Ip", depth));
    ToolRun r = RunTool({"--report", dir.File("r"), "--worst", "0", dir.File("in.y4m")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string header;
    const std::vector<Row> rows = ReadCsv(ReadFile(dir.File("r/frames.csv")), &header);
    ASSERT_EQ(rows.size(), 12u);
    for (size_t c = 0; c < 6; ++c) {
      const Conversion& conv = kConversions[c];
      SCOPED_TRACE(std::string(conv.name) + " " + conv.pairing);
      std::vector<std::string> args = {"--quiet", "--option", conv.name};
      // Progressive pairing is an option of its own. The rows marked interlaced or none are had by
      // leaving it out.
      if (std::string(conv.pairing) == "progressive")
        args.insert(args.end(), {"--option", "progressive"});
      args.insert(args.end(), {dir.File("in.y4m"), dir.File("out.y4m")});
      r = RunTool(args);
      ASSERT_EQ(r.status, 0) << r.err;
      // The output's codes as samples: the header line, then each frame's line and planes.
      const std::string out = ReadFile(dir.File("out.y4m"));
      // Samples above 8 bits take two bytes. The stream is 4:4:4, so its three planes are of equal
      // size.
      const size_t bytes = depth > 8 ? 2 : 1, plane = static_cast<size_t>(w) * h * bytes;
      size_t at = out.find('\n') + 1;
      for (size_t f = 0; f < frames.size(); ++f) {
        // Steps over the frame's own header line. The search starts right on that line, so a
        // sample byte that happens to equal a newline isn't mistaken for its end.
        at = out.find('\n', at) + 1;
        std::vector<Pixel> written = frames[f];
        for (size_t i = 0; i < written.size(); ++i) {
          auto code = [&](size_t p) {
            // Plane 0 is luma, 1 is Cb and 2 is Cr, and the low byte comes first. The casts to
            // uint8_t keep a byte of 128 or more from being sign-extended over the high byte.
            const size_t o = at + p * plane + i * bytes;
            return static_cast<uint8_t>(out[o]) |
                   (bytes == 2 ? static_cast<uint8_t>(out[o + 1]) << 8 : 0);
          };
          // The same mapping as sample above, so source and output are compared on one scale. Luma
          // keeps the source's values, which Psnr doesn't read.
          written[i].chroma1 = static_cast<int16_t>((code(1) << shift) - 32768);
          written[i].chroma2 = static_cast<int16_t>((code(2) << shift) - 32768);
        }
        at += 3 * plane;
        const Row& row = rows[f * 6 + c];
        EXPECT_EQ(row.cb, Psnr(frames[f], written, 1));
        EXPECT_EQ(row.cr, Psnr(frames[f], written, 2));
        if (depth == 16) {  // and the model's, with nothing rounded
          std::vector<Pixel> model = frames[f];
          model::ModelMode(test::ExpectedMode(conv.states), FrameView{model.data(), w, h, w});
          EXPECT_EQ(row.cb, Psnr(frames[f], model, 1));
        }
      }
    }
  }
}

TEST(Report, TheWorstFramesAreTheDamagedOnes) {
  ScratchDir dir;
  // Of nine frames, 3, 7 and 8 are damaged, by 4000, 12000 and 500. With two sheets asked for, 7
  // and 3 must be picked and the slight damage in 8 passed over.
  WriteFile(dir.File("clip.y4m"), DamagedStream(9, {{3, 4000}, {7, 12000}, {8, 500}}));
  ToolRun r = RunTool({"--report", dir.File("out"), "--worst", "2", dir.File("clip.y4m")});
  ASSERT_EQ(r.status, 0) << r.err;
  // Lists the whole folder rather than looking for known names, so a stray file fails the test
  // too. ls sorts by name, the order the expected list relies on.
  const std::vector<std::string> files = [&] {
    std::vector<std::string> names;
    std::FILE* p = popen(("ls '" + dir.File("out") + "'").c_str(), "r");
    char line[256];
    // fgets keeps the newline, hence the length less one.
    while (std::fgets(line, sizeof line, p) != nullptr)
      names.emplace_back(line, std::strlen(line) - 1);
    pclose(p);
    return names;
  }();
  EXPECT_EQ(files, (std::vector<std::string>{"frames.csv", "report.svg", "summary.json",
                                             "worst-00003.png", "worst-00007.png"}));
  const std::string svg = ReadFile(dir.File("out/report.svg"));
  // The list runs from the worst down, not by frame number. Timecodes count from zero, so frame 7
  // is at 00:00:00:06.
  EXPECT_NE(svg.find("Worst frames: 1: frame 7 (00:00:00:06), 2: frame 3 (00:00:00:02)"),
            std::string::npos);
  // A PNG starts with the byte 0x89, so the letters are at offsets 1 to 3.
  EXPECT_EQ(ReadFile(dir.File("out/worst-00007.png")).substr(1, 3), "PNG");
  // No sheets asked for: none written.
  r = RunTool({"--report", dir.File("none"), "--worst", "0", dir.File("clip.y4m")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(dir.Has("none/worst-00007.png"));
}

TEST(Report, OptionsNarrowTheConversions) {
  ScratchDir dir;
  WriteFile(dir.File("clip.y4m"), DamagedStream(2, {{2, 3000}}));
  // A 4:2:0 conversion named without a pairing keeps both of its rows, and adding progressive
  // leaves one. The second case names its conversion by the host label instead of the short name.
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> want;  // conversion/pairing of each row of a frame
  } cases[] = {
      {{"420-average"}, {"420-average/progressive", "420-average/interlaced"}},
      {{"4:4:4->4:2:0 平均", "progressive"}, {"420-average/progressive"}},
      {{"422-left", "420-top-left"},
       {"422-left/none", "420-top-left/progressive", "420-top-left/interlaced"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args;
    for (const std::string& o : c.options) {
      args.push_back("--option");
      args.push_back(o);
    }
    args.insert(args.end(), {"--report", dir.File("r"), dir.File("clip.y4m")});
    const ToolRun r = RunTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string header;
    const std::vector<Row> rows = ReadCsv(ReadFile(dir.File("r/frames.csv")), &header);
    std::vector<std::string> got;
    for (const Row& row : rows) {
      if (row.frame == 1)
        got.push_back(row.conversion + "/" + row.pairing);
    }
    EXPECT_EQ(got, c.want);
    // The stream has two frames, so the total shows that the second was narrowed to as many rows
    // as the first.
    EXPECT_EQ(rows.size(), 2 * c.want.size());
  }
}

TEST(Report, ThePictureIsValidSvgAndRendersWithItsLabels) {
  ScratchDir dir;
  WriteFile(dir.File("clip.y4m"), DamagedStream(40, {{13, 9000}, {30, 2000}}));
  const ToolRun r = RunTool({"--report", dir.File("r"), dir.File("clip.y4m")});
  ASSERT_EQ(r.status, 0) << r.err;
  // Parsed as XML by a parser of its own, and every conversion's name and host label in a text
  // element.
  const std::string check =
      "python3 -c \"import sys, xml.etree.ElementTree as E\n"
      "t = E.parse(sys.argv[1]).getroot()\n"
      "texts = [''.join(e.itertext()) for e in t.iter('{http://www.w3.org/2000/svg}text')]\n"
      "want = ['422-left', '4:4:4->4:2:2 左ピクセル', '420-average, interlaced',\n"
      "        '4:4:4->4:2:0 平均、プログレッシブ オフ', 'Cb', 'Cr', '00:00:00:00',\n"
      "        'timecode (HH:MM:SS:FF)']\n"
      "missing = [w for w in want if w not in texts]\n"
      "sys.exit('missing: %s' % missing if missing else 0)\" '" +
      dir.File("r/report.svg") + "'";
  // sys.exit with a text prints it and ends with status 1, and a parse error also ends with a
  // non-zero status, so 0 means the XML was read and no label was missing.
  EXPECT_EQ(std::system(check.c_str()), 0);
  // Rendered by librsvg, as a browser would draw it: a picture of the SVG's size, not blank.
  ASSERT_EQ(
      std::system(("rsvg-convert -o '" + dir.File("r.png") + "' '" + dir.File("r/report.svg") + "'")
                      .c_str()),
      0);
  const std::string png = ReadFile(dir.File("r.png"));
  ASSERT_GT(png.size(), 5000u) << "the rendered report is (nearly) blank";
  EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST(Report, BadInputAndFoldersEndWithOneLineAndNothingWritten) {
  ScratchDir dir;
  WriteFile(dir.File("good.y4m"), DamagedStream(3, {{2, 3000}}));
  const std::string good = ReadFile(dir.File("good.y4m"));
  // Cuts into the samples of the last of three frames, so the fault shows only after two good
  // frames have been read.
  WriteFile(dir.File("short.y4m"), good.substr(0, good.size() - 100));
  WriteFile(dir.File("c420.y4m"), "YUV4MPEG2 W4 H2 C420jpeg\nFRAME\n");
  WriteFile(dir.File("text.y4m"), "not a stream");
  // Just the eight-byte PNG signature, enough to be recognised as a picture and refused for being
  // one.
  WriteFile(dir.File("still.png"), std::string("\x89PNG\r\n\x1a\n", 8));
  WriteFile(dir.File("afile"), "x");
  struct Case {
    std::string input, folder, message;
  };
  const Case cases[] = {
      {"short.y4m", "r", "frame 3: truncated"},
      {"c420.y4m", "r", "unsupported colour space C420jpeg"},
      {"text.y4m", "r", "text.y4m: neither a PNG nor a Y4M stream"},
      {"still.png", "r", "the report takes a Y4M stream"},
      {"good.y4m", "afile", "cannot write the report to " + dir.File("afile") + ": it is a file"},
      {"good.y4m", "missing/r", "the folder " + dir.File("missing") + " does not exist"},
  };
  // The cases share one scratch folder. None may create r, so finding it after any case points to
  // that case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " " + c.folder);
    const ToolRun r = RunTool({"--report", dir.File(c.folder), dir.File(c.input)});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // One newline in all, so the message is a single, ended line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(dir.Has("r")) << "the folder was made";
    EXPECT_EQ(ReadFile(dir.File("afile")), "x");
  }
  // Mistakes in the command line itself, such as no input, a negative count of sheets or zero
  // threads, end with status 2; input or a folder that can't be used ends with 1.
  EXPECT_EQ(RunTool({"--report", dir.File("r")}).status, 2);
  EXPECT_EQ(RunTool({"--report", dir.File("r"), "--worst", "-1", dir.File("good.y4m")}).status, 2);
  EXPECT_EQ(RunTool({"--report", dir.File("r"), "--threads", "0", dir.File("good.y4m")}).status, 2);
}

}  // namespace
}  // namespace quillmote
