// The tool's command line: one table of options, each a row with its name, its short alias,
// the kind and range of its value, the modes it has an effect in and its help. One loop parses
// every row in both spellings (--name value, --name=value), one parser checks every number, one
// check refuses an option given in a mode it has no effect in, and --help is printed from the
// same rows. Nothing here loads the plug-in or opens a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quillmote::preview {

// What a run does. The command line and the input's first byte decide it, once, before any
// output is opened.
enum class RunMode : uint8_t {
  StreamConversion,  // INPUT.y4m OUTPUT.y4m
  StillConversion,   // PICTURE.png OUTPUT.png
  PatternSheet,      // --sheet SHEET.png, or nothing at all
  PictureSheet,      // --sheet SHEET.png PICTURE.png
  FrameSheet,        // --sheet SHEET.png [--frame N] INPUT.y4m
  Report,            // --report DIR INPUT.y4m
};
constexpr int kRunModes = 6;

using ModeSet = uint32_t;
constexpr ModeSet Modes(RunMode m) {
  return ModeSet{1} << static_cast<int>(m);
}
template <typename... More>
constexpr ModeSet Modes(RunMode m, More... more) {
  return Modes(m) | Modes(more...);
}
constexpr ModeSet kEveryMode = (ModeSet{1} << kRunModes) - 1;

// How a mode is named in messages and in --help ("a stream's conversion").
const char* ModeName(RunMode mode);

// The options, in the table's order.
enum class Opt : uint8_t {
  Option,
  Sheet,
  Frame,
  Report,
  Delivered,
  FailBelow,
  StartTimecode,
  Worst,
  Threads,
  Matrix,
  Range,
  Plugin,
  Quiet,
  Version,
  Help,
};
constexpr int kOptionRows = 15;

enum class ArgKind : uint8_t {
  Flag,     // no value
  Text,     // any text: a name or path
  Integer,  // a whole number within [least, most] (least 0 or more), in decimal digits alone
  Real,     // a number within [least, most], in decimal digits with at most one '.'
  // A Text or Choice value is never empty, and one taken from the word after the option is
  // never spelled as an option (--name or an alias): such a value is given as --name=VALUE.
  Choice,  // one of `choices`
};

struct OptionRow {
  Opt id;
  const char* name;   // "--frame"
  const char* alias;  // "-o", or null
  ArgKind kind;
  const char* argName;  // "N" in --help; null for a flag
  const char* what;     // what a number is, in messages: "a frame number"
  int64_t least, most;  // the range of a number
  const char* choices[4];
  bool repeatable;  // may be given more than once, each value kept
  ModeSet modes;
  const char* help;  // wrapped to the width of --help
};

extern const OptionRow kOptionTable[kOptionRows];

// One option's value as given. A number is kept as typed too, for messages.
struct OptionValue {
  bool given = false;
  std::string text;                 // the last value
  int64_t integer = 0;              // Integer
  double number = 0;                // Integer and Real
  std::vector<std::string> values;  // every value of a repeatable option, in order
};

struct CommandLine {
  OptionValue values[kOptionRows];
  std::vector<std::string> files;
  std::vector<std::string> words;  // the whole command line as given, the tool's name first

  const OptionValue& operator[](Opt id) const { return values[static_cast<int>(id)]; }
  bool Given(Opt id) const { return (*this)[id].given; }
};

// Parses argv[1..argc). Returns 0, or 2 with one line (without the tool's name) in *error: an
// unknown option, a missing, empty or malformed value, an option where a value belongs, a
// number out of range, a repeated option that takes one value.
int ParseCommandLine(int argc, char** argv, CommandLine* commandLine, std::string* error);

// What an input holds, by its first byte: a PNG signature starts with 0x89, a Y4M stream
// with 'Y'.
enum class InputFormat : uint8_t { None, Png, Y4m, Neither };

// The modes the command line leaves open before the input is looked at (a conversion is of a
// stream or of a still, a sheet of a picture or of a stream's frame, as the input's first byte
// says). Returns 0, or 2 with the reason: a wrong number of files, or an option given that has
// no effect in any of them.
int CandidateModes(const CommandLine& commandLine, ModeSet* modes, std::string* error);

// 0, or 2 naming the first option given (in the table's order) that has no effect in any of
// `modes`, and the modes it belongs to.
int CheckOptions(const CommandLine& commandLine, ModeSet modes, std::string* error);

// The mode of a run whose first file holds `format` (None when no file is given). Returns 0
// with *mode set; 1 with the reason when the input cannot be used in the mode asked for (a PNG
// report, an input of neither format); 2 for a command line that CandidateModes refuses, or an
// option given that has no effect in the mode.
int DecideMode(const CommandLine& commandLine, InputFormat format, const std::string& inputName,
               RunMode* mode, std::string* error);

// --help, from the table's rows.
void PrintHelp(std::FILE* out, const std::string& defaultPlugin);

}  // namespace quillmote::preview
