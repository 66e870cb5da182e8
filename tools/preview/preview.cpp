#include "preview.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "colour.h"
#include "messages.h"
#include "output.h"
#include "picture.h"
#include "report.h"
#include "sheet.h"
#include "standin_host.h"
#include "still.h"
#include "y4m.h"

#ifndef QUILLMOTE_VERSION
#define QUILLMOTE_VERSION "unknown"
#endif

#ifndef QUILLMOTE_DEFAULT_PLUGIN
#define QUILLMOTE_DEFAULT_PLUGIN "quillmote.so"
#endif

namespace quillmote::preview {
namespace {

constexpr const char* kTool = "quillmote-preview";

// The options by short name, with their labels as the host shows them. The tool finds each
// option in the loaded plug-in by its label, exactly as a user finds it in the host.
struct NamedOption {
  const char* shortName;
  const char* label;
  const char* what;
};

constexpr NamedOption kNamedOptions[] = {
    {"422-left", "4:4:4->4:2:2 左ピクセル", "each pixel pair takes the left pixel's chroma"},
    {"422-average", "4:4:4->4:2:2 平均", "each pixel pair takes the average of its chroma"},
    {"420-top-left", "4:4:4->4:2:0 左上ピクセル",
     "each 2x2 block: chroma1 of the lower-left, chroma2 of the upper-left pixel"},
    {"420-average", "4:4:4->4:2:0 平均",
     "each 2x2 block: chroma1 averaged along the lower row, chroma2 along the upper row"},
    {"progressive", "プログレッシブ",
     "4:2:0 pairs adjacent rows (off: rows of the same field, for interlaced video)"},
};

struct Args {
  std::string plugin;
  std::string sheet = "quillmote-sheet.png";
  bool sheetGiven = false;
  int64_t frame = 1;  // the stream's frame a sheet shows, from 1
  bool frameGiven = false;
  ColourSettings colour;
  bool rangeGiven = false;
  std::vector<std::string> options;
  std::vector<std::string> files;
  bool help = false;
  bool quiet = false;
  std::string report;  // --report DIR
  bool reportGiven = false;
  int32_t worst = 3;
  int32_t threads = 0;
  bool threshold = false;  // --fail-below DB
  double failBelow = 0;
  std::string delivered;  // --delivered FILE.y4m
  bool version = false;
};

// The plug-in to load when none is named: the one installed beside the tool
// (PREFIX/lib/quillmote/quillmote.so for PREFIX/bin/quillmote-preview), else the one built beside
// it in the build tree.
std::string DefaultPlugin() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string folder(exe, static_cast<size_t>(n));
    folder = folder.substr(0, folder.find_last_of('/'));
    const std::string installed = folder + "/../lib/quillmote/quillmote.so";
    if (access(installed.c_str(), R_OK) == 0)
      return installed;
  }
  return QUILLMOTE_DEFAULT_PLUGIN;
}

void PrintHelp(std::FILE* out) {
  std::fprintf(out,
               "usage: %s [--option NAME]... [OPTIONS] INPUT.y4m OUTPUT.y4m\n"
               "       %s [--option NAME]... [OPTIONS] PICTURE.png OUTPUT.png\n"
               "       %s [OPTIONS] --sheet SHEET.png [PICTURE.png | --frame N INPUT.y4m]\n"
               "       %s [--option NAME]... [OPTIONS] --report DIR INPUT.y4m\n"
               "\n"
               "Runs the quillmote filter plug-in outside the host, loaded and driven as the host\n"
               "drives it. With INPUT and OUTPUT it filters a 4:4:4 YUV4MPEG2 stream of 8 to 16\n"
               "bits (\"-\" is standard input or output), keeping its format and depth:\n"
               "  ffmpeg -i clip.mp4 -pix_fmt yuv444p -f yuv4mpegpipe - |\n"
               "    %s --option 420-average - out.y4m\n"
               "ffmpeg writes Y4M of more than 8 bits only with -strict -1:\n"
               "  ffmpeg -i clip.mov -pix_fmt yuv444p10le -strict -1 -f yuv4mpegpipe - | ...\n"
               "A PNG still (grey, palette, RGB or RGBA, of 1 to 16 bits) goes to Y'CbCr 4:4:4 at\n"
               "16 bits, through the filter and back to R'G'B' at 8 or 16 bits; alpha and the\n"
               "picture's colour and text chunks are kept.\n"
               "With --sheet it renders every conversion and both row pairings of the picture, or\n"
               "of frame N of the stream, as a PNG contact sheet with the chroma PSNR of each;\n"
               "with no INPUT at all, of the built-in test pattern. With --report it works every\n"
               "frame of a stream through every conversion (or those --option names) and writes\n"
               "into DIR frames.csv, report.svg and the contact sheets of the worst frames.\n"
               "\n"
               "Options (--option takes the short name or the label as the host shows it):\n",
               kTool, kTool, kTool, kTool, kTool);
  for (const NamedOption& o : kNamedOptions) {
    std::fprintf(out, "  %-13s %s\n  %-13s   %s\n", o.shortName, o.label, "", o.what);
  }
  std::fprintf(out,
               "\n"
               "  --plugin LIBRARY  the plug-in library to load (default: $QUILLMOTE_PLUGIN, or\n"
               "                    %s)\n"
               "  --sheet PATH      write a contact sheet there (default quillmote-sheet.png)\n"
               "  --frame N         the frame of INPUT.y4m the sheet shows (default 1)\n"
               "  --matrix M        R'G'B' <-> Y'CbCr matrix: bt601, bt709 or bt2020\n"
               "                    (default bt709)\n"
               "  --range R         Y'CbCr range: limited or full (default limited; a stream's\n"
               "                    XCOLORRANGE=FULL tag sets full for its sheet)\n"
               "  --report DIR      the chroma-loss report of a whole stream, into DIR\n"
               "  --worst K         how many of the worst frames get a contact sheet (default 3)\n"
               "  --threads N       frames worked at once for a report (default: one per\n"
               "                    processor; under ulimit -v, one per 128 MiB at most)\n"
               "  --fail-below DB   a report exits 3 when a frame's Cb or Cr PSNR of a\n"
               "                    reported conversion (or of the delivered file) is below DB\n"
               "  --delivered FILE  the delivered programme decoded back to 4:4:4 Y4M, measured\n"
               "                    against the source beside the conversions\n"
               "  --quiet           no progress on standard error\n"
               "  --version         the tool's version\n"
               "  --help            this text\n"
               "\n"
               "Exit status: 0 done, 1 failed, 2 wrong command line, 3 a report's frame below\n"
               "--fail-below.\n",
               DefaultPlugin().c_str());
}

// 0 parsed, 2 usage error (already reported).
int ParseArgs(int argc, char** argv, Args* args, std::FILE* err) {
  const char* fromEnvironment = std::getenv("QUILLMOTE_PLUGIN");
  args->plugin =
      fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : DefaultPlugin();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string* into) {
      if (i + 1 >= argc) {
        Fail(err, a + " needs a value (see --help)");
        return false;
      }
      *into = argv[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      args->help = true;
    } else if (a == "--version") {
      args->version = true;
    } else if (a == "--fail-below") {
      std::string v;
      if (!value(&v))
        return 2;
      char* end = nullptr;
      const double db = std::strtod(v.c_str(), &end);
      if (v.empty() || *end != '\0' || !std::isfinite(db) || db < 0 || db > 200) {
        Fail(err, "--fail-below takes a PSNR in dB from 0 to 200, not '" + v + "'");
        return 2;
      }
      args->threshold = true;
      args->failBelow = db;
    } else if (a == "--delivered") {
      if (!value(&args->delivered))
        return 2;
    } else if (a == "--quiet" || a == "-q") {
      args->quiet = true;
    } else if (a == "--option" || a == "-o") {
      std::string v;
      if (!value(&v))
        return 2;
      args->options.push_back(v);
    } else if (a.rfind("--option=", 0) == 0) {
      args->options.push_back(a.substr(9));
    } else if (a == "--plugin") {
      if (!value(&args->plugin))
        return 2;
    } else if (a == "--sheet") {
      if (!value(&args->sheet))
        return 2;
      args->sheetGiven = true;
    } else if (a == "--frame") {
      std::string v;
      if (!value(&v))
        return 2;
      char* end = nullptr;
      errno = 0;
      const long long n = std::strtoll(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || n < 1 || errno == ERANGE) {
        Fail(err, "--frame takes a frame number from 1 to " +
                      std::to_string(std::numeric_limits<long long>::max()) + ", not '" + v + "'");
        return 2;
      }
      args->frame = n;
      args->frameGiven = true;
    } else if (a == "--report") {
      if (!value(&args->report))
        return 2;
      args->reportGiven = true;
    } else if (a == "--worst" || a == "--threads") {
      std::string v;
      if (!value(&v))
        return 2;
      char* end = nullptr;
      errno = 0;
      const long n = std::strtol(v.c_str(), &end, 10);
      const long least = a == "--worst" ? 0 : 1;
      if (v.empty() || *end != '\0' || n < least || n > 1024 || errno == ERANGE) {
        Fail(err,
             a + " takes a number from " + std::to_string(least) + " to 1024, not '" + v + "'");
        return 2;
      }
      (a == "--worst" ? args->worst : args->threads) = static_cast<int32_t>(n);
    } else if (a == "--matrix") {
      std::string v;
      if (!value(&v))
        return 2;
      if (!ParseMatrix(v, &args->colour.matrix)) {
        Fail(err, "--matrix takes bt601, bt709 or bt2020, not '" + v + "'");
        return 2;
      }
    } else if (a == "--range") {
      std::string v;
      if (!value(&v))
        return 2;
      if (!ParseRange(v, &args->colour.range)) {
        Fail(err, "--range takes limited or full, not '" + v + "'");
        return 2;
      }
      args->rangeGiven = true;
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      Fail(err, "unknown argument '" + a + "' (see --help)");
      return 2;
    } else {
      args->files.push_back(a);
    }
  }
  if (!args->reportGiven && (args->threshold || !args->delivered.empty())) {
    Fail(err, "--fail-below and --delivered belong to a report: give --report DIR INPUT.y4m");
    return 2;
  }
  if (args->reportGiven) {
    if (args->files.size() != 1 || args->sheetGiven || args->frameGiven) {
      Fail(err, "a report is made of one stream: give --report DIR INPUT.y4m");
      return 2;
    }
    return 0;
  }
  if (args->files.size() == 1 && !args->sheetGiven) {
    Fail(err,
         "an OUTPUT is needed after INPUT (\"-\" for standard output), or --sheet SHEET.png "
         "for a contact sheet of INPUT");
    return 2;
  }
  if (args->files.size() > 2 || (args->sheetGiven && args->files.size() > 1)) {
    Fail(err, args->sheetGiven ? "a sheet is made of one INPUT: give --sheet SHEET.png INPUT"
                               : "too many files: give INPUT and OUTPUT only");
    return 2;
  }
  if (args->frameGiven && args->files.size() != 1) {
    Fail(err, "--frame chooses the frame of a stream for --sheet SHEET.png --frame N INPUT.y4m");
    return 2;
  }
  return 0;
}

// The option index of a short name or label in the loaded plug-in, or -1.
int32_t FindOption(const host::StandInHost& h, const std::string& name, std::string* why) {
  std::string label = name;
  for (const NamedOption& o : kNamedOptions) {
    if (name == o.shortName)
      label = o.label;
  }
  for (int32_t i = 0; i < h.optionCount; ++i) {
    std::string text;
    if (host::LabelUtf8(h, i, &text) && text == label)
      return i;
  }
  std::string names;
  for (const NamedOption& o : kNamedOptions)
    names += std::string(names.empty() ? "" : ", ") + o.shortName;
  *why =
      "no option '" + name + "': use " + names + ", or a label as the host shows it (see --help)";
  return -1;
}

bool PairsRows(const host::StandInHost& h) {
  // The 4:2:0 conversions, the only ones the row pairing affects, run when neither 4:2:2
  // option is exactly 1 and one of theirs is.
  const int32_t* s = h.optionStates;
  return h.optionCount >= 5 && s[0] != 1 && s[1] != 1 && (s[2] == 1 || s[3] == 1);
}

// Opens the input: a file or standard input. A directory is refused here, since reading one
// fails only later and with a less helpful cause.
std::FILE* OpenInput(const std::string& path, std::FILE* stdIn, std::string* error) {
  if (path == "-")
    return stdIn;
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (fstat(fileno(in), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(in);
    *error = "cannot read " + path + ": it is a directory";
    return nullptr;
  }
  return in;
}

// Ends a run that failed: the output is dropped (a temporary file removed), the input closed
// unless it is standard input, and the message reported. Returns the exit status.
int Abandon(Output* output, std::FILE* in, std::FILE* stdIn, std::FILE* err,
            const std::string& message) {
  std::string ignored;
  FinishOutput(output, false, &ignored);
  if (in != nullptr && in != stdIn)
    std::fclose(in);
  Fail(err, message);
  return 1;
}

// What an input holds, by its first byte, which is put back: a PNG signature starts with 0x89,
// a Y4M stream with 'Y'.
enum class Format { Png, Y4m, Neither };

Format PeekFormat(std::FILE* in) {
  const int c = std::getc(in);
  if (c == EOF)
    return Format::Neither;
  std::ungetc(c, in);
  return c == 0x89 ? Format::Png : c == 'Y' ? Format::Y4m : Format::Neither;
}

std::string InputName(const std::string& path) {
  return path == "-" ? "standard input" : path;
}

// The format a file name promises: names ending in .png or .y4m, in any case, must hold it.
Format NamedFormat(const std::string& path) {
  std::string lower = path;
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto ends = [&](const char* suffix) {
    const size_t n = std::strlen(suffix);
    return lower.size() >= n && lower.compare(lower.size() - n, n, suffix) == 0;
  };
  return ends(".png") ? Format::Png : ends(".y4m") ? Format::Y4m : Format::Neither;
}

const char* FormatWords(Format f) {
  return f == Format::Png ? "a PNG picture" : "a Y4M stream";
}

// An output named .png or .y4m must get that format.
bool NameFitsFormat(const std::string& output, Format written, std::string* error) {
  const Format named = NamedFormat(output);
  if (named == Format::Neither || named == written)
    return true;
  *error = "cannot write " + output + ": its name promises " + FormatWords(named) +
           ", but the result is " + FormatWords(written) + "; name it ." +
           (written == Format::Png ? "png" : "y4m");
  return false;
}

// The notes of what a still's chunks lost, from note `from` on (those after the image data come
// once it is read).
void NoteDropped(const PngFacts& facts, size_t from, std::FILE* err) {
  for (size_t i = from; i < facts.notes.size(); ++i)
    Note(err, facts.notes[i]);
}

// The notes a still deserves before it is converted: an animation of which only the first
// frame is used, and a declared colour space other than the one --matrix implies.
void NoteStill(const PngFacts& facts, const std::string& name, const ColourSettings& colour,
               std::FILE* err) {
  NoteDropped(facts, 0, err);
  if (facts.animated) {
    Note(err, name +
                  " is an animated PNG: only its first frame is used, and the output is a "
                  "still");
  }
  if (!facts.declaredSpace.empty() &&
      (!facts.declaresKnownSpace || facts.declaredMatrix != colour.matrix)) {
    const std::string matrix = MatrixName(colour.matrix);
    Note(err, name + " declares " + facts.declaredSpace +
                  "; its samples are taken as R'G'B' in the " + matrix +
                  " colour space, as --matrix " + matrix +
                  " implies (the declaration is kept in the output)");
  }
}

// Writes a picture as a PNG to the output and completes it.
int WritePngOutput(const Image& picture, Output* output, std::FILE* err) {
  std::string error;
  errno = 0;
  if (!WritePng(output->file, picture))
    return Abandon(output, nullptr, nullptr, err, WriteError(*output, errno));
  if (!FinishOutput(output, true, &error)) {
    Fail(err, error);
    return 1;
  }
  return 0;
}

// The frame routine of the loaded plug-in on one band, as the host calls it.
bool RunOnHost(void* host, Pixel* pixels, int32_t width, int32_t rows) {
  return host::RunFrame(static_cast<host::StandInHost*>(host), pixels, width, rows, width) == 1;
}

// A PNG still through the plug-in, in bands of rows: each band goes from R'G'B' to Y'CbCr 4:4:4
// at 16 bits, through one call of the frame routine, back to R'G'B' at the picture's depth, and
// out, alpha untouched. As for a stream, bands of whole groups of four rows give exactly the
// whole picture's result, and the colour conversions work pixel by pixel; so memory grows with
// the width, not with the picture (an interlaced picture is decoded whole once).
int FilterStill(const Args& args, host::StandInHost* h, std::FILE* in, std::FILE* stdIn,
                std::FILE* err, Output* output) {
  std::string error;
  PngReader reader;
  PngWriter writer;
  auto fail = [&](const std::string& message) {
    DiscardPngReader(&reader);
    DiscardPngWriter(&writer);
    return Abandon(output, in, stdIn, err, message);
  };
  PngFacts facts;
  if (!BeginPngRead(in, InputName(args.files[0]), &reader, &facts, &error))
    return fail(error);
  NoteStill(facts, InputName(args.files[0]), args.colour, err);
  BandFilter filter;
  if (!MakeBandFilter(facts.width, facts.height, facts.bitDepth, &filter, &error))
    return fail(error);
  int writeErrno = 0;
  if (!BeginPngWrite(output->file, facts, &writer, &writeErrno, &error))
    return fail(WriteError(*output, writeErrno));
  RgbPicture band;
  for (int32_t y = 0; y < facts.height; y += kBandRows) {
    if (!ReadPngBand(&reader, kBandRows, &band, &error))
      return fail(error);
    PutBand(band, &filter);
    if (!FilterBand(&filter, args.colour, y, RunOnHost, h, &error))
      return fail(error);
    TakeBand(filter, &band);
    if (!WritePngBand(&writer, band, &writeErrno, &error))
      return fail(WriteError(*output, writeErrno));
  }
  const size_t noted = facts.notes.size();
  if (!EndPngRead(&reader, &facts, &error))
    return fail(error);
  NoteDropped(facts, noted, err);
  if (!EndPngWrite(&writer, facts, &writeErrno, &error))
    return fail(WriteError(*output, writeErrno));
  DiscardPngReader(&reader);
  DiscardPngWriter(&writer);
  if (in != stdIn)
    std::fclose(in);
  if (!FinishOutput(output, true, &error)) {
    Fail(err, error);
    return 1;
  }
  return 0;
}

int FilterStream(const Args& args, host::StandInHost* h, std::FILE* stdIn, std::FILE* stdOut,
                 std::FILE* err) {
  std::string error;
  // The output is checked and opened before any input is read: the input itself, or a target
  // that cannot be written, is refused at once, not after the whole stream.
  RunInputs inputs;
  AddInput(args.files[0], stdIn, &inputs);
  Output output;
  if (!OpenOutput(args.files[1], RunStreams{stdOut, err}, inputs, &output, &error)) {
    Fail(err, error);
    return 1;
  }
  std::FILE* in = OpenInput(args.files[0], stdIn, &error);
  auto fail = [&](const std::string& message) { return Abandon(&output, in, stdIn, err, message); };
  if (in == nullptr)
    return fail(error);
  // The first byte says what the input is; the output's name must agree with what it gets.
  const Format format = PeekFormat(in);
  if (format == Format::Neither)
    return fail(InputName(args.files[0]) + ": neither a PNG nor a Y4M stream");
  if (!NameFitsFormat(args.files[1], format, &error))
    return fail(error);
  if (format == Format::Png)
    return FilterStill(args, h, in, stdIn, err, &output);
  Y4mHeader header;
  if (!ReadY4mHeader(in, &header, &error))
    return fail(InputName(args.files[0]) + ": " + error);
  const bool progressiveOn = h->optionStates[4] != 0;
  const bool interlacedStream = header.interlacing == Interlacing::TopFieldFirst ||
                                header.interlacing == Interlacing::BottomFieldFirst;
  if (PairsRows(*h) && interlacedStream && progressiveOn) {
    Note(err,
         "the stream is interlaced but the progressive option is on: 4:2:0 will pair rows "
         "of different fields");
  } else if (PairsRows(*h) && header.interlacing == Interlacing::Progressive && !progressiveOn) {
    Note(err,
         "the stream is progressive but the progressive option is off: 4:2:0 will pair rows "
         "of the same field (add --option progressive)");
  }
  if (!WriteY4mHeader(output.file, header))
    return fail(WriteError(output, errno));
  const bool progress = !args.quiet && isatty(fileno(err));
  const auto start = std::chrono::steady_clock::now();
  auto lastReport = start;
  // Each frame is read into `frame` and written from it. In between it goes through the plug-in
  // in bands of rows: a band is converted into the host's pixels, filtered in place by one call
  // of the frame routine, and converted back into the same bytes while it is still in the cache.
  // The result is the whole frame's: every conversion works on one row, or on rows paired
  // within groups of four from row 0, so a band that starts at a multiple of four rows gets
  // exactly what the whole frame gets there, and the rows without a partner, at the frame's
  // end, are the last band's too. Memory is one frame and one band, whatever the stream's
  // length.
  constexpr int32_t kBandRows = 8;
  static_assert(kBandRows % 4 == 0, "bands keep the groups of four rows");
  Y4mFrame frame;
  std::vector<Pixel> pixels(static_cast<size_t>(header.width) * kBandRows);
  int64_t frames = 0;
  for (;;) {
    const FrameRead r = ReadY4mFrame(in, header, frames + 1, &frame, &error);
    if (r == FrameRead::End)
      break;
    if (r == FrameRead::Error)
      return fail(InputName(args.files[0]) + ": " + error);
    for (int32_t y = 0; y < header.height; y += kBandRows) {
      const int32_t rows = std::min(kBandRows, header.height - y);
      BytesToPixels(header, frame.bytes.data(), y, rows, pixels.data());
      host::RunFrame(h, pixels.data(), header.width, rows, header.width);
      PixelsToBytes(header, pixels.data(), y, rows, frame.bytes.data());
    }
    errno = 0;
    if (!WriteY4mFrame(output.file, frame))
      return fail(WriteError(output, errno));
    ++frames;
    const auto now = std::chrono::steady_clock::now();
    if (progress && now - lastReport > std::chrono::milliseconds(500)) {
      const double seconds = std::chrono::duration<double>(now - start).count();
      std::fprintf(err, "\rframes %lld, %.1f fps", static_cast<long long>(frames),
                   frames / seconds);
      lastReport = now;
    }
  }
  if (progress) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(err, "\rframes %lld, %.1f fps\n", static_cast<long long>(frames),
                 seconds > 0 ? frames / seconds : 0.0);
  }
  if (in != stdIn)
    std::fclose(in);
  in = nullptr;
  if (!FinishOutput(&output, true, &error)) {
    Fail(err, error);
    return 1;
  }
  return 0;
}

int32_t OptionIndexByName(const host::StandInHost& h, const char* name) {
  std::string why;
  return FindOption(h, name, &why);
}

int Sheet(const Args& args, host::StandInHost* h, const SheetInput& input, std::FILE* out,
          std::FILE* err, Output* output) {
  Image sheet;
  std::vector<SheetFigures> figures;
  std::string error;
  if (!RenderSheet(h, input, OptionIndexByName, &sheet, &figures, &error))
    return Abandon(output, nullptr, nullptr, err, error);
  // The figures go to standard output, unless the sheet itself does.
  std::FILE* report = output->file == out ? err : out;
  std::fprintf(report, "%-28s %14s %14s\n", "conversion", "PSNR Cb (dB)", "PSNR Cr (dB)");
  for (const SheetFigures& f : figures) {
    std::fprintf(report, "%-28s %14s %14s\n", f.caption.c_str(), Decibels(f.psnrCb).c_str(),
                 Decibels(f.psnrCr).c_str());
  }
  const int status = WritePngOutput(sheet, output, err);
  if (status == 0)
    std::fprintf(report, "contact sheet: %s\n", args.sheet.c_str());
  return status;
}

// The sheet of the built-in test pattern, shown as full-range BT.709 as it was drawn.
int PatternSheet(const Args& args, host::StandInHost* h, std::FILE* out, std::FILE* err) {
  Output output;
  std::string error;
  if (!NameFitsFormat(args.sheet, Format::Png, &error) ||
      !OpenOutput(args.sheet, RunStreams{out, err}, RunInputs{}, &output, &error)) {
    Fail(err, error);
    return 1;
  }
  SheetInput input;
  input.original = TestPattern();
  input.width = kPatternWidth;
  input.height = kPatternHeight;
  input.colour = ColourSettings{Matrix::Bt709, Range::Full};
  return Sheet(args, h, input, out, err, &output);
}

// Grows `v` to hold `more` further elements, to at most `total` in all: twice the room each
// time, so that a picture is read in few steps, but never past its size, and never before its
// data has arrived (a short file of a huge picture is refused before it costs its size).
template <typename T>
void MakeRoom(std::vector<T>* v, size_t more, size_t total) {
  const size_t need = v->size() + more;
  if (need > v->capacity())
    v->reserve(std::min(total, std::max(need, 2 * v->capacity())));
}

// The sheet of the user's own picture (a PNG) or of frame N of their stream (a Y4M).
int PictureSheet(const Args& args, host::StandInHost* h, std::FILE* stdIn, std::FILE* out,
                 std::FILE* err) {
  std::string error;
  if (!NameFitsFormat(args.sheet, Format::Png, &error)) {
    Fail(err, error);
    return 1;
  }
  RunInputs inputs;
  AddInput(args.files[0], stdIn, &inputs);
  Output output;
  if (!OpenOutput(args.sheet, RunStreams{out, err}, inputs, &output, &error)) {
    Fail(err, error);
    return 1;
  }
  std::FILE* in = OpenInput(args.files[0], stdIn, &error);
  auto fail = [&](const std::string& message) { return Abandon(&output, in, stdIn, err, message); };
  if (in == nullptr)
    return fail(error);
  SheetInput input;
  input.colour = args.colour;
  const Format format = PeekFormat(in);
  if (format == Format::Neither)
    return fail(InputName(args.files[0]) + ": neither a PNG nor a Y4M stream");
  if (format == Format::Png) {
    if (args.frameGiven)
      return fail("--frame chooses a frame of a Y4M stream; " + InputName(args.files[0]) +
                  " is a PNG");
    // Read in bands into the sheet's one copy of the picture: its samples, and its alpha.
    PngReader reader;
    PngFacts facts;
    RgbPicture band;
    std::vector<Pixel> pixels;
    bool ok = BeginPngRead(in, InputName(args.files[0]), &reader, &facts, &error);
    if (ok)
      NoteStill(facts, InputName(args.files[0]), args.colour, err);
    const size_t total = static_cast<size_t>(facts.width) * static_cast<size_t>(facts.height);
    for (int32_t y = 0; ok && y < facts.height; y += kBandRows) {
      ok = ReadPngBand(&reader, kBandRows, &band, &error) &&
           RgbToSamples(band, args.colour, &pixels, &error);
      if (ok) {
        MakeRoom(&input.original, pixels.size(), total);
        input.original.insert(input.original.end(), pixels.begin(), pixels.end());
        if (facts.hasAlpha) {
          MakeRoom(&input.alpha, band.a.size(), total);
          input.alpha.insert(input.alpha.end(), band.a.begin(), band.a.end());
        }
      }
    }
    const size_t noted = facts.notes.size();
    ok = ok && EndPngRead(&reader, &facts, &error);
    if (ok)
      NoteDropped(facts, noted, err);
    DiscardPngReader(&reader);
    if (!ok)
      return fail(error);
    input.width = facts.width;
    input.height = facts.height;
    input.alphaMax = facts.bitDepth > 8 ? 65535 : 255;
  } else {
    Y4mHeader header;
    if (!ReadY4mHeader(in, &header, &error))
      return fail(InputName(args.files[0]) + ": " + error);
    // The stream's own range tag, unless the user named one.
    if (!args.rangeGiven && TaggedFullRange(header))
      input.colour.range = Range::Full;
    Y4mFrame frame;
    for (int64_t n = 1; n <= args.frame; ++n) {
      const FrameRead r = ReadY4mFrame(in, header, n, &frame, &error);
      if (r == FrameRead::Error)
        return fail(InputName(args.files[0]) + ": " + error);
      if (r == FrameRead::End) {
        return fail("frame " + std::to_string(args.frame) + " is past the end of " +
                    InputName(args.files[0]) + ", which has " + std::to_string(n - 1) + " frame" +
                    (n - 1 == 1 ? "" : "s"));
      }
    }
    input.width = header.width;
    input.height = header.height;
    input.original.resize(static_cast<size_t>(header.width) * header.height);
    BytesToPixels(header, frame.bytes.data(), 0, header.height, input.original.data());
  }
  if (in != stdIn)
    std::fclose(in);
  in = nullptr;
  return Sheet(args, h, input, out, err, &output);
}

// The report of a whole stream. The options are checked against the loaded plug-in and handed
// on by their short names; the input is opened and must be a stream, all before the report's
// folder is looked at. The report loads the plug-in again on each of its threads.
int Report(const Args& args, host::StandInHost* h, std::FILE* stdIn, std::FILE* out,
           std::FILE* err) {
  std::string error;
  std::vector<std::string> shortNames;
  for (const std::string& name : args.options) {
    if (FindOption(*h, name, &error) < 0) {
      host::UnloadPlugin(h);
      Fail(err, error);
      return 2;
    }
    std::string shortName = name;
    for (const NamedOption& o : kNamedOptions) {
      if (name == o.label)
        shortName = o.shortName;
    }
    shortNames.push_back(shortName);
  }
  host::UnloadPlugin(h);
  std::FILE* in = OpenInput(args.files[0], stdIn, &error);
  if (in == nullptr) {
    Fail(err, error);
    return 1;
  }
  const Format format = PeekFormat(in);
  if (format != Format::Y4m) {
    if (in != stdIn)
      std::fclose(in);
    Fail(err, InputName(args.files[0]) + (format == Format::Png
                                              ? ": a PNG still; the report takes a Y4M stream"
                                              : ": neither a PNG nor a Y4M stream"));
    return 1;
  }
  ReportSettings settings;
  settings.folder = args.report;
  settings.inputName = InputName(args.files[0]);
  settings.plugin = args.plugin;
  settings.options = shortNames;
  settings.worst = args.worst;
  settings.threads = args.threads;
  settings.colour = args.colour;
  settings.rangeGiven = args.rangeGiven;
  settings.quiet = args.quiet;
  settings.threshold = args.threshold;
  settings.failBelow = args.failBelow;
  RunInputs inputs;
  AddInput(args.files[0], stdIn, &inputs);
  std::FILE* delivered = nullptr;
  if (!args.delivered.empty()) {
    settings.deliveredName = InputName(args.delivered);
    AddInput(args.delivered, stdIn, &inputs);
    delivered = OpenInput(args.delivered, stdIn, &error);
    if (delivered == nullptr || (args.delivered == "-" && args.files[0] == "-")) {
      if (in != stdIn)
        std::fclose(in);
      Fail(err, delivered == nullptr ? error
                                     : "the source and the delivered file cannot both be "
                                       "standard input");
      return delivered == nullptr ? 1 : 2;
    }
  }
  const int status = RunReport(settings, inputs, in, delivered, out, err, OptionIndexByName);
  if (in != stdIn)
    std::fclose(in);
  if (delivered != nullptr && delivered != stdIn)
    std::fclose(delivered);
  return status;
}

int RunPreviewOnce(int argc, char** argv, std::FILE* in, std::FILE* out, std::FILE* err) {
  Args args;
  if (const int status = ParseArgs(argc, argv, &args, err); status != 0)
    return status;
  if (args.help) {
    PrintHelp(out);
    return 0;
  }
  if (args.version) {
    std::fprintf(out, "%s %s\n", kTool, QUILLMOTE_VERSION);
    return 0;
  }
  host::StandInHost h;
  std::string error;
  if (!host::LoadPlugin(args.plugin, &h, &error)) {
    Fail(err, error);
    return 1;
  }
  if (args.reportGiven)
    return Report(args, &h, in, out, err);
  int status = 0;
  for (const std::string& name : args.options) {
    const int32_t index = FindOption(h, name, &error);
    if (index < 0) {
      Fail(err, error);
      status = 2;
      break;
    }
    host::SetOption(&h, index, 1);
  }
  if (status == 0) {
    if (args.files.empty()) {
      status = PatternSheet(args, &h, out, err);
    } else if (args.files.size() == 1) {
      status = PictureSheet(args, &h, in, out, err);
    } else {
      status = FilterStream(args, &h, in, out, err);
    }
  }
  host::UnloadPlugin(&h);
  return status;
}

}  // namespace

// Memory or threads that run out end the run with one line and its temporary files removed,
// like any other failure.
int RunPreview(int argc, char** argv, std::FILE* in, std::FILE* out, std::FILE* err) {
  std::string why;
  try {
    return RunPreviewOnce(argc, argv, in, out, err);
  } catch (const std::bad_alloc&) {
    why = "out of memory";
  } catch (const std::system_error& e) {
    why = std::string("cannot go on: ") + e.what();
  } catch (const std::exception& e) {
    why = std::string("cannot go on: ") + e.what();
  }
  RemoveTemporaries();
  Fail(err, why);
  return 1;
}

}  // namespace quillmote::preview
