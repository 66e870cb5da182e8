// The report as a quality-control desk runs it: the verdict in the exit status, summary.json
// parsed by Python's own JSON reader, SMPTE timecode (drop-frame included) from a table of
// published values, the delivered file measured as ffmpeg's own psnr filter measures it,
// degenerate streams, which frames count as worst, the exact worst window, the picture's
// coordinates, and the warnings.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "preview.h"
#include "report_summary.h"
#include "still.h"
#include "tool_files.h"
#include "tool_run.h"
#include "y4m_stream.h"

namespace quillmote {
namespace {

using test::ReadFile;
using test::RunTool;
using test::ScratchDir;
using test::ToolRun;
using test::WriteFile;
using test::Y4mStream;

using Frames = std::vector<std::vector<Pixel>>;

// `count` frames of flat chroma; frame numbers (from 1) in `damaged` carry a checkerboard of
// `strength` in chroma1 (and chroma2 when `both`).
Frames Flat(int32_t w, int32_t h, int32_t count,
            const std::vector<std::pair<int32_t, int32_t>>& damaged = {}, bool cb = true,
            bool cr = false) {
  Frames frames(count, std::vector<Pixel>(static_cast<size_t>(w) * h, Pixel{1000, 2000, -3000}));
  for (const auto& [frame, strength] : damaged) {
    for (size_t i = 0; i < frames[frame - 1].size(); ++i) {
      const bool odd = ((i % w) + (i / w)) % 2 == 1;
      const int16_t v = static_cast<int16_t>(odd ? strength : -strength);
      if (cb)
        frames[frame - 1][i].chroma1 = v;
      if (cr)
        frames[frame - 1][i].chroma2 = v;
    }
  }
  return frames;
}

// One column of frames.csv for the rows of one conversion and pairing.
std::vector<std::string> Column(const std::string& csv, const std::string& conversion,
                                const std::string& pairing, int column) {
  std::vector<std::string> values;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string v; std::getline(fields, v, ',');)
      f.push_back(v);
    if (f.size() > 2 && f[1] == conversion && f[2] == pairing)
      values.push_back(f[static_cast<size_t>(column)]);
  }
  return values;
}

// `count` frames of busy chroma, different in every frame, over a luma ramp of `lumaStep` a
// column from `lumaBase`.
Frames Busy(int32_t w, int32_t h, int32_t count, int32_t lumaStep, int32_t lumaBase) {
  Frames frames(static_cast<size_t>(count), std::vector<Pixel>(static_cast<size_t>(w) * h));
  for (int32_t f = 0; f < count; ++f) {
    for (size_t i = 0; i < frames[f].size(); ++i) {
      const int32_t x = static_cast<int32_t>(i % w), y = static_cast<int32_t>(i / w);
      frames[f][i] = Pixel{static_cast<int16_t>(x * lumaStep + lumaBase),
                           static_cast<int16_t>(((x * 37 + y * 11 + 7 * f) % 200) * 256 - 25600),
                           static_cast<int16_t>(((x * 5 + y * 29) % 180) * 256 - 23040)};
    }
  }
  return frames;
}

// Runs Python on summary.json: `expression` must hold for the parsed object `j`.
bool JsonHolds(const std::string& path, const std::string& expression) {
  const std::string command =
      "python3 -c \"import json, sys\nj = json.load(open(sys.argv[1]))\n"
      "sys.exit(0 if (" +
      expression + ") else 1)\" '" + path + "'";
  return std::system(command.c_str()) == 0;
}

TEST(ReportTimecode, MatchesThePublishedValues) {
  struct Case {
    int64_t num, den, frame;
    const char* timecode;
  } cases[] = {
      {25, 1, 0, "00:00:00:00"},
      {25, 1, 24, "00:00:00:24"},
      {25, 1, 25, "00:00:01:00"},
      {25, 1, 90000, "01:00:00:00"},
      {24000, 1001, 24, "00:00:01:00"},
      {30000, 1001, 1799, "00:00:59;29"},
      {30000, 1001, 1800, "00:01:00;02"},
      {30000, 1001, 17981, "00:09:59;29"},
      {30000, 1001, 17982, "00:10:00;00"},
      {30000, 1001, 107892, "01:00:00;00"},
      {60000, 1001, 3599, "00:00:59;59"},
      {60000, 1001, 3600, "00:01:00;04"},
      {60000, 1001, 35964, "00:10:00;00"},
      {50, 1, 3000, "00:01:00:00"},
      // Past 24 hours the hours run on, as a programme's own clock.
      {1, 1, 86400, "24:00:00:00"},
      // 25:2 lands on every other label of a 25-frame timecode.
      {25, 2, 1, "00:00:00:02"},
      {25, 2, 13, "00:00:01:01"},
      // Above 60 a second, two counts a label: .0 and .1. 119.88 drops 8 counts (4 labels) a
      // minute but every tenth, as 29.97 drops 2.
      {120, 1, 119, "00:00:00:59.1"},
      {120000, 1001, 1, "00:00:00;00.1"},
      {120000, 1001, 7199, "00:00:59;59.1"},
      {120000, 1001, 7200, "00:01:00;04.0"},
      {120000, 1001, 71928, "00:10:00;00.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(media::Timecode(c.frame, media::Rate{c.num, c.den}), c.timecode)
        << c.num << "/" << c.den << " frame " << c.frame;
  }
  EXPECT_EQ(media::Timecode(5, media::Rate{}), "");
  // A start timecode read at the stream's rate: the count of its first frame, or refused.
  struct Start {
    int64_t num, den;
    const char* text;
    int64_t count;  // -1: refused
  } starts[] = {
      {25, 1, "10:00:00:00", 900000},       {30000, 1001, "00:01:00;02", 1800},
      {30000, 1001, "01:00:00;00", 107892}, {30000, 1001, "00:01:00;00", -1},
      {25, 1, "00:00:00:25", -1},           {25, 1, "1:00:00:00", -1},
      {25, 1, "00:60:00:00", -1},           {25, 1, "00:00:00:00x", -1},
      {120000, 1001, "00:00:00;00.1", 1},   {120000, 1001, "00:00:00;00.2", -1},
  };
  for (const Start& s : starts) {
    int64_t count = -1;
    std::string why;
    const bool ok = media::ParseTimecode(s.text, media::Rate{s.num, s.den}, &count, &why);
    EXPECT_EQ(ok ? count : -1, s.count) << s.text << " " << why;
    EXPECT_EQ(why.empty(), ok) << s.text;
  }
  const media::Rate ten{25, 1, 900000};
  EXPECT_EQ(media::Timecode(26, ten), "10:00:01:01");
}

// The time axis at a drop-frame rate is ticked on round timecode values (a minute's first frame
// is ;02 where the timecode skips ;00 and ;01), not on the clock, where the labels read
// 00:04:59;29; and the top of the decibel axis, where unchanged frames are drawn, says so.
TEST(ReportPicture, TicksOnRoundTimecodeAndUnchangedFramesSaidSo) {
  ScratchDir dir;
  WriteFile(dir.File("ntsc.y4m"),
            Y4mStream(4, 2, Flat(4, 2, 20000, {{3, 3000}}), " F30000:1001 Ip"));
  const ToolRun r =
      RunTool({"--report", dir.File("r"), "--worst", "0", "--quiet", dir.File("ntsc.y4m")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string svg = ReadFile(dir.File("r/report.svg"));
  std::vector<std::string> labels;
  const std::string mark = "text-anchor=\"middle\">";
  for (size_t at = svg.find(mark); at != std::string::npos; at = svg.find(mark, at + 1)) {
    const std::string label = svg.substr(at + mark.size(), 11);
    if (label.size() == 11 && label[8] == ';')
      labels.push_back(label);
  }
  ASSERT_GE(labels.size(), 4u);
  for (const std::string& label : labels) {
    const bool tenth = std::stoi(label.substr(3, 2)) % 10 == 0;  // a minute that keeps ;00
    EXPECT_EQ(label.substr(5), tenth ? ":00;00" : ":00;02") << label;
  }
  EXPECT_NE(svg.find(">unchanged</text>"), std::string::npos);
}

TEST(ReportVerdict, ExitCodesTellABadProgrammeFromABadCommand) {
  ScratchDir dir;
  WriteFile(dir.File("clip.y4m"),
            Y4mStream(32, 16, Flat(32, 16, 9, {{4, 3000}, {7, 9000}}), " F25:1 Ip"));
  // Frames 4 and 7 fall below 60 dB in every conversion (the rest are unchanged): exit 3, with
  // the report written and the frames named.
  ToolRun r = RunTool({"--report", dir.File("r"), "--fail-below", "60", dir.File("clip.y4m")});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(dir.Has("r/summary.json"));
  EXPECT_NE(r.out.find("below 60.00 dB: 422-left: 2 frames, first 4 (00:00:00:03), worst 7"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("verdict: fail"), std::string::npos);
  EXPECT_TRUE(JsonHolds(dir.File("r/summary.json"),
                        "j['verdict'] == 'fail' and j['threshold'] == 60 and "
                        "all(l['below']['frames'] == 2 and l['below']['first_frame'] == 4 and "
                        "l['below']['worst_frame'] == 7 for l in j['lines'])"));
  // A threshold below every figure passes; --option narrows what is judged.
  r = RunTool({"--report", dir.File("r"), "--fail-below", "1", dir.File("clip.y4m")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("verdict: pass"), std::string::npos);
  // A frame exactly at the threshold is not below it: a delivered Cb of code 65535 where the
  // source's is 0, in every pixel, is exactly 0 dB.
  Frames low = Flat(4, 2, 2), high = low;
  for (auto* frames : {&low, &high}) {
    for (Pixel& p : (*frames)[1])
      p.chroma1 = frames == &low ? -32768 : 32767;
  }
  WriteFile(dir.File("low.y4m"), Y4mStream(4, 2, low, " F25:1 Ip"));
  WriteFile(dir.File("high.y4m"), Y4mStream(4, 2, high, " F25:1 Ip"));
  for (const auto& [threshold, status] :
       std::vector<std::pair<std::string, int>>{{"0", 0}, {"0.0001", 3}}) {
    r = RunTool({"--report", dir.File("z"), "--delivered", dir.File("high.y4m"), "--fail-below",
                 threshold, dir.File("low.y4m")});
    EXPECT_EQ(r.status, status) << threshold << " " << r.out;
  }
  EXPECT_TRUE(JsonHolds(dir.File("z/summary.json"), "j['lines'][-1]['cb']['worst'] == 0"));
  // A wrong command line is 2, a failure 1.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--report", dir.File("r"), "--fail-below", "x", dir.File("clip.y4m")},
           {"--report", dir.File("r"), "--fail-below", "nan", dir.File("clip.y4m")},
           {"--report", dir.File("r"), "--fail-below", "-inf", dir.File("clip.y4m")},
           {"--report", dir.File("r"), "--fail-below", "-1", dir.File("clip.y4m")},
           {"--fail-below", "30", dir.File("clip.y4m"), "o.y4m"},
           {"--delivered", dir.File("clip.y4m"), dir.File("clip.y4m"), "o.y4m"}}) {
    EXPECT_EQ(RunTool(args).status, 2) << args[0];
  }
  EXPECT_EQ(RunTool({"--report", dir.File("r"), "--fail-below", "30", dir.File("none.y4m")}).status,
            1);
  r = RunTool({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "quillmote-preview " QUILLMOTE_VERSION "\n");
}

// With a delivered file, the verdict is the delivered file's: a lossless delivery of a source the
// conversions damage passes, and a damaged delivery of a source they leave alone fails. Every
// line still counts its frames below the threshold.
TEST(ReportVerdict, WithADeliveredFileTheDeliveryIsJudged) {
  ScratchDir dir;
  const Frames damaged = Flat(32, 16, 6, {{2, 3000}, {5, 9000}});
  const Frames flat = Flat(32, 16, 6, {});
  WriteFile(dir.File("damaged.y4m"), Y4mStream(32, 16, damaged, " F25:1 Ip"));
  WriteFile(dir.File("flat.y4m"), Y4mStream(32, 16, flat, " F25:1 Ip"));
  struct Case {
    const char* source;
    const char* delivered;
    int status;
    const char* verdict;
  };
  const Case cases[] = {
      {"damaged.y4m", "damaged.y4m", 0,
       "pass"},                                // the conversions fall below; the file is lossless
      {"flat.y4m", "damaged.y4m", 3, "fail"},  // the conversions change nothing; the file does
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const ToolRun r = RunTool({"--report", dir.File("r"), "--delivered", dir.File(c.delivered),
                               "--fail-below", "60", "--worst", "0", dir.File(c.source)});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.out.find(std::string("verdict: ") + c.verdict +
                         " (threshold 60.00 dB, judged: the delivered file)"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(JsonHolds(dir.File("r/summary.json"), std::string("j['verdict'] == '") + c.verdict +
                                                          "' and j['judged'] == 'delivered'"));
    // The picture is titled with the source and the verdict, and draws the threshold in both
    // panels on the grid line of 60 dB.
    const std::string svg = ReadFile(dir.File("r/report.svg"));
    EXPECT_NE(svg.find(dir.File(c.source) + " \u2014 "), std::string::npos);
    EXPECT_NE(svg.find(std::string("verdict: ") + c.verdict +
                       " (threshold 60.00 dB, judged: the delivered file)"),
              std::string::npos);
    std::vector<std::string> grid, threshold;
    const std::regex line(
        "y1=\"([0-9.]+)\" y2=\"[0-9.]+\" stroke=\"#(dddddd|c00000)\"[^>]*/><text "
        "[^>]*>(60|threshold 60.00 dB)<");
    for (std::sregex_iterator m(svg.begin(), svg.end(), line), end; m != end; ++m)
      ((*m)[2] == "dddddd" ? grid : threshold).push_back((*m)[1]);
    EXPECT_EQ(threshold.size(), 2u);
    EXPECT_EQ(threshold, grid);
  }
  // The conversions' own frames below it are still counted, only not judged.
  EXPECT_TRUE(JsonHolds(dir.File("r/summary.json"),
                        "j['lines'][0]['below']['frames'] == 0 and "
                        "j['lines'][-1]['below']['frames'] == 2"));
  const ToolRun alone = RunTool(
      {"--report", dir.File("r"), "--fail-below", "60", "--worst", "0", dir.File("damaged.y4m")});
  EXPECT_EQ(alone.status, 3);
  EXPECT_NE(alone.out.find("judged: the conversions reported"), std::string::npos) << alone.out;
  EXPECT_TRUE(JsonHolds(dir.File("r/summary.json"), "j['judged'] == 'conversions'"));
}

// The delivered file named from its pictures: the tool's own output of each conversion is that
// conversion, exactly; a copy of the source is lossless; one whose chroma was greyed out in a
// frame follows none of them.
TEST(ReportDelivered, NamedAfterThePicturesItHolds) {
  ScratchDir dir;
  const int32_t w = 24, h = 12;
  const Frames frames = Busy(w, h, 3, 900, -10000);
  WriteFile(dir.File("src.y4m"), Y4mStream(w, h, frames, " F25:1 Ip", 8));
  Frames greyed = frames;
  for (Pixel& p : greyed[1])
    p.chroma1 = p.chroma2 = 0;
  WriteFile(dir.File("grey.y4m"), Y4mStream(w, h, greyed, " F25:1 Ip", 8));
  struct Case {
    std::vector<std::string> options;  // the conversion the delivery is made with
    std::string delivery;
    std::string naming, conversion, pairing;
  };
  const Case cases[] = {
      {{}, "src.y4m", "lossless", "", ""},
      {{"-o", "422-left"}, "", "closest", "422-left", "none"},
      {{"-o", "422-average"}, "", "closest", "422-average", "none"},
      {{"-o", "420-top-left", "-o", "progressive"}, "", "closest", "420-top-left", "progressive"},
      {{"-o", "420-top-left"}, "", "closest", "420-top-left", "interlaced"},
      {{"-o", "420-average", "-o", "progressive"}, "", "closest", "420-average", "progressive"},
      {{"-o", "420-average"}, "", "closest", "420-average", "interlaced"},
      {{}, "grey.y4m", "none", "", ""},
  };
  for (const Case& c : cases) {
    std::string delivery = c.delivery;
    if (delivery.empty()) {
      delivery = "own.y4m";
      std::vector<std::string> args = c.options;
      args.insert(args.begin(), "--quiet");
      args.push_back(dir.File("src.y4m"));
      args.push_back(dir.File(delivery));
      ASSERT_EQ(RunTool(args).status, 0);
    }
    SCOPED_TRACE(c.conversion + " " + c.pairing + " " + delivery);
    const ToolRun r = RunTool({"--report", dir.File("r"), "--delivered", dir.File(delivery),
                               "--worst", "0", dir.File("src.y4m")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string check = "j['delivered']['naming'] == '" + c.naming + "'";
    if (c.naming == "closest") {
      check += " and j['delivered']['family'] == '" +
               std::string(c.pairing == "none" ? "4:2:2" : "4:2:0") + "'";
      check += " and j['delivered']['closest']['conversion'] == '" + c.conversion +
               "' and j['delivered']['closest']['pairing'] == '" + c.pairing +
               "' and j['delivered']['closest']['psnr'] is None and "  // identical pictures
               "isinstance(j['delivered']['closest']['mean_difference'], float)";
    }
    EXPECT_TRUE(JsonHolds(dir.File("r/summary.json"), check)) << r.out;
  }
}

// A delivery whose luma was changed (here inverted; its chroma is the source's) is measured,
// warned of and judged: luma is the delivered file's to keep as well.
TEST(ReportDelivered, ItsLumaIsMeasuredWarnedOfAndJudged) {
  ScratchDir dir;
  const Frames source = Flat(16, 8, 3, {{2, 3000}});
  Frames inverted = source;
  for (Pixel& p : inverted[1])
    p.luma = static_cast<int16_t>(-1 - p.luma);
  WriteFile(dir.File("src.y4m"), Y4mStream(16, 8, source, " F25:1 Ip"));
  WriteFile(dir.File("inverted.y4m"), Y4mStream(16, 8, inverted, " F25:1 Ip"));
  const ToolRun r = RunTool({"--report", dir.File("r"), "--delivered", dir.File("inverted.y4m"),
                             "--fail-below", "40", "--worst", "0", dir.File("src.y4m")});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("warning: " + dir.File("inverted.y4m") +
                       ": its luma differs from the source's (worst "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("at frame 2)"), std::string::npos) << r.err;
  EXPECT_TRUE(JsonHolds(dir.File("r/summary.json"),
                        "j['delivered']['naming'] == 'lossless' and "
                        "j['lines'][-1]['y']['worst_frame'] == 2 and "
                        "j['lines'][-1]['below']['frames'] == 1 and "
                        "j['lines'][0]['y']['worst'] is None"));
  // frames.csv gives it in a column of its own, after the columns it always had.
  const std::string csv = ReadFile(dir.File("r/frames.csv"));
  EXPECT_EQ(csv.substr(0, csv.find('\n')),
            "frame,conversion,pairing,psnr_cb,psnr_cr,worst_x,worst_y,worst_width,worst_height,"
            "timecode,psnr_y");
  EXPECT_EQ(Column(csv, "delivered", "none", 10)[0], "inf");
  EXPECT_NE(Column(csv, "delivered", "none", 10)[1], "inf");
}

// A delivered file that is not the source's programme is refused with one line and nothing
// written: more frames, fewer frames, another width, another height.
TEST(ReportDelivered, AnotherProgrammeIsRefusedAndNothingWritten) {
  ScratchDir dir;
  WriteFile(dir.File("src.y4m"), Y4mStream(16, 8, Flat(16, 8, 4, {{2, 3000}}), " F25:1 Ip"));
  struct Case {
    const char* name;
    std::string stream;
    std::string message;
  };
  const Case cases[] = {
      {"more.y4m", Y4mStream(16, 8, Flat(16, 8, 5), " F25:1 Ip"),
       "more.y4m: it has more frames than"},
      {"fewer.y4m", Y4mStream(16, 8, Flat(16, 8, 3), " F25:1 Ip"),
       "fewer.y4m: it has 3 frames, fewer than"},
      {"wider.y4m", Y4mStream(18, 8, Flat(18, 8, 4), " F25:1 Ip"),
       "wider.y4m: its frames are 18x8, the source's 16x8"},
      {"taller.y4m", Y4mStream(16, 10, Flat(16, 10, 4), " F25:1 Ip"),
       "taller.y4m: its frames are 16x10, the source's 16x8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir.File(c.name), c.stream);
    const ToolRun r = RunTool({"--report", dir.File("r"), "--delivered", dir.File(c.name),
                               "--quiet", dir.File("src.y4m")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(dir.Has("r"));
    EXPECT_TRUE(dir.Entries("partial").empty());
  }
}

// Every field of summary.json, in reports of every shape, has the type the README's schema
// gives it, checked by a reader of that schema of its own.
TEST(ReportSummaryJson, EveryReportHoldsToTheReadmesSchema) {
  ScratchDir dir;
  const Frames busy = Busy(24, 12, 3, 900, -10000);
  Frames damaged = busy;
  for (Pixel& p : damaged[1])
    p.chroma1 = 0;
  WriteFile(dir.File("src.y4m"), Y4mStream(24, 12, busy, " F30000:1001 It", 10));
  WriteFile(dir.File("damaged.y4m"), Y4mStream(24, 12, damaged, " F25:1 Ip XCOLORRANGE=FULL", 8));
  WriteFile(dir.File("norate.y4m"), Y4mStream(24, 12, busy, "", 8));
  WriteFile(dir.File("flat.y4m"), Y4mStream(24, 12, Flat(24, 12, 2), " F25:1 Ip"));
  const std::vector<std::vector<std::string>> runs = {
      {dir.File("src.y4m")},
      {"--delivered", dir.File("damaged.y4m"), "--fail-below", "30", dir.File("src.y4m")},
      {"--delivered", dir.File("src.y4m"), "--fail-below", "30", "--start-timecode", "01:00:00;00",
       dir.File("src.y4m")},
      {"--fail-below", "90", "-o", "422-left", dir.File("norate.y4m")},
      {"--worst", "0", dir.File("flat.y4m")},
  };
  for (size_t i = 0; i < runs.size(); ++i) {
    std::vector<std::string> args = {"--report", dir.File("r" + std::to_string(i)), "--quiet"};
    args.insert(args.end(), runs[i].begin(), runs[i].end());
    const ToolRun r = RunTool(args);
    ASSERT_TRUE(r.status == 0 || r.status == 3) << r.err;
    const std::string check = std::string("python3 '") + QUILLMOTE_SCHEMA_CHECK + "' '" +
                              QUILLMOTE_README + "' '" + dir.File("r" + std::to_string(i)) +
                              "/summary.json'";
    EXPECT_EQ(std::system(check.c_str()), 0) << runs[i].back() << " run " << i;
  }
}

TEST(ReportSummaryJson, DescribesTheSourceAndEveryLine) {
  ScratchDir dir;
  WriteFile(dir.File("clip.y4m"),
            Y4mStream(48, 20, Flat(48, 20, 5, {{2, 5000}}), " F30000:1001 It", 10));
  const ToolRun r = RunTool({"--report", dir.File("r"), dir.File("clip.y4m")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string csv = ReadFile(dir.File("r/frames.csv"));
  const std::vector<std::string> cb = Column(csv, "422-average", "none", 3);
  ASSERT_EQ(cb.size(), 5u);
  EXPECT_TRUE(JsonHolds(
      dir.File("r/summary.json"),
      "j['tool'] == 'quillmote-preview' and j['version'] == '" QUILLMOTE_VERSION
      "' and "
      "j['source'] == {'name': '" +
          dir.File("clip.y4m") +
          "', 'width': 48, 'height': 20, "
          "'depth': 10, 'rate': '30000:1001', 'fps': 29.97, 'start_timecode': '00:00:00;00', "
          "'interlacing': 't', 'frames': 5, "
          "'bytes': " +
          std::to_string(ReadFile(dir.File("clip.y4m")).size()) +
          "} and "
          "j['delivered'] is None and j['threshold'] is None and j['verdict'] is None and "
          "len(j['lines']) == 6 and j['lines'][1]['conversion'] == '422-average' and "
          "abs(j['lines'][1]['cb']['worst'] - " +
          cb[1] +
          ") < 1e-3 and "
          "j['lines'][1]['cb']['worst_frame'] == 2 and "
          "j['lines'][1]['cb']['worst_timecode'] == '00:00:00;01' and "
          "j['lines'][1]['cr']['worst'] is None and j['warnings'] == []"));
  // Every field a pipeline reads, of the type it expects.
  EXPECT_TRUE(JsonHolds(
      dir.File("r/summary.json"),
      "isinstance(j['command_line'], list) and j['command_line'][-1] == '" + dir.File("clip.y4m") +
          "' and all(isinstance(w, str) for w in j['command_line']) and "
          "isinstance(j['run_seconds'], float) and j['run_seconds'] >= 0 and "
          "isinstance(j['nothing_changed'], bool) and j['judged'] is None and "
          "[w['frame'] for w in j['worst_frames']] == [2] and "
          "all(set(w) == {'frame', 'timecode', 'score', 'conversion', 'pairing', 'sheet'} and "
          "isinstance(w['score'], float) and isinstance(w['timecode'], str) and "
          "w['sheet'] == 'worst-%05d.png' % w['frame'] for w in j['worst_frames']) and "
          "all(isinstance(l[p]['mean'], (float, type(None))) and "
          "isinstance(l[p]['worst_frame'], (int, type(None))) for l in j['lines'] "
          "for p in ('cb', 'cr', 'y'))"));
  // The summary's frame column names the frame of the worst figure.
  EXPECT_NE(r.out.find("422-average"), std::string::npos);
  std::istringstream table(r.out);
  std::string line;
  std::getline(table, line);
  std::getline(table, line);
  EXPECT_EQ(line.substr(line.size() - 1), "2") << line;
  // Timecode in the CSV, drop-frame at this rate.
  EXPECT_EQ(Column(csv, "422-left", "none", 9)[4], "00:00:00;04");
}

TEST(ReportWorstFrames, TheWorstFramesThatLostAnythingEarliestOnTies) {
  ScratchDir dir;
  // Frames 3 and 6 equally damaged: with one sheet, the earlier is kept; with the default
  // three, only the two damaged frames (the rest lost nothing).
  WriteFile(dir.File("ties.y4m"),
            Y4mStream(32, 16, Flat(32, 16, 8, {{3, 4000}, {6, 4000}}), " F25:1 Ip"));
  ToolRun r = RunTool({"--report", dir.File("one"), "--worst", "1", dir.File("ties.y4m")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(dir.Has("one/worst-00003.png"));
  EXPECT_FALSE(dir.Has("one/worst-00006.png"));
  r = RunTool({"--report", dir.File("default"), dir.File("ties.y4m")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(dir.Has("default/worst-00003.png") && dir.Has("default/worst-00006.png"));
  EXPECT_NE(r.out.find("2 contact sheets"), std::string::npos) << r.out;
  // Programmes the old median rule showed nothing of: damaged alike throughout (the earliest
  // three), one frame, and two frames of which one is lossless.
  struct Programme {
    const char* name;
    Frames frames;
    std::vector<int> sheets;
  };
  const Programme programmes[] = {
      {"static",
       Flat(32, 16, 5, {{1, 5000}, {2, 5000}, {3, 5000}, {4, 5000}, {5, 5000}}),
       {1, 2, 3}},
      {"single", Flat(32, 16, 1, {{1, 5000}}), {1}},
      {"pair", Flat(32, 16, 2, {{2, 5000}}), {2}},
  };
  for (const Programme& p : programmes) {
    SCOPED_TRACE(p.name);
    WriteFile(dir.File("p.y4m"), Y4mStream(32, 16, p.frames, " F25:1 Ip"));
    r = RunTool({"--report", dir.File(p.name), dir.File("p.y4m")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> want;
    for (int n : p.sheets) {
      char name[32];
      std::snprintf(name, sizeof name, "worst-%05d.png", n);
      want.push_back(name);
    }
    EXPECT_EQ(test::ScratchDir::EntriesOf(dir.File(p.name), "worst-"), want);
  }
  // Damage in Cr only is found as well.
  WriteFile(dir.File("cr.y4m"),
            Y4mStream(32, 16, Flat(32, 16, 5, {{4, 6000}}, false, true), " F25:1 Ip"));
  r = RunTool({"--report", dir.File("cr"), dir.File("cr.y4m")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(dir.Has("cr/worst-00004.png"));
  EXPECT_EQ(Column(ReadFile(dir.File("cr/frames.csv")), "422-left", "none", 3)[3], "inf");
  // A stream where nothing changes: no worst frames, and the picture says why.
  WriteFile(dir.File("flat.y4m"), Y4mStream(32, 16, Flat(32, 16, 4), " F25:1 Ip"));
  r = RunTool({"--report", dir.File("flat"), dir.File("flat.y4m")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("0 contact sheets"), std::string::npos) << r.out;
  EXPECT_NE(ReadFile(dir.File("flat/report.svg")).find("No conversion changed any frame"),
            std::string::npos);
  EXPECT_TRUE(JsonHolds(dir.File("flat/summary.json"), "j['nothing_changed'] is True"));
}

// The points of the first polyline of the SVG's first panel, by frame: x, y.
std::vector<std::pair<double, double>> FirstPolyline(const std::string& svg) {
  std::vector<std::pair<double, double>> xy;
  const size_t at = svg.find("points=\"");
  std::istringstream points(svg.substr(at + 8, svg.find('"', at + 8) - at - 8));
  for (std::string point; points >> point;) {
    xy.emplace_back(std::atof(point.c_str()), std::atof(point.substr(point.find(',') + 1).c_str()));
  }
  return xy;
}

TEST(ReportPicture, LowerFiguresAreDrawnLowerAndNoFrameIsAveragedAway) {
  ScratchDir dir;
  // More frames than the 2000 points drawn, and more than the 4096 runs kept (where runs of
  // frames merge): the two damaged frames must still show, each where its frame is.
  struct Case {
    int32_t frames, milder, worse;  // the frame damaged by 3000, and the one by 9000
  } cases[] = {{2100, 1500, 10}, {10000, 9999, 7}, {50000, 24577, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    WriteFile(
        dir.File("long.y4m"),
        Y4mStream(8, 4, Flat(8, 4, c.frames, {{c.milder, 3000}, {c.worse, 9000}}), " F25:1 Ip"));
    ToolRun r = RunTool({"--report", dir.File("r"), "--worst", "0", dir.File("long.y4m")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto xy = FirstPolyline(ReadFile(dir.File("r/report.svg")));
    ASSERT_EQ(xy.size(), 2000u);
    double top = xy[0].second;
    for (const auto& p : xy)
      top = std::min(top, p.second);
    // Unchanged frames at the top; the milder frame lower; the worse one lower still, each at
    // its own frame's x (the plot is 690 wide from x = 80).
    std::vector<std::pair<double, double>> low;
    for (const auto& p : xy) {
      if (p.second != top)
        low.push_back(p);
    }
    ASSERT_EQ(low.size(), 2u);
    std::sort(low.begin(), low.end(), [](auto a, auto b) { return a.second < b.second; });
    auto x = [&](int32_t frame) { return 80 + (frame - 1) * 690.0 / (c.frames - 1); };
    EXPECT_NEAR(low[0].first, x(c.milder), 0.06);
    EXPECT_NEAR(low[1].first, x(c.worse), 0.06);
    EXPECT_GT(low[1].second, low[0].second) << "the axis is inverted";
  }
  // One frame: a point per line and panel, and its one tick label once per panel.
  WriteFile(dir.File("one.y4m"), Y4mStream(8, 4, Flat(8, 4, 1, {{1, 3000}}), " F25:1 Ip"));
  ToolRun r = RunTool({"--report", dir.File("p"), dir.File("one.y4m")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string svg = ReadFile(dir.File("p/report.svg"));
  size_t circles = 0, labels = 0;
  for (size_t at = svg.find("<circle cx"); at != std::string::npos;
       at = svg.find("<circle cx", at + 1))
    ++circles;
  for (size_t at = svg.find(">00:00:00:00<"); at != std::string::npos;
       at = svg.find(">00:00:00:00<", at + 1))
    ++labels;
  EXPECT_EQ(circles, 12u + 1u);  // and the one frame, which lost something, marked worst
  EXPECT_EQ(labels, 2u);
}

TEST(ReportWindow, ExactOnBigFramesAndClampedOnSmallOnes) {
  ScratchDir dir;
  // One damaged right pixel at (301, 204) of a flat 520x512 frame: 4:2:2 left pixel's error is
  // that pixel alone, so the worst window is the first that holds it, at (222, 145).
  Frames big = Flat(520, 512, 1);
  big[0][204 * 520 + 301].chroma1 = 9000;
  WriteFile(dir.File("big.y4m"), Y4mStream(520, 512, big, " F25:1 Ip"));
  ToolRun r = RunTool({"--report", dir.File("b"), "--worst", "0", dir.File("big.y4m")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string csv = ReadFile(dir.File("b/frames.csv"));
  EXPECT_EQ(Column(csv, "422-left", "none", 5)[0] + "," + Column(csv, "422-left", "none", 6)[0],
            "222,145");
  // A frame smaller than the window: the window is the frame.
  WriteFile(dir.File("small.y4m"), Y4mStream(40, 30, Flat(40, 30, 1, {{1, 3000}}), " F25:1 Ip"));
  r = RunTool({"--report", dir.File("s"), "--worst", "0", dir.File("small.y4m")});
  ASSERT_EQ(r.status, 0) << r.err;
  csv = ReadFile(dir.File("s/frames.csv"));
  for (int column : {5, 6, 7, 8})
    EXPECT_EQ(Column(csv, "420-average", "interlaced", column)[0],
              std::string(column == 7   ? "40"
                          : column == 8 ? "30"
                                        : "0"));
  // The progressive option with a 4:2:2 conversion: that conversion alone.
  r = RunTool({"--report", dir.File("n"), "--option", "422-left", "--option", "progressive",
               "--worst", "0", dir.File("small.y4m")});
  ASSERT_EQ(r.status, 0) << r.err;
  csv = ReadFile(dir.File("n/frames.csv"));
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2) << csv;
  EXPECT_EQ(Column(csv, "422-left", "none", 0).size(), 1u);
}

TEST(ReportWarnings, ClippedCodesAndAContradictingTag) {
  ScratchDir dir;
  // Codes of 65535 in a 10-bit stream, and an interlaced stream reported progressive only.
  WriteFile(dir.File("bad.y4m"),
            Y4mStream(16, 8, Flat(16, 8, 2, {{1, 3000}}), " F25:1 It", 10, 65535));
  const ToolRun r = RunTool({"--report", dir.File("r"), "--option", "420-average", "--option",
                             "progressive", dir.File("bad.y4m")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: " + dir.File("bad.y4m") +
                       ": 128 codes above the 10-bit range (up to 65535) were read as 1023"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("tagged interlaced, but the 4:2:0 figures reported pair its rows "
                       "progressively"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(JsonHolds(dir.File("r/summary.json"),
                        "[w['kind'] for w in j['warnings']] == ['codes_above_range', "
                        "'pairing_contradicts_tag'] and j['warnings'][0]['codes'] == 128 and "
                        "j['warnings'][0]['highest'] == 65535 and j['warnings'][0]['depth'] == 10 "
                        "and j['warnings'][1]['tagged'] == 'interlaced' and "
                        "all(w['file'] == '" +
                            dir.File("bad.y4m") + "' and w['message'] in ('" + dir.File("bad.y4m") +
                            ": 128 codes above the 10-bit range (up to 65535) were read as "
                            "1023', '" +
                            dir.File("bad.y4m") +
                            " is tagged interlaced, but the 4:2:0 figures reported pair its "
                            "rows progressively') for w in j['warnings'])"));
  // A delivered file tagged with another rate, interlacing and range than its source: each
  // named, with both tags, though its frames are the source's.
  const Frames frames = Flat(16, 8, 2, {{1, 3000}});
  WriteFile(dir.File("src.y4m"), Y4mStream(16, 8, frames, " F25:1 It"));
  WriteFile(dir.File("other.y4m"), Y4mStream(16, 8, frames, " F30000:1001 Ip XCOLORRANGE=FULL"));
  const ToolRun d = RunTool(
      {"--report", dir.File("d"), "--delivered", dir.File("other.y4m"), dir.File("src.y4m")});
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_NE(d.err.find(dir.File("other.y4m") +
                       ": its rate tag (30000:1001) differs from the source's (25:1)"),
            std::string::npos)
      << d.err;
  EXPECT_TRUE(JsonHolds(dir.File("d/summary.json"),
                        "[(w['tag'], w['source'], w['delivered']) for w in j['warnings'] if "
                        "w['kind'] == 'delivered_tag_differs'] == [('rate', '25:1', '30000:1001'), "
                        "('interlacing', 't', 'p'), ('range', 'none', 'FULL')]"));
  // The same tags written another way are the same: 50:2 is 25:1.
  WriteFile(dir.File("same.y4m"), Y4mStream(16, 8, frames, " F50:2 It"));
  const ToolRun same = RunTool(
      {"--report", dir.File("s"), "--delivered", dir.File("same.y4m"), dir.File("src.y4m")});
  EXPECT_EQ(same.err.find("tag ("), std::string::npos) << same.err;
}

TEST(ReportRange, AStreamsRangeTagDecidesItsSheetsUnlessRangeIsGiven) {
  ScratchDir dir;
  const std::string frames = Y4mStream(32, 16, Flat(32, 16, 3, {{2, 8000}}), " F25:1 Ip");
  WriteFile(dir.File("tagged.y4m"),
            std::string(frames).insert(frames.find('\n'), " XCOLORRANGE=FULL"));
  WriteFile(dir.File("plain.y4m"), frames);
  auto sheet = [&](const std::string& input, const std::vector<std::string>& more) {
    const std::string folder = input + (more.empty() ? "" : more.back());
    std::vector<std::string> args = {"--report", dir.File(folder), "--worst", "1"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(dir.File(input + ".y4m"));
    EXPECT_EQ(RunTool(args).status, 0);
    return ReadFile(dir.File(folder + "/worst-00002.png"));
  };
  // (Each sheet's title names its file, so sheets are compared only with the same file's.)
  const std::string tagged = sheet("tagged", {});
  EXPECT_TRUE(tagged == sheet("tagged", {"--range", "full"}));
  EXPECT_FALSE(tagged == sheet("tagged", {"--range", "limited"}));
  const std::string plain = sheet("plain", {});
  EXPECT_TRUE(plain == sheet("plain", {"--range", "limited"}));
  EXPECT_FALSE(plain == sheet("plain", {"--range", "full"}));
}

// ffmpeg on the PATH, which the project's set-up installs.
bool HaveFfmpeg() {
  return std::system("command -v ffmpeg > /dev/null 2>&1") == 0;
}

TEST(ReportDelivered, MeasuredAsFfmpegsPsnrMeasuresIt) {
  if (!HaveFfmpeg())
    GTEST_SKIP() << "ffmpeg is not installed";
  ScratchDir dir;
  // A busy 8-bit source, and what a 4:2:0 delivery of it decodes back to.
  const int32_t w = 96, h = 64;
  const Frames frames = Busy(w, h, 4, 500, -20000);
  WriteFile(dir.File("src.y4m"), Y4mStream(w, h, frames, " F25:1 Ip", 8));
  const std::string cd = "cd '" + dir.File("") + "' && ";
  ASSERT_EQ(std::system((cd + "ffmpeg -loglevel error -i src.y4m -vf "
                              "format=yuv420p,format=yuv444p -f yuv4mpegpipe delivered.y4m")
                            .c_str()),
            0);
  ASSERT_EQ(std::system((cd + "ffmpeg -loglevel error -i delivered.y4m -i src.y4m -lavfi "
                              "psnr=stats_file=psnr.txt -f null -")
                            .c_str()),
            0);
  const ToolRun r = RunTool({"--report", dir.File("r"), "--delivered", dir.File("delivered.y4m"),
                             "--worst", "0", dir.File("src.y4m")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string csv = ReadFile(dir.File("r/frames.csv"));
  const std::vector<std::string> cb = Column(csv, "delivered", "none", 3);
  const std::vector<std::string> cr = Column(csv, "delivered", "none", 4);
  ASSERT_EQ(cb.size(), 4u);
  // ffmpeg's PSNR is over 255; the report's over the 16-bit range of the host's samples, into
  // which 8-bit codes are shifted: the figures differ by 20 log10(65535 / (255 * 256)).
  const double offset = 20 * std::log10(65535.0 / (255.0 * 256.0));
  std::istringstream stats(ReadFile(dir.File("psnr.txt")));
  size_t n = 0;
  for (std::string line; std::getline(stats, line); ++n) {
    auto field = [&](const char* name) {
      return std::atof(line.substr(line.find(name) + std::strlen(name)).c_str());
    };
    ASSERT_LT(n, cb.size());
    EXPECT_NEAR(std::atof(cb[n].c_str()), field("psnr_u:") + offset, 0.006) << line;
    EXPECT_NEAR(std::atof(cr[n].c_str()), field("psnr_v:") + offset, 0.006) << line;
  }
  EXPECT_EQ(n, 4u);
  EXPECT_NE(r.out.find("delivered: follows "), std::string::npos) << r.out;
  EXPECT_TRUE(JsonHolds(dir.File("r/summary.json"),
                        "j['delivered']['name'] == '" + dir.File("delivered.y4m") +
                            "' and j['lines'][-1]['conversion'] == 'delivered' and "
                            "j['delivered']['naming'] in ('closest', 'none') and "
                            "j['delivered']['nearest']['conversion'].startswith('4')"));
  EXPECT_NE(ReadFile(dir.File("r/report.svg")).find(">delivered<"), std::string::npos);
  // A delivered file of another size, or with fewer frames, is refused before anything is
  // written.
  WriteFile(dir.File("small.y4m"), Y4mStream(w / 2, h, {frames[0]}, " F25:1 Ip", 8));
  WriteFile(dir.File("short.y4m"), Y4mStream(w, h, {frames[0]}, " F25:1 Ip", 8));
  for (const char* bad : {"small.y4m", "short.y4m"}) {
    const ToolRun refused = RunTool({"--report", dir.File(std::string("x-") + bad), "--delivered",
                                     dir.File(bad), dir.File("src.y4m")});
    EXPECT_EQ(refused.status, 1) << bad;
    EXPECT_NE(refused.err.find(dir.File(bad)), std::string::npos) << refused.err;
    EXPECT_FALSE(dir.Has(std::string("x-") + bad));
  }
}

// The Title of a PNG the tool wrote (its iTXt chunk), read back from the file's bytes.
std::string PngTitle(const std::string& png) {
  for (size_t at = 8; at + 12 <= png.size();) {
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(png[i])); };
    const size_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
    const std::string data = png.substr(at + 8, length);
    if (png.compare(at + 4, 4, "iTXt") == 0 && data.rfind(std::string("Title\0", 6), 0) == 0) {
      size_t text = 6 + 2;               // past the keyword, the compression flag and method
      text = data.find('\0', text) + 1;  // the language
      text = data.find('\0', text) + 1;  // the translated keyword
      return data.substr(text);
    }
    at += 12 + length;
  }
  return "";
}

// --start-timecode reaches every file that names a time: frames.csv, summary.json, the
// picture's ticks and the sheets' titles; a timecode the stream's rate has no such label for is
// refused as a command-line error before anything is written. A 1 fps stream of a day and a
// second runs on to 24:00:00:00.
TEST(ReportTimecode, AStartTimecodeReachesEveryFileAndAWrongOneIsRefused) {
  ScratchDir dir;
  WriteFile(dir.File("pal.y4m"), Y4mStream(4, 2, Flat(4, 2, 300, {{26, 3000}}), " F25:1 Ip"));
  ToolRun r = RunTool({"--report", dir.File("r"), "--worst", "1", "--start-timecode", "09:59:58:00",
                       dir.File("pal.y4m")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> tc =
      Column(ReadFile(dir.File("r/frames.csv")), "422-left", "none", 9);
  ASSERT_EQ(tc.size(), 300u);
  EXPECT_EQ(tc[0], "09:59:58:00");
  EXPECT_EQ(tc[50], "10:00:00:00");
  EXPECT_TRUE(JsonHolds(dir.File("r/summary.json"),
                        "j['source']['start_timecode'] == '09:59:58:00' and "
                        "j['worst_frames'][0]['timecode'] == '09:59:59:00'"));
  EXPECT_NE(PngTitle(ReadFile(dir.File("r/worst-00026.png"))).find("(09:59:59:00)"),
            std::string::npos);
  const std::string svg = ReadFile(dir.File("r/report.svg"));
  EXPECT_NE(svg.find(">10:00:00:00<"), std::string::npos);
  EXPECT_EQ(svg.find(">00:00:00:00<"), std::string::npos);
  // At 29.97 drop-frame, ;00 of a minute but every tenth is no label at all.
  WriteFile(dir.File("ntsc.y4m"), Y4mStream(4, 2, Flat(4, 2, 3), " F30000:1001 Ip"));
  for (const char* bad : {"00:01:00;00", "00:00:00:30", "10:00:00"}) {
    r = RunTool({"--report", dir.File("bad"), "--start-timecode", bad, dir.File("ntsc.y4m")});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find(std::string("--start-timecode ") + bad + ": "), std::string::npos)
        << r.err;
    EXPECT_FALSE(dir.Has("bad"));
  }
  WriteFile(dir.File("day.y4m"), Y4mStream(2, 2, Flat(2, 2, 86401), " F1:1 Ip"));
  r = RunTool({"--report", dir.File("day"), "--worst", "0", dir.File("day.y4m")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Column(ReadFile(dir.File("day/frames.csv")), "422-left", "none", 9).back(),
            "24:00:00:00");
}

// The time axis's tick labels, in the order drawn, of the first panel.
std::vector<std::string> TickLabels(const std::string& svg) {
  std::vector<std::string> labels;
  const std::string tick = "stroke=\"#888888\"/><text ";
  const std::string mark = "text-anchor=\"middle\">";
  for (size_t at = svg.find(tick); at != std::string::npos; at = svg.find(tick, at + 1)) {
    const size_t from = svg.find(mark, at) + mark.size();
    labels.push_back(svg.substr(from, svg.find('<', from) - from));
  }
  return std::vector<std::string>(labels.begin(), labels.begin() + labels.size() / 2);
}

// A rate a stream's header claims, from the sensible to the absurd: a timecode labels it as the
// docs say (one frame a day to 600 a second), or its frames go by number with one note that says
// so; the axis holds a few round ticks whatever the rate, and nothing wraps on the way.
TEST(ReportTimecode, HostileRatesAreLabelledOrNamedByNumberWithOneNote) {
  struct Case {
    const char* tag;
    bool labelled;
    bool noted;
  } cases[] = {
      {"F1152921504606846976:1", false, true},
      {"F120:9223372036854775807", false, true},
      {"F9223372036854775806:1001", false, true},
      {"F1:86401", false, true},
      {"F1000:1", false, true},
      {"F0:1", false, true},
      {"F25:1x", false, true},
      {"F99999999999999999999:1", false, true},
      {"F0:0", false, false},
      {"F600:1", true, false},
      {"F1:86400", true, false},
      {"F1:3600", true, false},
      {"F30000:1001", true, false},
      {"F9223372036854775807:9223372036854775807", true, false},
  };
  ScratchDir dir;
  const std::regex label("\\d{2,}:[0-5]\\d:[0-5]\\d[:;][0-5]\\d(\\.\\d)?");
  for (const Case& c : cases) {
    WriteFile(dir.File("s.y4m"),
              Y4mStream(2, 2, Flat(2, 2, 100, {{40, 3000}}), std::string(" ") + c.tag + " Ip"));
    const std::string folder = dir.File(std::string("r") + c.tag);
    const ToolRun r = RunTool({"--report", folder, "--worst", "1", "--quiet", dir.File("s.y4m")});
    ASSERT_EQ(r.status, 0) << c.tag << ": " << r.err;
    size_t notes = 0;
    for (size_t at = r.err.find("note: "); at != std::string::npos;
         at = r.err.find("note: ", at + 1))
      ++notes;
    EXPECT_EQ(notes, c.noted ? 1u : 0u) << c.tag << ": " << r.err;
    if (c.noted) {
      EXPECT_NE(r.err.find(std::string(c.tag) + " "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("frames are named by number\n"), std::string::npos) << r.err;
    }
    for (const std::string& tc : Column(ReadFile(folder + "/frames.csv"), "422-left", "none", 9)) {
      if (c.labelled) {
        EXPECT_TRUE(std::regex_match(tc, label)) << c.tag << ": '" << tc << "'";
      } else {
        EXPECT_EQ(tc, "") << c.tag;
      }
    }
    const std::string svg = ReadFile(folder + "/report.svg");
    EXPECT_NE(svg.find(c.labelled ? ">timecode (HH:MM:SS:FF)<" : ">frame<"), std::string::npos)
        << c.tag;
    const std::vector<std::string> ticks = TickLabels(svg);
    EXPECT_GE(ticks.size(), 2u) << c.tag;
    EXPECT_LE(ticks.size(), 9u) << c.tag;
    EXPECT_EQ(std::set<std::string>(ticks.begin(), ticks.end()).size(), ticks.size()) << c.tag;
    EXPECT_TRUE(JsonHolds(folder + "/summary.json",
                          std::string("(j['source']['start_timecode'] is None) == ") +
                              (c.labelled ? "False" : "True") +
                              " and (j['worst_frames'][0]['timecode'] is None) == " +
                              (c.labelled ? "False" : "True")))
        << c.tag;
  }
}

// A start timecode is two digits a field: a sign, a blank or a third digit is refused before
// anything is written, never read as hour 4294967295.
TEST(ReportTimecode, AStartTimecodeWithASignOrBlankIsRefused) {
  ScratchDir dir;
  WriteFile(dir.File("s.y4m"), Y4mStream(2, 2, Flat(2, 2, 3), " F30:1 Ip"));
  for (const char* bad : {"-1:00:00:00", "+1:00:00:00", " 1:00:00:00", "00:00:00:005",
                          "00:00:-1:00", "00:00:00:00 "}) {
    const ToolRun r =
        RunTool({"--report", dir.File("r"), "--start-timecode", bad, dir.File("s.y4m")});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_EQ(r.err, std::string("quillmote-preview: --start-timecode ") + bad +
                         ": it is not a timecode HH:MM:SS:FF (two digits a field, minutes and "
                         "seconds up to 59, frames up to 29 at this rate)\n");
    EXPECT_FALSE(dir.Has("r")) << bad;
  }
}

// With a delivered file, its worst frames get the sheets: the source, the delivered picture and
// the nearest conversion, titled with the delivered file's figures. The title lines are drawn
// whole: the bottom rows of '_' and 'y' are there, above the sheet.
TEST(ReportDelivered, ItsWorstFramesGetSheetsOfTheDelivery) {
  ScratchDir dir;
  const int32_t w = 48, h = 32;
  const Frames frames = Busy(w, h, 6, 700, -15000);
  WriteFile(dir.File("my_clip_y.y4m"), Y4mStream(w, h, frames, " F25:1 Ip", 8));
  ASSERT_EQ(RunTool({"--quiet", "-o", "420-average", "-o", "progressive", dir.File("my_clip_y.y4m"),
                     dir.File("own.y4m")})
                .status,
            0);
  // Frame 4 greyed out, frame 2 a little damaged: the worst two, worse than every conversion's.
  Frames delivered = frames;
  for (Pixel& p : delivered[3])
    p.chroma1 = p.chroma2 = 0;
  for (size_t i = 0; i < delivered[1].size(); i += 7)
    delivered[1][i].chroma2 = static_cast<int16_t>(delivered[1][i].chroma2 / 2);
  WriteFile(dir.File("delivered.y4m"), Y4mStream(w, h, delivered, " F25:1 Ip", 8));
  const ToolRun r = RunTool({"--report", dir.File("r"), "--delivered", dir.File("delivered.y4m"),
                             "--worst", "2", dir.File("my_clip_y.y4m")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(dir.Has("r/worst-00004.png") && dir.Has("r/worst-00002.png")) << r.out;
  EXPECT_FALSE(dir.Has("r/worst-00001.png") || dir.Has("r/worst-00003.png"));
  EXPECT_TRUE(JsonHolds(dir.File("r/summary.json"),
                        "[w['frame'] for w in j['worst_frames']] == [4, 2] and "
                        "all(w['conversion'] == 'delivered' for w in j['worst_frames'])"));
  // Frame 4 at 25 frames a second is 3 frames past 00:00:00:00.
  const std::string png = ReadFile(dir.File("r/worst-00004.png"));
  const std::string title = PngTitle(png);
  EXPECT_EQ(title.rfind(dir.File("my_clip_y.y4m") + ", frame 4 (00:00:00:03): delivered, Cb ", 0),
            0u)
      << title;
  std::FILE* file = std::fopen(dir.File("r/worst-00004.png").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  colour::RgbPicture sheet;
  std::string error;
  ASSERT_TRUE(media::ReadPng(file, &sheet, &error)) << error;
  std::fclose(file);
  // The title's text is drawn from 8 pixels down, 16 rows high: its two lowest rows (where
  // '_' and the tails of 'y' are) hold the text's light grey.
  size_t lit = 0;
  for (int32_t y = 8 + 14; y < 8 + 16; ++y) {
    for (int32_t x = 0; x < sheet.width; ++x)
      lit += sheet.r[static_cast<size_t>(y) * sheet.width + x] == 230;
  }
  EXPECT_GT(lit, 8u);
}

// ffmpeg's own 4:2:0 and 4:2:2 round trips, by each of its scalers, of two sources it draws
// itself: the family comes from the pictures (detail down the frame lost or kept), and the
// conversion named is the nearest of that family, whichever is nearest in its samples.
TEST(ReportDelivered, AnFfmpegDeliveryIsNamedByTheDetailItsChromaKept) {
  if (!HaveFfmpeg())
    GTEST_SKIP() << "ffmpeg is not installed";
  ScratchDir dir;
  const std::string cd = "cd '" + dir.File("") + "' && ffmpeg -loglevel error -y ";
  for (const char* source : {"testsrc2", "mandelbrot"}) {
    ASSERT_EQ(std::system((cd + "-f lavfi -i " + source +
                           "=s=160x120:r=25 -frames:v 4 -pix_fmt yuv444p src.y4m")
                              .c_str()),
              0);
    for (const char* scaler : {"bicubic", "bilinear", "lanczos", "area", "neighbor"}) {
      for (const char* format : {"yuv420p", "yuv422p"}) {
        SCOPED_TRACE(std::string(source) + " " + scaler + " " + format);
        const std::string scale = std::string("scale=flags=") + scaler;
        ASSERT_EQ(std::system((cd + "-i src.y4m -vf " + scale + ",format=" + format + "," + scale +
                               ",format=yuv444p delivered.y4m")
                                  .c_str()),
                  0);
        const ToolRun r = RunTool({"--report", dir.File("r"), "--delivered",
                                   dir.File("delivered.y4m"), "--worst", "0", dir.File("src.y4m")});
        ASSERT_EQ(r.status, 0) << r.err;
        const bool is420 = std::string(format) == "yuv420p";
        EXPECT_NE(r.out.find(is420 ? "a 4:2:0 conversion" : "a 4:2:2 conversion"),
                  std::string::npos)
            << r.out;
        EXPECT_TRUE(JsonHolds(
            dir.File("r/summary.json"),
            std::string("j['delivered']['family'] == '") + (is420 ? "4:2:0" : "4:2:2") +
                "' and j['delivered']['nearest']['pairing'] " + (is420 ? "!=" : "==") + " 'none'"))
            << r.out;
      }
    }
  }
}

}  // namespace
}  // namespace quillmote
