/*
 * Turns the arguments into checked option values and file names, decides which run mode they ask
 * for, and prints the help, all driven by one option table. ParseCommandLine finds the row of each
 * option and has Store check the value. CandidateModes then narrows the modes by the options and
 * the number of files, before the input's format matters, and DecideMode picks one from that
 * format. CheckOptions serves both stages, so an option is refused once no remaining mode uses it.
 * A failure leaves a message in *error and returns 2 for a wrong command line, 1 for an unsuitable
 * input.
 */
#include "command_line.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "numbers.h"
#include "option_names.h"

namespace quillmote::preview {
namespace {

constexpr const char* kTool = "quillmote-preview";
constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();

// A ModeSet has one bit per run mode, so sets are joined with | and tested with &. These two modes
// stay together until the input's format tells a stream from a still.
constexpr ModeSet kConversions = Modes(RunMode::StreamConversion, RunMode::StillConversion);
// With no file the sheet is of the test pattern; with one, the input's format chooses between the
// other two.
constexpr ModeSet kSheets =
    Modes(RunMode::PatternSheet, RunMode::PictureSheet, RunMode::FrameSheet);
constexpr ModeSet kReport = Modes(RunMode::Report);
constexpr ModeSet kConversionsAndReport = kConversions | kReport;
constexpr ModeSet kFrameSheet = Modes(RunMode::FrameSheet);
// Where samples are shown as R'G'B' or made from it: a still, a sheet of the user's picture or
// frame, a report's sheets. The test pattern is drawn in BT.709 full range and shown so.
constexpr ModeSet kColour =
    Modes(RunMode::StillConversion, RunMode::PictureSheet, RunMode::FrameSheet, RunMode::Report);

}  // namespace

// One row per option, in the columns of OptionRow that the first line names.
// clang-format off
const OptionRow kOptionTable[kOptionRows] = {
    // id                name                alias    kind              argName        what              least most       choices                       repeatable modes                  help
    {Opt::Option,        "--option",         "-o",    ArgKind::Text,    "NAME",        nullptr,          0,    0,         {},                           true,      kConversionsAndReport, "turn on an option, named by its short name or by its label as the host shows it; a report reports on the conversions named (all by default):"},
    {Opt::Sheet,         "--sheet",          nullptr, ArgKind::Text,    "SHEET.png",   nullptr,          0,    0,         {},                           false,     kSheets,               "write the contact sheet there (with no file at all, of the test pattern into quillmote-sheet.png)"},
    {Opt::Frame,         "--frame",          nullptr, ArgKind::Integer, "N",           "a frame number", 1,    kMaxInt64, {},                           false,     kFrameSheet,           "the frame of INPUT.y4m the sheet shows (default 1)"},
    {Opt::Report,        "--report",         nullptr, ArgKind::Text,    "DIR",         nullptr,          0,    0,         {},                           false,     kReport,               "the chroma-loss report of a whole stream, into DIR"},
    {Opt::Delivered,     "--delivered",      nullptr, ArgKind::Text,    "FILE.y4m",    nullptr,          0,    0,         {},                           false,     kReport,               "the delivered programme decoded back to 4:4:4 Y4M, measured against the source beside the conversions"},
    {Opt::FailBelow,     "--fail-below",     nullptr, ArgKind::Real,    "DB",          "a PSNR in dB",   0,    200,       {},                           false,     kReport,               "exit 3 when a frame's Cb or Cr PSNR is below DB: the delivered file's (its luma's too) with --delivered, else a reported conversion's"},
    {Opt::StartTimecode, "--start-timecode", nullptr, ArgKind::Text,    "HH:MM:SS:FF", "a timecode",     0,    0,         {},                           false,     kReport,               "the timecode of the first frame, for a programme that starts at 10:00:00:00 (HH:MM:SS;FF at the drop-frame rates; default 00:00:00:00)"},
    {Opt::Worst,         "--worst",          nullptr, ArgKind::Integer, "K",           "a number",       0,    1024,      {},                           false,     kReport,               "how many of the worst frames get a contact sheet (default 3)"},
    {Opt::Threads,       "--threads",        nullptr, ArgKind::Integer, "N",           "a number",       1,    1024,      {},                           false,     kReport,               "frames worked at once (default: one per processor; under ulimit -v, one per 128 MiB at most)"},
    {Opt::Matrix,        "--matrix",         nullptr, ArgKind::Choice,  "M",           nullptr,          0,    0,         {"bt601", "bt709", "bt2020"}, false,     kColour,               "R'G'B' <-> Y'CbCr matrix: bt601, bt709 or bt2020 (default bt709)"},
    {Opt::Range,         "--range",          nullptr, ArgKind::Choice,  "R",           nullptr,          0,    0,         {"limited", "full"},          false,     kColour,               "Y'CbCr range: limited or full (default limited; a stream tagged XCOLORRANGE=FULL is shown as full)"},
    {Opt::Plugin,        "--plugin",         nullptr, ArgKind::Text,    "LIBRARY",     nullptr,          0,    0,         {},                           false,     kEveryMode,            "the plug-in library to load (default: $QUILLMOTE_PLUGIN, or"},
    {Opt::Quiet,         "--quiet",          "-q",    ArgKind::Flag,    nullptr,       nullptr,          0,    0,         {},                           true,      kEveryMode,            "no progress on standard error"},
    {Opt::Version,       "--version",        nullptr, ArgKind::Flag,    nullptr,       nullptr,          0,    0,         {},                           true,      kEveryMode,            "the tool's version"},
    {Opt::Help,          "--help",           "-h",    ArgKind::Flag,    nullptr,       nullptr,          0,    0,         {},                           true,      kEveryMode,            "this text"},
};
// clang-format on

const char* ModeName(RunMode mode) {
  // Report leaves the switch and is answered by the final return, so the function returns a string
  // on every path without a default label.
  switch (mode) {
    case RunMode::StreamConversion:
      return "a stream's conversion";
    case RunMode::StillConversion:
      return "a still's conversion";
    case RunMode::PatternSheet:
      return "the test pattern's sheet";
    case RunMode::PictureSheet:
      return "a picture's sheet";
    case RunMode::FrameSheet:
      return "a stream frame's sheet";
    case RunMode::Report:
      break;
  }
  return "a report";
}

namespace {

// "a, b and c" (or "a, b or c") of the modes in `modes`.
std::string ModeList(ModeSet modes, const char* last) {
  std::vector<const char*> names;
  // Walks the modes by number, which relies on the enumerators running from 0 to kRunModes - 1
  // without gaps. The names come out in that order, whatever order the set was built in.
  for (int m = 0; m < kRunModes; ++m) {
    if ((modes & Modes(static_cast<RunMode>(m))) != 0)
      names.push_back(ModeName(static_cast<RunMode>(m)));
  }
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) {
    // Only the last name is joined with `last`: of three names the second gets ", " and the third
    // " and ". A single name gets no joiner, and an empty set gives an empty string.
    if (i > 0)
      list += i + 1 == names.size() ? std::string(" ") + last + " " : std::string(", ");
    list += names[i];
  }
  return list;
}

// "bt601, bt709 or bt2020".
std::string ChoiceList(const OptionRow& row) {
  std::string list;
  int n = 0;
  // Unused places in choices are null. The count is tested before the entry is read, so a row that
  // fills all four places is not read past its end.
  while (n < 4 && row.choices[n] != nullptr)
    ++n;
  // With three choices, i = 1 gets ", " and i = 2 gets " or "; with two, i = 1 is already the last
  // and gives "limited or full".
  for (int i = 0; i < n; ++i)
    list += std::string(i == 0 ? "" : i + 1 == n ? " or " : ", ") + row.choices[i];
  return list;
}

// The one number parser: the whole text, in range, or false. A whole number is decimal digits
// and nothing else; a real one, digits with at most one full stop among them. No sign, blank,
// hexadecimal, exponent or name (inf, nan) is a number, whatever strtod would make of it.
bool ParseNumber(const std::string& text, const OptionRow& row, int64_t* integer, double* value) {
  // A whole number fills both outputs, a real one only *value. On false neither is touched.
  if (row.kind == ArgKind::Integer) {
    int64_t n = 0;
    // ParseDigits is given the upper bound, and the lower one is tested here: --frame 0 parses,
    // but is below the row's least of 1 and is refused.
    if (!media::ParseDigits(text, row.most, &n) || n < row.least)
      return false;
    *integer = n;
    *value = static_cast<double>(n);
    return true;
  }
  // Digits and full stops together must account for the whole length, so any other character fails
  // the text: "1e3" has 2 digits and no stop in 3 characters. ".5" and "5." pass, while "." has no
  // digit and fails.
  const size_t digits = static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; }));
  const size_t stops = static_cast<size_t>(std::count(text.begin(), text.end(), '.'));
  if (digits == 0 || stops > 1 || digits + stops != text.size())
    return false;
  const double x = std::strtod(text.c_str(), nullptr);
  // A run of digits too long for a double turns into infinity and is refused here. Both bounds are
  // inclusive: --fail-below takes 200 but not 200.5.
  if (!std::isfinite(x) || x < static_cast<double>(row.least) || x > static_cast<double>(row.most))
    return false;
  *value = x;
  return true;
}

// Checks and keeps one value of `row`, as typed under the name `as`.
int Store(const OptionRow& row, const std::string& as, const std::string& text,
          CommandLine* commandLine, std::string* error) {
  // The option's id is the index of its slot. The slot is changed only once the value has passed
  // its check, so a refused value leaves it as it was.
  OptionValue& v = commandLine->values[static_cast<int>(row.id)];
  if (v.given && !row.repeatable) {
    *error = std::string(row.name) + " is given twice; give it once";
    return 2;
  }
  switch (row.kind) {
    case ArgKind::Integer:
    case ArgKind::Real:
      // The parsed number goes straight into the slot, and the text as typed is kept beside it
      // further down.
      if (!ParseNumber(text, row, &v.integer, &v.number)) {
        *error = as + " takes " + row.what + " from " + std::to_string(row.least) + " to " +
                 std::to_string(row.most) + ", not '" + text + "'";
        return 2;
      }
      break;
    case ArgKind::Choice: {
      // Null places are skipped before the comparison, because comparing a std::string with a null
      // pointer is undefined. The match is exact, so "BT709" is refused.
      bool known = false;
      for (const char* c : row.choices)
        known = known || (c != nullptr && text == c);
      if (!known) {
        *error = as + " takes " + ChoiceList(row) + ", not '" + text + "'";
        return 2;
      }
      break;
    }
    case ArgKind::Text:
      // Reached by --sheet= as well as by an empty argument after --sheet.
      if (text.empty()) {
        *error = as + " takes " + row.argName + ", not an empty value";
        return 2;
      }
      break;
    case ArgKind::Flag:
      break;
  }
  // For a repeated option, text holds the last value and values holds them all in order: -o a -o b
  // leaves text "b" and values {a, b}. A flag stores an empty text, so given is what tells that it
  // was set.
  v.given = true;
  v.text = text;
  v.values.push_back(text);
  return 0;
}

// Names must match in full, as abbreviations are not looked up. The result points into the static
// table and is null for an unknown name; rows without an alias are guarded before the comparison.
const OptionRow* FindRow(const std::string& name) {
  for (const OptionRow& row : kOptionTable) {
    if (name == row.name || (row.alias != nullptr && name == row.alias))
      return &row;
  }
  return nullptr;
}

// A word spelled as an option (--anything, or an alias such as -q), which is taken as the value
// of the option before it only when joined to it: --report=--quiet.
bool SpelledAsOption(const std::string& word) {
  // Any word starting with "--" counts, known or not, while a word with a single dash counts only
  // when it is in the table. A lone "-" is therefore still accepted as a value, as in --delivered
  // -.
  return word.rfind("--", 0) == 0 || FindRow(word) != nullptr;
}

}  // namespace

// Files and values are added to what *commandLine already holds, so it should come in empty.
// Parsing stops at the first error with status 2. Whether the options fit together is left to
// CandidateModes.
int ParseCommandLine(int argc, char** argv, CommandLine* commandLine, std::string* error) {
  commandLine->words.assign(argv, argv + argc);
  bool onlyFiles = false;  // after "--"
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // A lone "-" stands for standard input or output and is kept among the files, as is an empty
    // argument.
    if (onlyFiles || a == "-" || a.empty() || a[0] != '-') {
      commandLine->files.push_back(a);
      continue;
    }
    // Only the first "--" is dropped; a second one meets the test above with onlyFiles set and is
    // kept as a file name.
    if (a == "--") {
      onlyFiles = true;
      continue;
    }
    // --name=value for the long names; the alias and --name take the value that follows.
    const size_t equals = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
    // Without an equals sign the whole word is the name. The split is at the first one, so
    // --report=a=b gives the value "a=b". Aliases are not split, so -o=x is looked up whole and
    // comes out as unknown.
    const std::string name = a.substr(0, equals);
    const OptionRow* row = FindRow(name);
    if (row == nullptr || (equals != std::string::npos && name != row->name)) {
      *error = "unknown argument '" + a + "' (see --help)";
      return 2;
    }
    std::string text;
    if (row->kind == ArgKind::Flag) {
      // The test is for the sign and not for a value, so --quiet= is refused too.
      if (equals != std::string::npos) {
        *error = name + " takes no value, not '" + a.substr(equals + 1) + "'";
        return 2;
      }
    } else if (equals != std::string::npos) {
      text = a.substr(equals + 1);
    } else if (i + 1 < argc && SpelledAsOption(argv[i + 1])) {
      *error = a + " needs a value, not the option '" + argv[i + 1] +
               "' (for a value spelled so, give " + row->name + "=" + argv[i + 1] + ")";
      return 2;
    } else if (i + 1 < argc) {
      // Stepping i past the value keeps the loop from taking it for a file on the next turn.
      text = argv[++i];
    } else {
      *error = a + " needs a value (see --help)";
      return 2;
    }
    // The name is passed as typed, so a message about a bad value speaks of -o when the user wrote
    // -o.
    if (const int status = Store(*row, name, text, commandLine, error); status != 0)
      return status;
  }
  return 0;
}

// Works from the words alone, without the input's format, so a wrong command line can be told
// before any file is looked at. More than one mode may be left in *modes.
int CandidateModes(const CommandLine& c, ModeSet* modes, std::string* error) {
  const size_t files = c.files.size();
  // --report is tested before --sheet. Given both, the modes become kReport, and CheckOptions then
  // refuses --sheet as having no effect there.
  if (c.Given(Opt::Report)) {
    if (files != 1) {
      *error = "a report is made of one stream: give --report DIR INPUT.y4m";
      return 2;
    }
    // Standard input can be read through only once, so it cannot supply both streams.
    if (c.files[0] == "-" && c[Opt::Delivered].text == "-") {
      *error = "the source and the delivered file cannot both be standard input";
      return 2;
    }
    *modes = kReport;
  } else if (c.Given(Opt::Sheet) || files == 0) {
    // An empty command line reaches this branch too and asks for the test pattern's sheet, as
    // --sheet without a file does.
    if (files > 1) {
      *error = "a sheet is made of one INPUT: give --sheet SHEET.png INPUT";
      return 2;
    }
    *modes = files == 0 ? Modes(RunMode::PatternSheet)
                        : Modes(RunMode::PictureSheet, RunMode::FrameSheet);
  } else if (files == 1) {
    *error =
        "an OUTPUT is needed after INPUT (\"-\" for standard output), or --sheet SHEET.png "
        "for a contact sheet of INPUT";
    return 2;
  } else if (files > 2) {
    *error = "too many files: give INPUT and OUTPUT only";
    return 2;
  } else {
    *modes = kConversions;
  }
  // --frame 3 in.png out.png fails already here, since neither conversion uses --frame. --matrix
  // passes, because a still would use it, and is checked again once the format is known.
  return CheckOptions(c, *modes, error);
}

// An option passes if at least one mode in `modes` uses it, so the check is exact only when the
// set holds a single mode. The first misfit in the table's order is the one reported.
int CheckOptions(const CommandLine& c, ModeSet modes, std::string* error) {
  for (const OptionRow& row : kOptionTable) {
    if (c.Given(row.id) && (row.modes & modes) == 0) {
      *error = std::string(row.name) + " has no effect in " + ModeList(modes, "or") +
               "; it belongs to " + ModeList(row.modes, "and");
      return 2;
    }
  }
  return 0;
}

// Starts again from CandidateModes, so it gives the same refusals to a caller that did not run
// that step before. *mode may already be written when the last check fails, so it counts only with
// a status of 0.
int DecideMode(const CommandLine& c, InputFormat format, const std::string& inputName,
               RunMode* mode, std::string* error) {
  ModeSet modes = 0;
  if (const int status = CandidateModes(c, &modes, error); status != 0)
    return status;
  // The pattern has no input, so the format is not looked at; the test below would otherwise
  // refuse it.
  if (modes == Modes(RunMode::PatternSheet)) {
    *mode = RunMode::PatternSheet;
    return 0;
  }
  // Status 1 and not 2, since the command line is well formed and it is the file that does not
  // fit.
  if (format != InputFormat::Png && format != InputFormat::Y4m) {
    *error = inputName + ": neither a PNG nor a Y4M stream";
    return 1;
  }
  const bool png = format == InputFormat::Png;
  if (modes == kReport && png) {
    *error = inputName + ": a PNG still; the report takes a Y4M stream";
    return 1;
  }
  *mode = modes == kReport        ? RunMode::Report
          : modes == kConversions ? (png ? RunMode::StillConversion : RunMode::StreamConversion)
                                  : (png ? RunMode::PictureSheet : RunMode::FrameSheet);
  // With one mode left, options that passed for its sibling are caught: --frame 2 with --sheet and
  // a PNG, or --matrix when a stream is converted.
  return CheckOptions(c, Modes(*mode), error);
}

namespace {

// A heading of --help and the modes whose options are listed under it.
struct HelpSection {
  const char* title;
  ModeSet modes;
};

// Printed in this order. An option that serves several sections appears under each of them, as
// --option does under conversions and reports.
constexpr HelpSection kHelpSections[] = {
    {"Converting a stream or a still (INPUT OUTPUT)", kConversions},
    {"Contact sheets (--sheet SHEET.png [INPUT])", kSheets},
    {"Reports (--report DIR INPUT.y4m)", kReport},
    {"In every mode", kEveryMode},
};

constexpr size_t kHelpColumn = 25;  // where the help text starts
// Wrapped help gets the 79 - 25 = 54 characters to the right of the spellings.
constexpr size_t kHelpWidth = 79;

// `text` in lines of at most `width` characters, broken at spaces (a UTF-8 character counts
// once).
std::vector<std::string> Wrap(const std::string& text, size_t width) {
  // Starting with one empty line keeps lines.back() valid, and gives PrintRow at least one line to
  // set the spelling beside, even for an empty text.
  std::vector<std::string> lines(1);
  size_t length = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos)
      end = text.size();
    const std::string word = text.substr(start, end - start);
    size_t chars = 0;
    // UTF-8 continuation bytes have the top bits 10 and are not counted, so a character of three
    // bytes adds one to the width.
    for (char ch : word)
      chars += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    // The extra 1 is the space before the word. A word longer than the width goes on a line of its
    // own uncut, and the test on length keeps an empty line from being put before it.
    if (length > 0 && length + 1 + chars > width) {
      lines.emplace_back();
      length = 0;
    }
    lines.back() += (length > 0 ? " " : "") + word;
    length += (length > 0 ? 1 : 0) + chars;
    start = end + 1;
  }
  return lines;
}

// One row of --help: its spellings, then its help wrapped beside them.
void PrintRow(std::FILE* out, const OptionRow& row, ModeSet section,
              const std::string& defaultPlugin) {
  // Four blanks take the place of "-o, ", so the long names line up whether or not there is an
  // alias.
  std::string spelling = row.alias != nullptr ? std::string(row.alias) + ", " : "    ";
  spelling += row.name;
  if (row.argName != nullptr)
    spelling += std::string(" ") + row.argName;
  std::string help = row.help;
  // The table's text for this row ends inside an open bracket, which is closed here after the
  // default path. The two must be changed together.
  if (row.id == Opt::Plugin)
    help += " " + defaultPlugin + ")";
  // Added when the row covers only part of the section: under the sheets, --frame gets "; only in
  // a stream frame's sheet".
  if ((row.modes & section) != section)
    help += "; only in " + ModeList(row.modes & section, "and");
  const std::vector<std::string> lines = Wrap(help, kHelpWidth - kHelpColumn);
  // Two blanks before the spelling, 22 for it and one after make the 25 of kHelpColumn. The * in
  // the format takes an int, hence the cast.
  const int pad = static_cast<int>(kHelpColumn - 3);
  // A spelling over 22 characters has its own line, and the help starts below it.
  // "--start-timecode HH:MM:SS:FF" with its four blanks comes to 32.
  if (spelling.size() > kHelpColumn - 3)
    std::fprintf(out, "  %s\n", spelling.c_str());
  for (size_t i = 0; i < lines.size(); ++i) {
    // Only the first line carries the spelling, and only if it was not printed above; the rest are
    // padded with blanks to the same column.
    const std::string left = i == 0 && spelling.size() <= kHelpColumn - 3 ? spelling : "";
    std::fprintf(out, "  %-*s %s\n", pad, left.c_str(), lines[i].c_str());
  }
  if (row.id == Opt::Option) {
    // The label comes last because printf pads by bytes, which would misplace anything after a
    // label with Japanese characters.
    for (const OptionName& o : kOptionNames)
      std::fprintf(out, "  %-*s   %-13s %s\n", pad, "", o.shortName, o.label);
  }
}

}  // namespace

void PrintHelp(std::FILE* out, const std::string& defaultPlugin) {
  // The format has five %s, four in the usage lines and one in the ffmpeg example, and needs as
  // many kTool arguments after it.
  std::fprintf(out,
               "usage: %s [--option NAME]... INPUT.y4m OUTPUT.y4m\n"
               "       %s [--option NAME]... [OPTIONS] PICTURE.png OUTPUT.png\n"
               "       %s --sheet SHEET.png [PICTURE.png | [--frame N] INPUT.y4m]\n"
               "       %s --report DIR [--option NAME]... [OPTIONS] INPUT.y4m\n"
               "\n"
               "Runs the quillmote filter plug-in outside the host, loaded and driven as the\n"
               "host drives it. With INPUT and OUTPUT it filters a 4:4:4 YUV4MPEG2 stream of 8\n"
               "to 16 bits (\"-\" is standard input or output), keeping its format and depth:\n"
               "  ffmpeg -i clip.mp4 -pix_fmt yuv444p -f yuv4mpegpipe - |\n"
               "    %s --option 420-average - out.y4m\n"
               "ffmpeg writes Y4M of more than 8 bits only with -strict -1:\n"
               "  ffmpeg -i clip.mov -pix_fmt yuv444p10le -strict -1 -f yuv4mpegpipe - | ...\n"
               "A PNG still (grey, palette, RGB or RGBA, of 1 to 16 bits) goes to Y'CbCr 4:4:4\n"
               "at 16 bits, through the filter and back to R'G'B' at 8 or 16 bits; alpha and\n"
               "the picture's colour and text chunks are kept.\n"
               "With --sheet it renders every conversion and both row pairings of the picture,\n"
               "or of frame N of the stream, as a PNG contact sheet with the chroma PSNR of\n"
               "each; with no INPUT at all, of the built-in test pattern. With --report it\n"
               "works every frame of a stream through every conversion (or those --option\n"
               "names) and writes into DIR frames.csv, report.svg and the contact sheets of the\n"
               "worst frames.\n"
               "Every option takes its value as --name VALUE or --name=VALUE; an option given\n"
               "where it has no effect is refused.\n",
               kTool, kTool, kTool, kTool, kTool);
  for (const HelpSection& s : kHelpSections) {
    std::fprintf(out, "\n%s:\n", s.title);
    for (const OptionRow& row : kOptionTable) {
      const bool everywhere = row.modes == kEveryMode;
      // Options of every mode share a bit with each section and would be repeated under all of
      // them, and the last section would likewise list the whole table. Comparing the two
      // conditions keeps --quiet under "In every mode" alone and --frame out of it.
      if ((s.modes == kEveryMode) == everywhere && (row.modes & s.modes) != 0)
        PrintRow(out, row, s.modes, defaultPlugin);
    }
  }
  std::fprintf(out,
               "\n"
               "Exit status: 0 done, 1 failed, 2 wrong command line, 3 a report's frame below\n"
               "--fail-below.\n");
}

}  // namespace quillmote::preview
