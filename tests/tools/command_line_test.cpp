// The preview tool's command line, without the plug-in: every option in each spelling, in and out
// of the modes it belongs to, numbers at and past the ends of their ranges, repeats, unknown
// options and wrong numbers of files, each with its exit status and its one line; usage errors
// as the tool itself says them; and --help, which must list every row and alias with its label,
// and stand in the README as it prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "chroma.h"
#include "command_line.h"
#include "option_names.h"
#include "preview.h"
#include "tool_files.h"
#include "tool_run.h"

namespace quillmote::preview {
namespace {

// What the tool would do with a command line whose first file holds `format`: the status, the
// one line, and the mode.
struct Verdict {
  // Stays 0 for an accepted command line; the cases below expect 2 for a wrong command line and 1
  // for an input of the wrong kind.
  int status = 0;
  // Shared by both steps of Judge, which is unambiguous because the second runs only when the
  // first has refused nothing.
  std::string message;
  // Means something only when status is 0: a command line refused while parsing leaves this
  // initial value in place.
  RunMode mode = RunMode::PatternSheet;
  CommandLine commandLine;
};

// Parses the arguments and then decides the mode, stopping at the first refusal. The format is
// handed in instead of being read from the first file, so a case can name files that do not exist.
Verdict Judge(std::vector<std::string> args, InputFormat format) {
  // Has to come before the pointers are collected: inserting moves the strings, and a short string
  // keeps its characters inside the object itself, so earlier pointers would dangle. The caller's
  // list is untouched, since args is a copy.
  args.insert(args.begin(), "quillmote-preview");
  // Writable pointers into args, valid as long as args is not changed. Unlike the list in
  // test::RunTool this one has no closing null pointer, so the count passed along is its only end
  // mark.
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  Verdict v;
  v.status =
      ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &v.commandLine, &v.message);
  // A refusal from the parser keeps its own status and message; the mode is decided only for a
  // command line that parsed.
  if (v.status == 0) {
    // The name goes into messages about the input, such as "in.mov: neither a PNG nor a Y4M
    // stream". It is empty when no file is given.
    const std::string name = v.commandLine.files.empty() ? "" : v.commandLine.files[0];
    v.status = DecideMode(v.commandLine, format, name, &v.mode, &v.message);
  }
  return v;
}

// kNone goes with a command line that names no input, and also with some that are refused for an
// unknown option or a missing value; kNeither is a file that is recognised as neither kind.
constexpr InputFormat kNone = InputFormat::None, kPng = InputFormat::Png, kY4m = InputFormat::Y4m,
                      kNeither = InputFormat::Neither;

// One command line that must be refused. The arguments leave out the tool's name, which Judge puts
// in front.
struct Case {
  std::vector<std::string> args;
  // Matters only if the parser accepts the arguments, as Judge does not reach the mode decision
  // otherwise.
  InputFormat format;
  // 2 for a wrong command line, 1 where the command line is sound but the input is of a kind the
  // mode cannot use.
  int status;
  std::string message;  // the whole line, for a refusal
};

// Compares whole messages, so the wording, the modes an option belongs to and their order are all
// fixed here: a mode added to an option, or a changed range, needs the matching cases changed too.
TEST(CommandLine, RefusesWhatHasNoPlaceAndSaysWhereItBelongs) {
  // The ending for --option: it lists the modes the option does belong to, as the tool must print
  // them.
  const std::string conversionOnly =
      "it belongs to a stream's conversion, a still's conversion and a report";
  // Shared by --range and --matrix, which belong to the same four modes. A stream's conversion is
  // not among them, so "--range full in.y4m out.y4m" is refused.
  const std::string colourModes =
      "it belongs to a still's conversion, a picture's sheet, a stream frame's sheet and a "
      "report";
  // The mode a message names shows what settled the refusal. --worst with two files belongs to
  // neither conversion, so both are named though the format is Y4M; --range belongs to one of
  // them, so the format has to tell which applies. With --report and --sheet together the mode is
  // the report, and --sheet is the option without effect. A message quotes the option as it was
  // typed, but the hint for "-o --" says --option=--, because "-o=VALUE" is itself an unknown
  // argument.
  const Case cases[] = {
      // Options in a mode they have no effect in.
      {{"--option", "420-average", "--sheet", "s.png"},
       kNone,
       2,
       "--option has no effect in the test pattern's sheet; " + conversionOnly},
      {{"--worst", "5", "--threads", "2", "in.y4m", "out.y4m"},
       kY4m,
       2,
       "--worst has no effect in a stream's conversion or a still's conversion; it belongs to a "
       "report"},
      {{"--range", "full", "in.y4m", "out.y4m"},
       kY4m,
       2,
       "--range has no effect in a stream's conversion; " + colourModes},
      {{"--matrix=bt601", "--sheet", "s.png"},
       kNone,
       2,
       "--matrix has no effect in the test pattern's sheet; " + colourModes},
      {{"--sheet", "s.png", "--frame", "2", "p.png"},
       kPng,
       2,
       "--frame has no effect in a picture's sheet; it belongs to a stream frame's sheet"},
      {{"--frame", "2", "in.y4m", "out.y4m"},
       kY4m,
       2,
       "--frame has no effect in a stream's conversion or a still's conversion; it belongs to a "
       "stream frame's sheet"},
      {{"--fail-below", "30", "in.y4m", "out.y4m"},
       kY4m,
       2,
       "--fail-below has no effect in a stream's conversion or a still's conversion; it belongs "
       "to a report"},
      {{"--delivered", "d.y4m", "--sheet", "s.png", "in.y4m"},
       kY4m,
       2,
       "--delivered has no effect in a picture's sheet or a stream frame's sheet; it belongs to "
       "a report"},
      {{"--report", "r", "--sheet", "s.png", "in.y4m"},
       kY4m,
       2,
       "--sheet has no effect in a report; it belongs to the test pattern's sheet, a picture's "
       "sheet and a stream frame's sheet"},
      // Numbers at and past the ends of their ranges, quoted as typed.
      {{"--sheet", "s.png", "--frame", "0", "in.y4m"},
       kY4m,
       2,
       "--frame takes a frame number from 1 to 9223372036854775807, not '0'"},
      {{"--sheet", "s.png", "--frame", "9223372036854775808", "in.y4m"},
       kY4m,
       2,
       "--frame takes a frame number from 1 to 9223372036854775807, not "
       "'9223372036854775808'"},
      {{"--sheet", "s.png", "--frame=12x", "in.y4m"},
       kY4m,
       2,
       "--frame takes a frame number from 1 to 9223372036854775807, not '12x'"},
      {{"--report", "r", "--worst", "1025", "in.y4m"},
       kY4m,
       2,
       "--worst takes a number from 0 to 1024, not '1025'"},
      {{"--report", "r", "--worst=-1", "in.y4m"},
       kY4m,
       2,
       "--worst takes a number from 0 to 1024, not '-1'"},
      {{"--report", "r", "--threads", "0", "in.y4m"},
       kY4m,
       2,
       "--threads takes a number from 1 to 1024, not '0'"},
      {{"--report", "r", "--fail-below", "200.01", "in.y4m"},
       kY4m,
       2,
       "--fail-below takes a PSNR in dB from 0 to 200, not '200.01'"},
      {{"--report", "r", "--fail-below=-0.5", "in.y4m"},
       kY4m,
       2,
       "--fail-below takes a PSNR in dB from 0 to 200, not '-0.5'"},
      {{"--report", "r", "--fail-below", "nan", "in.y4m"},
       kY4m,
       2,
       "--fail-below takes a PSNR in dB from 0 to 200, not 'nan'"},
      {{"--report", "r", "--fail-below=", "in.y4m"},
       kY4m,
       2,
       "--fail-below takes a PSNR in dB from 0 to 200, not ''"},
      {{"--matrix", "BT709", "a.png", "b.png"},
       kPng,
       2,
       "--matrix takes bt601, bt709 or bt2020, not 'BT709'"},
      {{"--range=tv", "a.png", "b.png"}, kPng, 2, "--range takes limited or full, not 'tv'"},
      {{"--report", "r", "--fail-below", "inf", "in.y4m"},
       kY4m,
       2,
       "--fail-below takes a PSNR in dB from 0 to 200, not 'inf'"},
      {{"--report", "r", "--fail-below=1e3", "in.y4m"},
       kY4m,
       2,
       "--fail-below takes a PSNR in dB from 0 to 200, not '1e3'"},
      // A number is decimal digits (a real one with at most one full stop), nothing else: no
      // sign, blank, hexadecimal, exponent or digit of another script.
      {{"--sheet", "s.png", "--frame=0x10", "in.y4m"},
       kY4m,
       2,
       "--frame takes a frame number from 1 to 9223372036854775807, not '0x10'"},
      {{"--sheet", "s.png", "--frame=+3", "in.y4m"},
       kY4m,
       2,
       "--frame takes a frame number from 1 to 9223372036854775807, not '+3'"},
      {{"--sheet", "s.png", "--frame", " 3", "in.y4m"},
       kY4m,
       2,
       "--frame takes a frame number from 1 to 9223372036854775807, not ' 3'"},
      {{"--sheet", "s.png", "--frame", "3 ", "in.y4m"},
       kY4m,
       2,
       "--frame takes a frame number from 1 to 9223372036854775807, not '3 '"},
      {{"--report", "r", "--worst=1e2", "in.y4m"},
       kY4m,
       2,
       "--worst takes a number from 0 to 1024, not '1e2'"},
      {{"--report", "r", "--threads=\xd9\xa3", "in.y4m"},
       kY4m,
       2,
       "--threads takes a number from 1 to 1024, not '\xd9\xa3'"},
      {{"--report", "r", "--threads=-0", "in.y4m"},
       kY4m,
       2,
       "--threads takes a number from 1 to 1024, not '-0'"},
      {{"--report", "r", "--fail-below=+30", "in.y4m"},
       kY4m,
       2,
       "--fail-below takes a PSNR in dB from 0 to 200, not '+30'"},
      {{"--report", "r", "--fail-below", " 30", "in.y4m"},
       kY4m,
       2,
       "--fail-below takes a PSNR in dB from 0 to 200, not ' 30'"},
      {{"--report", "r", "--fail-below=0x1e", "in.y4m"},
       kY4m,
       2,
       "--fail-below takes a PSNR in dB from 0 to 200, not '0x1e'"},
      {{"--report", "r", "--fail-below=3e1", "in.y4m"},
       kY4m,
       2,
       "--fail-below takes a PSNR in dB from 0 to 200, not '3e1'"},
      {{"--report", "r", "--fail-below=30.5.1", "in.y4m"},
       kY4m,
       2,
       "--fail-below takes a PSNR in dB from 0 to 200, not '30.5.1'"},
      {{"--report", "r", "--fail-below=.", "in.y4m"},
       kY4m,
       2,
       "--fail-below takes a PSNR in dB from 0 to 200, not '.'"},
      {{"--report", "r", "--fail-below=30,5", "in.y4m"},
       kY4m,
       2,
       "--fail-below takes a PSNR in dB from 0 to 200, not '30,5'"},
      // An empty value is no value: a usage error like a missing one.
      {{"--sheet="}, kNone, 2, "--sheet takes SHEET.png, not an empty value"},
      {{"--plugin=", "--sheet", "s.png"}, kNone, 2, "--plugin takes LIBRARY, not an empty value"},
      {{"--report", "r", "--start-timecode=", "in.y4m"},
       kY4m,
       2,
       "--start-timecode takes HH:MM:SS:FF, not an empty value"},
      {{"--report", "r", "--start-timecode", "", "in.y4m"},
       kY4m,
       2,
       "--start-timecode takes HH:MM:SS:FF, not an empty value"},
      {{"--report=", "in.y4m"}, kY4m, 2, "--report takes DIR, not an empty value"},
      {{"--report", "r", "--delivered=", "in.y4m"},
       kY4m,
       2,
       "--delivered takes FILE.y4m, not an empty value"},
      {{"--option=", "a", "b"}, kY4m, 2, "--option takes NAME, not an empty value"},
      {{"-o", "", "a", "b"}, kY4m, 2, "-o takes NAME, not an empty value"},
      {{"--matrix=", "a.png", "b.png"}, kPng, 2, "--matrix takes bt601, bt709 or bt2020, not ''"},
      // An option where a value belongs is not taken for the value.
      {{"--report", "--quiet", "in.y4m"},
       kY4m,
       2,
       "--report needs a value, not the option '--quiet' (for a value spelled so, give "
       "--report=--quiet)"},
      {{"--sheet", "-q"},
       kNone,
       2,
       "--sheet needs a value, not the option '-q' (for a value spelled so, give --sheet=-q)"},
      {{"-o", "--", "a", "b"},
       kY4m,
       2,
       "-o needs a value, not the option '--' (for a value spelled so, give --option=--)"},
      {{"--plugin", "--bogus", "a", "b"},
       kY4m,
       2,
       "--plugin needs a value, not the option '--bogus' (for a value spelled so, give "
       "--plugin=--bogus)"},
      {{"--report", "r", "--start-timecode", "--worst=3", "in.y4m"},
       kY4m,
       2,
       "--start-timecode needs a value, not the option '--worst=3' (for a value spelled so, give "
       "--start-timecode=--worst=3)"},
      // Repeats of an option that takes one value.
      {{"--report", "r", "--fail-below", "30", "--fail-below=35", "in.y4m"},
       kY4m,
       2,
       "--fail-below is given twice; give it once"},
      {{"--sheet=a.png", "--sheet", "b.png"}, kNone, 2, "--sheet is given twice; give it once"},
      {{"--plugin", "a.so", "--plugin", "b.so"}, kNone, 2, "--plugin is given twice; give it once"},
      // Unknown options, missing values, values where none is taken.
      {{"--bogus"}, kNone, 2, "unknown argument '--bogus' (see --help)"},
      {{"-x", "a", "b"}, kNone, 2, "unknown argument '-x' (see --help)"},
      {{"--optionx", "a"}, kNone, 2, "unknown argument '--optionx' (see --help)"},
      {{"-o=422-left", "a", "b"}, kNone, 2, "unknown argument '-o=422-left' (see --help)"},
      {{"--quiet=1", "a", "b"}, kNone, 2, "--quiet takes no value, not '1'"},
      {{"a", "b", "--option"}, kNone, 2, "--option needs a value (see --help)"},
      {{"-o"}, kNone, 2, "-o needs a value (see --help)"},
      // Files that no mode takes, and inputs a mode cannot use.
      {{"only-input.y4m"},
       kY4m,
       2,
       "an OUTPUT is needed after INPUT (\"-\" for standard output), or --sheet SHEET.png for a "
       "contact sheet of INPUT"},
      {{"a", "b", "c"}, kY4m, 2, "too many files: give INPUT and OUTPUT only"},
      {{"--sheet", "s.png", "a", "b"},
       kY4m,
       2,
       "a sheet is made of one INPUT: give --sheet SHEET.png INPUT"},
      {{"--report", "r"}, kNone, 2, "a report is made of one stream: give --report DIR INPUT.y4m"},
      {{"--report", "r", "a.y4m", "b.y4m"},
       kY4m,
       2,
       "a report is made of one stream: give --report DIR INPUT.y4m"},
      {{"--report", "r", "--delivered", "-", "-"},
       kY4m,
       2,
       "the source and the delivered file cannot both be standard input"},
      {{"--report", "r", "in.png"}, kPng, 1, "in.png: a PNG still; the report takes a Y4M stream"},
      {{"in.mov", "out.y4m"}, kNeither, 1, "in.mov: neither a PNG nor a Y4M stream"},
      {{"--sheet", "s.png", "in.mov"}, kNeither, 1, "in.mov: neither a PNG nor a Y4M stream"},
  };
  // The checks in this loop are EXPECT, not ASSERT, so one failing case does not hide the ones
  // after it.
  for (const Case& c : cases) {
    const Verdict v = Judge(c.args, c.format);
    // The expected message doubles as the label that tells which case failed.
    EXPECT_EQ(v.status, c.status) << c.message;
    EXPECT_EQ(v.message, c.message);
  }
}

// The counterpart of the refusals: each command line must be accepted, lead to the right mode and
// keep the value as typed. Together the cases show that the ends of the ranges are included, such
// as 0 and 200 for --fail-below where -0.5 and 200.01 are refused.
TEST(CommandLine, EveryOptionInEverySpellingInTheModesItBelongsTo) {
  // One command line that must be accepted, with the single option whose value is looked at; the
  // other options on the line are not checked.
  struct Accepted {
    std::vector<std::string> args;
    InputFormat format;
    RunMode mode;
    Opt option;
    std::string text;  // the value kept
  };
  // The same shape can give different modes: "--sheet s.png FILE" is a picture's sheet for a PNG
  // and a frame's sheet for a stream, and with no file it is the test pattern's. An empty command
  // line is the pattern's sheet too. "-q --quiet" is accepted although --sheet given twice is not,
  // since only an option that takes one value refuses a repeat.
  const Accepted cases[] = {
      {{"--option", "422-left", "a.y4m", "b.y4m"},
       kY4m,
       RunMode::StreamConversion,
       Opt::Option,
       "422-left"},
      {{"-o", "4:4:4->4:2:0 平均", "a.png", "b.png"},
       kPng,
       RunMode::StillConversion,
       Opt::Option,
       "4:4:4->4:2:0 平均"},
      {{"--option=progressive", "--report", "r", "a.y4m"},
       kY4m,
       RunMode::Report,
       Opt::Option,
       "progressive"},
      {{"--sheet=s.png"}, kNone, RunMode::PatternSheet, Opt::Sheet, "s.png"},
      {{}, kNone, RunMode::PatternSheet, Opt::Sheet, ""},
      {{"--sheet", "s.png", "p.png"}, kPng, RunMode::PictureSheet, Opt::Sheet, "s.png"},
      {{"--sheet", "s.png", "--frame", "9223372036854775807", "a.y4m"},
       kY4m,
       RunMode::FrameSheet,
       Opt::Frame,
       "9223372036854775807"},
      {{"--frame=1", "--sheet", "s.png", "a.y4m"}, kY4m, RunMode::FrameSheet, Opt::Frame, "1"},
      {{"--matrix=bt2020", "--sheet", "s.png", "a.y4m"},
       kY4m,
       RunMode::FrameSheet,
       Opt::Matrix,
       "bt2020"},
      {{"--matrix", "bt601", "a.png", "b.png"},
       kPng,
       RunMode::StillConversion,
       Opt::Matrix,
       "bt601"},
      {{"--range", "full", "--sheet", "s.png", "p.png"},
       kPng,
       RunMode::PictureSheet,
       Opt::Range,
       "full"},
      {{"--range=limited", "--report", "r", "a.y4m"}, kY4m, RunMode::Report, Opt::Range, "limited"},
      {{"--report=r", "a.y4m"}, kY4m, RunMode::Report, Opt::Report, "r"},
      {{"--report", "r", "--delivered=d.y4m", "a.y4m"},
       kY4m,
       RunMode::Report,
       Opt::Delivered,
       "d.y4m"},
      {{"--report", "r", "--fail-below", "0", "a.y4m"}, kY4m, RunMode::Report, Opt::FailBelow, "0"},
      {{"--report", "r", "--fail-below=200", "a.y4m"},
       kY4m,
       RunMode::Report,
       Opt::FailBelow,
       "200"},
      {{"--report", "r", "--worst", "0", "a.y4m"}, kY4m, RunMode::Report, Opt::Worst, "0"},
      {{"--report", "r", "--worst=1024", "a.y4m"}, kY4m, RunMode::Report, Opt::Worst, "1024"},
      {{"--report", "r", "--threads", "1", "a.y4m"}, kY4m, RunMode::Report, Opt::Threads, "1"},
      {{"--plugin=p.so", "a.y4m", "b.y4m"}, kY4m, RunMode::StreamConversion, Opt::Plugin, "p.so"},
      {{"--plugin", "p.so", "--sheet", "s.png"}, kNone, RunMode::PatternSheet, Opt::Plugin, "p.so"},
      {{"-q", "--quiet", "a.png", "b.png"}, kPng, RunMode::StillConversion, Opt::Quiet, ""},
      {{"--quiet", "--sheet", "s.png"}, kNone, RunMode::PatternSheet, Opt::Quiet, ""},
      // A value spelled as an option, joined to its option; a number as the docs write it.
      {{"--report=--quiet", "a.y4m"}, kY4m, RunMode::Report, Opt::Report, "--quiet"},
      {{"--sheet=-q", "a.y4m"}, kY4m, RunMode::FrameSheet, Opt::Sheet, "-q"},
      {{"--sheet", "-", "a.y4m"}, kY4m, RunMode::FrameSheet, Opt::Sheet, "-"},
      {{"--report", "r", "--fail-below", ".5", "a.y4m"},
       kY4m,
       RunMode::Report,
       Opt::FailBelow,
       ".5"},
      {{"--report", "r", "--fail-below=35.", "a.y4m"},
       kY4m,
       RunMode::Report,
       Opt::FailBelow,
       "35."},
      {{"--report", "r", "--worst", "007", "a.y4m"}, kY4m, RunMode::Report, Opt::Worst, "007"},
  };
  for (const Accepted& c : cases) {
    const Verdict v = Judge(c.args, c.format);
    // The empty command line has no first argument to serve as a label.
    const std::string what = c.args.empty() ? "(nothing)" : c.args[0];
    // ASSERT here, because after a refusal the mode and the values checked below would say
    // nothing; the first refused case therefore ends the test.
    ASSERT_EQ(v.status, 0) << what << ": " << v.message;
    EXPECT_EQ(v.mode, c.mode) << what;
    // The text is the value before conversion, so "007" and "35." are kept with their zeros and
    // full stop. It is empty for --quiet, which takes no value, and for an option that was not
    // given.
    EXPECT_EQ(v.commandLine[c.option].text, c.text) << what;
    // Every case but the empty command line gives the option it looks at, so only that one expects
    // false.
    EXPECT_EQ(v.commandLine.Given(c.option), !c.args.empty()) << what;
  }
  // Numbers arrive as numbers, the largest frame exactly; repeatable options keep every value.
  Verdict v = Judge({"--sheet", "s.png", "--frame", "9223372036854775807", "a.y4m"}, kY4m);
  // The largest signed 64-bit number, 2^63 - 1. A conversion by way of double would round it to
  // 2^63, so equality shows that it was read as an integer.
  EXPECT_EQ(v.commandLine[Opt::Frame].integer, 9223372036854775807);
  // Judge returns a new Verdict, so nothing from the previous command line is carried over.
  v = Judge({"--report", "r", "--fail-below=35.5", "--worst", "7", "-o", "420-average",
             "--option=progressive", "a.y4m"},
            kY4m);
  // 35.5 has an exact binary form, as has 0.5 below, so comparing for equality is sound.
  EXPECT_EQ(v.commandLine[Opt::FailBelow].number, 35.5);
  EXPECT_EQ(v.commandLine[Opt::Worst].integer, 7);
  // The short and the long spelling fill one list, in the order of the command line.
  EXPECT_EQ(v.commandLine[Opt::Option].values,
            (std::vector<std::string>{"420-average", "progressive"}));
  v = Judge({"--report", "r", "--fail-below=.5", "--worst", "007", "a.y4m"}, kY4m);
  EXPECT_EQ(v.commandLine[Opt::FailBelow].number, 0.5);
  // Leading zeros do not change the number, though the text keeps them.
  EXPECT_EQ(v.commandLine[Opt::Worst].integer, 7);
  // After "--" everything is a file, and "-" always is one.
  v = Judge({"--", "-weird.y4m", "--out.y4m"}, kY4m);
  // Without the "--" in front, "--out.y4m" would be read as an option.
  EXPECT_EQ(v.status, 0) << v.message;
  // The "--" itself is not kept among the files.
  EXPECT_EQ(v.commandLine.files, (std::vector<std::string>{"-weird.y4m", "--out.y4m"}));
  v = Judge({"-", "-"}, kY4m);
  // Standard input to standard output. The expected mode differs from the one a Verdict starts
  // with, so this cannot pass on a command line that was refused.
  EXPECT_EQ(v.mode, RunMode::StreamConversion);
  v = Judge({"--report", "r", "--", "--quiet"}, kY4m);
  EXPECT_EQ(v.status, 0) << v.message;
  // The name after "--" is the report's one input.
  EXPECT_EQ(v.commandLine.files, (std::vector<std::string>{"--quiet"}));
  // Shows that the word was not taken as an option as well as a file.
  EXPECT_FALSE(v.commandLine.Given(Opt::Quiet));
}

// --help and --version must arrive: written to a full disk they fail with one line, exit 1.
TEST(CommandLine, HelpAndVersionThatCannotBeWrittenFail) {
  // Each option gets fresh streams, so the text read back belongs to this run alone.
  for (const char* option : {"--help", "--version", "-h"}) {
    // Linux's /dev/full opens normally but fails each write with ENOSPC. Text that fits in the
    // stream's buffer fails only when it is flushed, so the tool has to flush and check before it
    // returns; looking at the result of its print calls is not enough.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::FILE* in = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // Named strings, because argv needs writable characters that live until the call returns.
    std::string tool = "quillmote-preview", arg = option;
    char* argv[] = {tool.data(), arg.data(), nullptr};
    // Called directly because test::RunTool always supplies its own temporary file as standard
    // output.
    const int status = RunPreview(2, argv, in, full, err);
    std::fclose(full);
    std::rewind(err);
    char line[512] = {};
    // The text is built from the count that was read, so it does not depend on a closing zero
    // byte.
    const size_t n = std::fread(line, 1, sizeof line - 1, err);
    std::fclose(err);
    std::fclose(in);
    const std::string text(line, n);
    EXPECT_EQ(status, 1) << option;
    // The end of the line is the system's text for ENOSPC. Comparing the whole stream also shows
    // that nothing else was written to standard error.
    EXPECT_EQ(text, "quillmote-preview: cannot write standard output: No space left on device\n")
        << option;
  }
}

// The tool's own run: one line with its name, control characters escaped, and the plug-in not
// loaded for a command line it refuses (the plug-in named does not exist).
TEST(CommandLine, TheToolSaysOneLineAndLoadsNothingForAWrongCommandLine) {
  // Each line names a plug-in that cannot be loaded, or none at all, so an attempt to load it
  // would show in the message. The first line carries an escape and a delete character in a value,
  // the third a tab in an option's name.
  const std::vector<std::vector<std::string>> lines = {
      {"--plugin", "/nonexistent.so", "--frame", "\x1b[2J\x7f", "--sheet", "s.png", "a.y4m"},
      {"--plugin", "/nonexistent.so", "--worst", "3", "a.y4m", "b.y4m"},
      {"--plugin=/nonexistent.so", "--\t<&\\"},
      {"--plugin=/nonexistent.so", "--sheet="},
      {"--plugin=", "--sheet", "s.png"},
      {"--plugin", "/nonexistent.so", "--report", "--quiet", "a.y4m"},
      {"--plugin", "/nonexistent.so", "--report", "r", "--start-timecode=", "a.y4m"},
  };
  for (const std::vector<std::string>& args : lines) {
    const test::ToolRun r = test::RunTool(args);
    // 2 is the status of a usage error; a plug-in that fails to load gives 1, as the UsageErrors
    // test shows.
    EXPECT_EQ(r.status, 2) << r.err;
    // rfind from position 0 asks whether the text starts with the tool's name.
    EXPECT_EQ(r.err.rfind("quillmote-preview: ", 0), 0u) << r.err;
    // Exactly one newline means one line, however long the quoted value is.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // The newline is left out of the set, as the line has to end with one.
    EXPECT_EQ(r.err.find_first_of("\x1b\x7f\t"), std::string::npos) << r.err;
    // The refusal of "--plugin=" names the option, spelled without a hyphen inside, so it does not
    // match; the load error says "plug-in" and would.
    EXPECT_EQ(r.err.find("plug-in"), std::string::npos) << r.err;
  }
  const test::ToolRun hostile = test::RunTool(lines[0]);
  // Each control character comes out as four visible ones, while the printable "[2J" between them
  // stays as it is.
  EXPECT_NE(hostile.err.find("not '\\x1b[2J\\x7f'"), std::string::npos) << hostile.err;
}

// Goes through the tool's entry point instead of Judge, so it covers what the user sees: the exit
// status and the text on standard error.
TEST(PreviewStream, UsageErrors) {
  EXPECT_EQ(test::RunTool({"only-input.y4m"}).status, 2);
  // A number out of range is quoted as typed, not as it was clamped.
  for (const char* frame : {"99999999999999999999", "0", "-3", "12x"}) {
    // "-3" stands as a separate argument here, yet it has to reach the number check and be quoted
    // by it, not be refused as an option in a value's place.
    const test::ToolRun r = test::RunTool({"--sheet", "s.png", "--frame", frame, "in.y4m"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(std::string("not '") + frame + "'"), std::string::npos) << r.err;
    // The closing quote is what makes this check work. The message always states the range as "1
    // to 9223372036854775807, not", where a comma follows the number; the number followed by a
    // quote would appear only if the clamped value were quoted in place of the typed one.
    EXPECT_EQ(r.err.find("9223372036854775807'"), std::string::npos) << r.err;
  }
  EXPECT_EQ(test::RunTool({"--bogus"}).status, 2);
  EXPECT_EQ(test::RunTool({"--option"}).status, 2);
  // With no files and no other option this is a valid command line for the pattern's sheet, so the
  // tool goes on to load the plug-in and fails there, with status 1 instead of 2.
  const test::ToolRun missing = test::RunTool({"--plugin", "/nonexistent/quillmote.so"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot load plug-in library"), std::string::npos) << missing.err;
}

// The texts are written out here and not taken from the option tables, so a label or default
// changed in a table shows up as a failure.
TEST(PreviewHelp, ListsEveryOptionWithItsLabel) {
  const test::ToolRun r = test::RunTool({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* text :
       {"422-left", "4:4:4->4:2:2 左ピクセル", "422-average", "4:4:4->4:2:2 平均", "420-top-left",
        "4:4:4->4:2:0 左上ピクセル", "420-average", "4:4:4->4:2:0 平均", "progressive",
        "プログレッシブ", "--matrix M", "(default bt709)", "--range R", "(default limited",
        "--frame N", "-strict -1", "of 1 to 16 bits"}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  }
}

// --help as printed with `plugin` as the default plug-in.
std::string HelpText(const char* plugin = "/usr/lib/quillmote/quillmote.so") {
  // PrintHelp writes to a stream, so a temporary file collects the text to be read back.
  std::FILE* f = std::tmpfile();
  PrintHelp(f, plugin);
  // The position after printing is the length of the text, which sizes the buffer before the
  // rewind loses it.
  std::string text(static_cast<size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  // Cut to the bytes really read, so a short read leaves no zero bytes at the end.
  text.resize(std::fread(text.data(), 1, text.size(), f));
  std::fclose(f);
  return text;
}

// Walks the tool's own tables, so an option or alias added there without its line in the help
// fails here.
TEST(CommandLine, HelpListsEveryRowAndAliasWithinEightyColumns) {
  const std::string help = HelpText();
  for (const OptionRow& row : kOptionTable) {
    // Four blanks take the place of a two-character alias with its comma and blank, which keeps
    // the long names in one column.
    std::string spelling =
        (row.alias != nullptr ? std::string(row.alias) + ", " : std::string(4, ' ')) + row.name;
    if (row.argName != nullptr)
      spelling += std::string(" ") + row.argName;
    // The newline and two blanks tie the match to the start of an option's line; a mention within
    // a description does not count.
    const size_t at = help.find("\n  " + spelling);
    ASSERT_NE(at, std::string::npos) << spelling;
    // The prefix is 3 characters long, so this is the character right after the spelling. It has
    // to be a blank or the end of the line, or "--frame N" would also match a line for "--frame
    // NAME".
    EXPECT_NE(std::string(" \n").find(help[at + 3 + spelling.size()]), std::string::npos)
        << spelling;
  }
  for (const OptionName& o : kOptionNames) {
    // The label starts 14 columns after the short name does, so "422-left" is followed by 14 - 8 =
    // 6 blanks. A short name therefore may not be longer than 14 characters.
    EXPECT_NE(help.find(std::string(o.shortName) + std::string(14 - std::strlen(o.shortName), ' ') +
                        o.label + "\n"),
              std::string::npos)
        << o.shortName;
  }
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    size_t chars = 0;
    // Counts characters, not bytes: in UTF-8 a byte of the form 10xxxxxx continues a character and
    // is skipped, so 左, which takes three bytes, counts once.
    for (char ch : line)
      chars += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    EXPECT_LE(chars, 80u) << line;
  }
}

// The README's list of the tool's options is --help's, as printed, between its two markers.
TEST(CommandLine, TheReadmeShowsTheOptionsAsHelpPrintsThem) {
  // A file that cannot be opened leaves the text empty, and the check for the opening marker then
  // fails and names the path.
  std::ifstream file(QUILLMOTE_README);
  std::stringstream readme;
  readme << file.rdbuf();
  const std::string text = readme.str();
  // Includes the opening fence and its newline, so the text taken out starts at the first line of
  // the options.
  const std::string begin = "<!-- quillmote-preview --help: options -->\n```text\n";
  // Starts at the closing fence, so the newline that ends the last option line stays in the text
  // compared.
  const std::string end = "```\n<!-- end of options -->";
  const size_t from = text.find(begin), to = text.find(end);
  ASSERT_NE(from, std::string::npos) << "no options block in " << QUILLMOTE_README;
  ASSERT_NE(to, std::string::npos);
  // The length runs from the end of the opening marker to the start of the closing one.
  const std::string shown = text.substr(from + begin.size(), to - from - begin.size());
  // A fixed phrase stands in for the default plug-in's path, so the README does not depend on
  // where the tool is installed.
  const std::string help = HelpText("the one installed or built beside the tool");
  // The README's block starts at this heading; what the help prints before it is not compared.
  // Renaming the heading means changing it here as well.
  const size_t options = help.find("\nConverting a stream");
  ASSERT_NE(options, std::string::npos);
  // The + 1 skips the newline found in front of the heading. The comparison is exact, blanks and
  // line ends included.
  EXPECT_EQ(shown, help.substr(options + 1)) << "update the README's block from --help";
}

// The averages worked in the texts users read (the plug-in's page and both release readmes)
// are the engine's: each "a and b give c" read from the text, c checked against HalfSum.
TEST(Docs, TheAveragesWorkedInTheTextsAreTheEngines) {
  // One text and the way it words its examples. Each pattern must have three groups: the first
  // text gives only a and the average, so its pattern ends in an empty group, and that emptiness
  // tells the two forms apart.
  struct Text {
    // Appended directly to the source directory, hence the leading slash.
    const char* path;
    const char* pattern;  // a, b and the average, in that order
  } texts[] = {
      {"/docs/plugin.md", "(\u2212?\\d+) / 2 gives (\u2212?\\d+)()"},
      {"/release/readme-en.txt.in", "(-?\\d+) and (-?\\d+)\\s+gives (-?\\d+)"},
      {"/release/readme-ja.txt.in", "(-?\\d+) と (-?\\d+) の組なら\\s*(-?\\d+)"},
  };
  // std::stoi does not accept the typographic minus sign U+2212, so a leading one is replaced by a
  // hyphen; numbers with a plain hyphen or no sign pass unchanged.
  auto number = [](std::string text) {
    const std::string minus = "\u2212";
    if (text.rfind(minus, 0) == 0)
      text = "-" + text.substr(minus.size());
    return std::stoi(text);
  };
  for (const Text& t : texts) {
    std::ifstream file(std::string(QUILLMOTE_SOURCE_DIR) + t.path);
    std::stringstream all;
    all << file.rdbuf();
    const std::string text = all.str();
    const std::regex example(t.pattern);
    // Counted so that a text that is missing, or reworded until the pattern no longer matches,
    // fails instead of passing with nothing checked.
    int found = 0;
    // The iterator refers to both text and example, so they are named variables that outlive the
    // loop; end is the default iterator that marks no further match.
    for (std::sregex_iterator m(text.begin(), text.end(), example), end; m != end; ++m) {
      ++found;
      // "a / 2 gives c" is the pair (a, 0).
      const int a = number((*m)[1]);
      const int b = (*m)[3].length() > 0 ? number((*m)[2]) : 0;
      // The average is group 3 in the form with two numbers and group 2 in the other: "5 and 2
      // gives 3" yields 5, 2 and 3, while "7 / 2 gives 3" yields 7, 0 and 3.
      const int c = number((*m)[3].length() > 0 ? (*m)[3].str() : (*m)[2].str());
      // The numbers in the texts must fit in 16 bits, or the casts would check a different pair
      // from the one written.
      EXPECT_EQ(HalfSum(static_cast<int16_t>(a), static_cast<int16_t>(b)), c)
          << t.path << ": " << (*m)[0];
    }
    EXPECT_GT(found, 0) << "no worked average in " << t.path;
  }
}

}  // namespace
}  // namespace quillmote::preview
