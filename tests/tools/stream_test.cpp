// Y4M streams through the preview tool: every depth and option against the engine's plain
// conversions, pipes, the notes on a pairing, bad streams refused with one line and no output,
// frame parameters written back as they came, and the code values' mapping. Most run the tool
// in-process; those about what a user's shell gives it run it as its own process.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "expected_mode.h"
#include "host_abi.h"
#include "preview.h"
#include "reference_model.h"
#include "tool_files.h"
#include "tool_run.h"
#include "tool_shell.h"
#include "y4m.h"

namespace quillmote::preview {
namespace {

using test::ReadFile;
using test::RunTool;
using test::ScratchDir;
using test::ToolRun;
using test::WriteFile;

// The tool as its own process.
const char* const kTool = QUILLMOTE_PREVIEW_TOOL;

// A Y4M stream of random 4:4:4 frames at the given depth.
std::string MakeStream(int32_t w, int32_t h, int32_t depth, int32_t frames, const std::string& tags,
                       std::vector<std::vector<uint16_t>>* planes,
                       const std::string& tagsAfterColourSpace = "") {
  // Eight bits gives plain C444 and deeper streams a suffix, so 13 by 7 at 10 bits starts
  // "YUV4MPEG2 W13 H7" and has "C444p10" between the two groups of tags.
  std::string s = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + tags + " C444" +
                  (depth > 8 ? "p" + std::to_string(depth) : "") + tagsAfterColourSpace + "\n";
  // The seed comes from the width and depth alone, so a failing case gives the same stream when it
  // is run again, and streams that differ only in height start with the same values.
  std::mt19937 rng(static_cast<uint32_t>(w * 7 + depth));
  for (int32_t f = 0; f < frames; ++f) {
    // One vector holds the whole frame: w * h luma codes, then as many of the first chroma, then
    // of the second. Expected splits it into thirds on that order.
    std::vector<uint16_t> p(static_cast<size_t>(w) * h * 3);
    for (uint16_t& v : p)
      v = static_cast<uint16_t>(rng() % (1u << depth));
    s += "FRAME\n";
    // Codes above 8 bits take two bytes, low byte first: 0x03A5 is written as A5 03. At 8 bits the
    // high byte is left out.
    for (uint16_t v : p) {
      s.push_back(static_cast<char>(v & 0xff));
      if (depth > 8)
        s.push_back(static_cast<char>(v >> 8));
    }
    // Frames are appended and the vector is not cleared, so a caller that compares against it must
    // pass an empty one for each stream.
    planes->push_back(p);
  }
  return s;
}

// The frames of a stream after the plain conversion the option states select.
std::string Expected(const std::string& header, int32_t w, int32_t h, int32_t depth,
                     const std::vector<std::vector<uint16_t>>& frames, const int32_t (&states)[5]) {
  // The input's own header line opens the expected stream, so a tag that the tool drops or moves
  // makes the comparison fail.
  std::string s = header;
  media::Y4mHeader y;
  y.bitDepth = depth;
  // The mapping between code values and samples, spelled out: sample = (code << (16 - depth)) -
  // 32768 and back.
  const int shift = 16 - depth;
  for (const auto& planes : frames) {
    const size_t n = planes.size() / 3;
    std::vector<Pixel> pixels(n);
    for (size_t i = 0; i < n; ++i) {
      // At 10 bits the shift is 6: code 512 becomes 32768 - 32768 = 0 and code 1023 becomes 65472
      // - 32768 = 32704. The arithmetic is done in int, and the result fits int16_t at each depth
      // from 8 to 16.
      pixels[i] = Pixel{static_cast<int16_t>((planes[i] << shift) - 32768),
                        static_cast<int16_t>((planes[n + i] << shift) - 32768),
                        static_cast<int16_t>((planes[2 * n + i] << shift) - 32768)};
    }
    // The reference model works on the pixels in place, one frame at a time, and the loop below
    // reads its result from the same vector.
    model::ModelMode(test::ExpectedMode(states), FrameView{pixels.data(), w, h, w});
    std::vector<uint16_t> back(3 * n);
    for (size_t i = 0; i < n; ++i) {
      // Adding 32768 first makes the value non-negative, and the shift then drops the low bits
      // without rounding. At 8 bits a sample of -7040, halfway between codes 100 and 101, gives
      // 25728 >> 8 = 100.
      back[i] = static_cast<uint16_t>((pixels[i].luma + 32768) >> shift);
      back[n + i] = static_cast<uint16_t>((pixels[i].chroma1 + 32768) >> shift);
      back[2 * n + i] = static_cast<uint16_t>((pixels[i].chroma2 + 32768) >> shift);
    }
    s += "FRAME\n";
    for (uint16_t v : back) {
      s.push_back(static_cast<char>(v & 0xff));
      if (depth > 8)
        s.push_back(static_cast<char>(v >> 8));
    }
  }
  return s;
}

// The comparison covers the whole file, so header, frame lines and samples must all survive. The
// frames are 13 by 7, odd both ways.
TEST(PreviewStream, WithNoOptionEveryDepthComesBackByteForByte) {
  ScratchDir dir;
  for (int32_t depth : {8, 9, 10, 12, 16}) {
    std::vector<std::vector<uint16_t>> planes;
    // Tags on both sides of the colour space, as ffmpeg writes them: they come back in order.
    const std::string in = MakeStream(13, 7, depth, 3, " F30000:1001 It A1:1", &planes,
                                      " XYSCSS=444 XCOLORRANGE=FULL");
    WriteFile(dir.File("in.y4m"), in);
    const ToolRun r = RunTool({"--quiet", dir.File("in.y4m"), dir.File("out.y4m")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir.File("out.y4m")), in) << "depth " << depth;
  }
}

TEST(PreviewStream, OptionsByShortNameOrLabelGiveTheFiltersFrames) {
  ScratchDir dir;
  struct Case {
    std::vector<std::string> options;
    // One state per option, in the order 4:2:2 left, 4:2:2 average, 4:2:0 top left, 4:2:0 average,
    // progressive. Expected hands them to the model, so they must agree with the names in options.
    int32_t states[5];
    int32_t depth;
  };
  const Case cases[] = {
      {{"422-left"}, {1, 0, 0, 0, 0}, 8},
      {{"4:4:4->4:2:2 平均"}, {0, 1, 0, 0, 0}, 10},
      {{"420-top-left", "progressive"}, {0, 0, 1, 0, 1}, 12},
      {{"4:4:4->4:2:0 左上ピクセル"}, {0, 0, 1, 0, 0}, 16},
      {{"4:4:4->4:2:0 平均", "プログレッシブ"}, {0, 0, 0, 1, 1}, 16},
      {{"--option=420-average"}, {0, 0, 0, 1, 0}, 8},
  };
  // Heights that leave the tool's last band of rows short, with rows without a partner.
  for (int32_t height : {9, 13, 22}) {
    // The width of 17 leaves the last column without a partner too, as the odd heights do for
    // rows.
    for (const Case& c : cases) {
      std::vector<std::vector<uint16_t>> planes;
      const std::string in = MakeStream(17, height, c.depth, 2, " Ip", &planes);
      WriteFile(dir.File("in.y4m"), in);
      std::vector<std::string> args = {"--quiet"};
      for (const std::string& o : c.options) {
        // An entry that already starts with "--" goes in as it stands, which tries the joined
        // form; the others become two arguments, --option and the name.
        if (o.rfind("--", 0) == 0) {
          args.push_back(o);
        } else {
          args.push_back("--option");
          args.push_back(o);
        }
      }
      args.push_back(dir.File("in.y4m"));
      args.push_back(dir.File("out.y4m"));
      const ToolRun r = RunTool(args);
      ASSERT_EQ(r.status, 0) << r.err;
      // The header is kept with its newline, since Expected adds "FRAME" straight after it.
      const std::string header = in.substr(0, in.find('\n') + 1);
      EXPECT_EQ(ReadFile(dir.File("out.y4m")),
                Expected(header, 17, height, c.depth, planes, c.states))
          << c.options[0] << ", height " << height;
    }
  }
}

// --quiet is left out here on purpose of the last check: standard error must stay empty because it
// is no terminal, not because progress was turned off.
TEST(PreviewStream, PipesThroughStandardInputAndOutput) {
  std::vector<std::vector<uint16_t>> planes;
  const std::string in = MakeStream(8, 4, 8, 4, "", &planes);
  const ToolRun r = RunTool({"--option", "422-average", "-", "-"}, in);
  ASSERT_EQ(r.status, 0) << r.err;
  const int32_t states[5] = {0, 1, 0, 0, 0};
  EXPECT_EQ(r.out, Expected(in.substr(0, in.find('\n') + 1), 8, 4, 8, planes, states));
  EXPECT_EQ(r.err, "") << "no progress when standard error is not a terminal";
}

// The stream's interlacing tag is set against the progressive option: It with the option on and Ip
// with it off each give a note, and Ip with it on gives none. The status of 0 in the first run
// shows that a note does not stop the conversion.
TEST(PreviewStream, NotesAPairingThatDoesNotMatchTheStream) {
  ScratchDir dir;
  std::vector<std::vector<uint16_t>> planes;
  WriteFile(dir.File("i.y4m"), MakeStream(4, 4, 8, 1, " It", &planes));
  WriteFile(dir.File("p.y4m"), MakeStream(4, 4, 8, 1, " Ip", &planes));
  ToolRun r =
      RunTool({"-o", "420-average", "-o", "progressive", dir.File("i.y4m"), dir.File("o.y4m")});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("interlaced but the progressive option is on"), std::string::npos) << r.err;
  r = RunTool({"-o", "420-top-left", dir.File("p.y4m"), dir.File("o.y4m")});
  EXPECT_NE(r.err.find("progressive but the progressive option is off"), std::string::npos)
      << r.err;
  // A matching pair must leave standard error wholly empty, so a note of another wording would
  // fail here as well.
  r = RunTool({"-o", "420-top-left", "-o", "progressive", dir.File("p.y4m"), dir.File("o.y4m")});
  EXPECT_EQ(r.err, "");
}

TEST(PreviewStream, BadInputFailsWithOneLineAndLeavesNoOutput) {
  std::vector<std::vector<uint16_t>> planes;
  const std::string good = MakeStream(4, 2, 8, 2, "", &planes);
  struct Case {
    std::string input;
    std::vector<std::string> options;
    // Text that must appear somewhere in the one line of error, not the whole line.
    std::string message;
  };
  // The 24 bytes of one 4 by 2 frame at 8 bits, so that in the case using it only the frame line
  // is wrong.
  const std::string frameBytes(4 * 2 * 3, '\x10');
  // Frames are numbered from 1. Garbage after the two whole frames of good is therefore reported
  // as frame 3, and cutting 5 bytes off the end leaves 19 of the 24 bytes of frame 2.
  const Case cases[] = {
      {"RIFF....WAVEfmt ", {}, "in.y4m: neither a PNG nor a Y4M stream"},
      {"", {}, "in.y4m: neither a PNG nor a Y4M stream"},
      {"YUV4MPEG9 W4 H2 C444\n", {}, "not a YUV4MPEG2"},
      {"YUV4MPEG2 W4 H2 C420jpeg\nFRAME\n", {}, "unsupported colour space C420jpeg"},
      {"YUV4MPEG2 W4 H2\nFRAME\n", {}, "which means 4:2:0"},
      {"YUV4MPEG2 W4 H2 C422\n", {}, "unsupported colour space C422"},
      {"YUV4MPEG2 W40000 H2 C444\n", {}, "beyond the limit"},
      {"YUV4MPEG2 W16384 H16384 C444\n", {}, "beyond the limit"},
      {"YUV4MPEG2 W4x H2 C444\n", {}, "malformed width"},
      {"YUV4MPEG2 H2 C444\n", {}, "positive width"},
      {"YUV4MPEG2 W4 H2 C444\nFRAMX\n" + frameBytes,
       {},
       "frame 1: missing or malformed frame header"},
      {good + "garbage", {}, "frame 3: missing or malformed frame header"},
      {good.substr(0, good.size() - 5), {}, "frame 2: truncated, 19 of 24 bytes"},
      {good, {"--option", "444-nothing"}, "no option '444-nothing'"},
  };
  // Each case has its own directory, so the listing at the end shows what this run alone left
  // behind.
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFile(dir.File("in.y4m"), c.input);
    std::vector<std::string> args = c.options;
    args.push_back(dir.File("in.y4m"));
    args.push_back(dir.File("out.y4m"));
    const ToolRun r = RunTool(args);
    EXPECT_NE(r.status, 0) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos)
        << "wanted '" << c.message << "' in: " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("quillmote-preview: ", 0), 0u) << r.err;
    // Only the input may remain: a partial output or a temporary file under any name would show up
    // in the listing.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.y4m"}) << c.message;
  }
}

TEST(Y4mSamples, CopiedCodeValuesMapBackExactly) {
  for (int32_t depth = 8; depth <= 16; ++depth) {
    // Up to 12 bits each code is tried; above that one in seven, which at 16 bits means 0, 7, 14
    // and so on up to 65534.
    for (uint32_t code = 0; code < (1u << depth); code += (depth > 12 ? 7 : 1)) {
      const uint16_t c = static_cast<uint16_t>(code);
      ASSERT_EQ(media::SampleToCode(media::CodeToSample(c, depth), depth), c) << depth;
    }
    // The middle code, 128 at 8 bits or 512 at 10, must land exactly on sample 0.
    EXPECT_EQ(media::CodeToSample(static_cast<uint16_t>(1u << (depth - 1)), depth), 0)
        << "neutral chroma";
  }
}

// The frames are flat, so averaging chroma leaves them unchanged and the output can be compared
// with the input whole, even with a conversion turned on.
TEST(PreviewOutput, FrameParametersAreWrittenBackAsTheyCame) {
  test::Scratch dir;
  std::string in = "YUV4MPEG2 W4 H2 C444 Im\n";
  for (const char* tags : {" Ip", " It XCUSTOM=1", ""}) {
    in += std::string("FRAME") + tags + "\n" + std::string(24, '\x40');
  }
  WriteFile(dir.File("in.y4m"), in);
  const test::ShellRun r = test::Shell(kTool, "$TOOL --quiet -o 420-average in.y4m out.y4m", dir);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(ReadFile(dir.File("out.y4m")), in);
}

// A header line that runs past the 4096-byte limit and a directory in place of a file must each
// get a message of their own.
TEST(PreviewInput, ALongHeaderAndADirectoryAreNamedAsSuch) {
  test::Scratch dir;
  WriteFile(dir.File("long.y4m"), "YUV4MPEG2 W4 H2 C444 X" + std::string(5000, 'A') + "\n");
  mkdir(dir.File("folder.y4m").c_str(), 0755);
  const test::ShellRun longHeader = test::Shell(kTool, "$TOOL long.y4m out.y4m", dir);
  EXPECT_NE(longHeader.err.find("header is longer than 4096 bytes"), std::string::npos)
      << longHeader.err;
  // A stream output, a PNG output and a sheet must all give the same line for a directory.
  for (const char* command :
       {"$TOOL folder.y4m out.y4m", "$TOOL folder.y4m out.png", "$TOOL --sheet s.png folder.y4m"}) {
    const test::ShellRun folder = test::Shell(kTool, command, dir);
    EXPECT_EQ(folder.err, "quillmote-preview: cannot read folder.y4m: it is a directory\n")
        << command;
  }
  EXPECT_TRUE(dir.Leftovers().empty());
  // F_OK asks only whether the file exists, so a non-zero result means no output was created.
  EXPECT_NE(access(dir.File("out.y4m").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace quillmote::preview
