// A contact sheet: of the built-in test pattern, of the user's picture (a PNG), or of frame N of
// their stream (a Y4M), with the chroma figures of every conversion on standard output.
#include <algorithm>
#include <string>
#include <vector>

#include "messages.h"
#include "metrics.h"
#include "modes.h"
#include "run.h"
#include "sheet.h"
#include "y4m.h"

namespace quillmote::preview {
namespace {

// Where the sheet goes when no --sheet is given (the tool run with nothing at all).
constexpr const char* kDefaultSheet = "quillmote-sheet.png";

std::string SheetPath(const Run& run) {
  return run.commandLine.Given(Opt::Sheet) ? run.commandLine[Opt::Sheet].text : kDefaultSheet;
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

// What a sheet of a w x h picture needs, said if memory runs out: the picture, one working copy
// and the sheet's own images, about 15 bytes a pixel.
void SayNeed(const Run& run, int64_t w, int64_t h) {
  *run.need = "the sheet of a " + std::to_string(w) + "x" + std::to_string(h) +
              " picture takes about " + Megabytes(15.0 * static_cast<double>(w * h));
}

// The user's PNG into the sheet's one copy of the picture, in bands: its samples, and its
// alpha. False with the cause in *error.
bool ReadPicture(const Run& run, SheetInput* input, std::string* error) {
  const Input& in = *run.input;
  media::PngReader reader;
  media::PngFacts facts;
  colour::RgbPicture band;
  std::vector<Pixel> pixels;
  bool ok = media::BeginPngRead(in.file, in.name, &reader, &facts, error);
  if (ok) {
    SayNeed(run, facts.width, facts.height);
    NoteStill(facts, in.name, input->colour, run.err);
  }
  const size_t total = static_cast<size_t>(facts.width) * static_cast<size_t>(facts.height);
  for (int32_t y = 0; ok && y < facts.height; y += colour::kBandRows) {
    ok = media::ReadPngBand(&reader, colour::kBandRows, &band, error) &&
         colour::RgbToSamples(band, input->colour, &pixels, error);
    if (ok) {
      MakeRoom(&input->original, pixels.size(), total);
      input->original.insert(input->original.end(), pixels.begin(), pixels.end());
      if (facts.hasAlpha) {
        MakeRoom(&input->alpha, band.a.size(), total);
        input->alpha.insert(input->alpha.end(), band.a.begin(), band.a.end());
      }
    }
  }
  const size_t noted = facts.notes.size();
  ok = ok && media::EndPngRead(&reader, &facts, error);
  if (ok)
    NoteDropped(facts, noted, run.err);
  media::DiscardPngReader(&reader);
  input->width = facts.width;
  input->height = facts.height;
  input->alphaMax = facts.bitDepth > 8 ? 65535 : 255;
  return ok;
}

// Frame N of the user's stream (--frame, 1 by default), shown with the stream's own range tag
// unless --range names one.
bool ReadFrame(const Run& run, SheetInput* input, std::string* error) {
  const Input& in = *run.input;
  const int64_t wanted =
      run.commandLine.Given(Opt::Frame) ? run.commandLine[Opt::Frame].integer : 1;
  media::Y4mHeader header;
  std::string why;
  if (!media::ReadY4mHeader(in.file, &header, &why)) {
    *error = in.name + ": " + why;
    return false;
  }
  SayNeed(run, header.width, header.height);
  if (!run.commandLine.Given(Opt::Range) && media::TaggedFullRange(header))
    input->colour.range = colour::Range::Full;
  media::Y4mFrame frame;
  for (int64_t n = 1; n <= wanted; ++n) {
    const media::FrameRead r = media::ReadY4mFrame(in.file, header, n, &frame, &why);
    if (r == media::FrameRead::Error) {
      *error = in.name + ": " + why;
      return false;
    }
    if (r == media::FrameRead::End) {
      *error = "frame " + std::to_string(wanted) + " is past the end of " + in.name +
               ", which has " + std::to_string(n - 1) + " frame" + (n - 1 == 1 ? "" : "s");
      return false;
    }
  }
  input->width = header.width;
  input->height = header.height;
  input->depth = header.bitDepth;  // measured as the stream's conversion would write it
  input->original.resize(static_cast<size_t>(header.width) * header.height);
  media::BytesToPixels(header, frame.bytes.data(), 0, header.height, input->original.data());
  return true;
}

// The test pattern, shown as full-range BT.709 as it was drawn.
void ReadPattern(SheetInput* input) {
  input->original = media::TestPattern();
  input->width = media::kPatternWidth;
  input->height = media::kPatternHeight;
  input->colour = colour::ColourSettings{colour::Matrix::Bt709, colour::Range::Full};
}

}  // namespace

int RunSheet(const Run& run) {
  const std::string path = SheetPath(run);
  system::Output output;
  if (!OpenRunOutput(run, path, true, &output))
    return 1;
  SheetInput input;
  input.colour = ColourOf(run.commandLine);
  std::string error;
  bool ok = true;
  if (run.mode == RunMode::PatternSheet) {
    SayNeed(run, media::kPatternWidth, media::kPatternHeight);
    ReadPattern(&input);
  } else if (run.mode == RunMode::PictureSheet)
    ok = ReadPicture(run, &input, &error);
  else
    ok = ReadFrame(run, &input, &error);
  media::Image sheet;
  std::vector<SheetFigures> figures;
  if (!ok || !RenderSheet(run.host, input, &sheet, &figures, &error))
    return Abandon(run, &output, error);
  // The figures go to standard output, unless the sheet itself does, by any name.
  std::FILE* report = SameOpenFile(output.file, run.out) ? run.err : run.out;
  Say(report, "%-28s %14s %14s", "conversion", "PSNR Cb (dB)", "PSNR Cr (dB)");
  for (const SheetFigures& f : figures) {
    Say(report, "%-28s %14s %14s", f.caption.c_str(), media::Decibels(f.psnrCb).c_str(),
        media::Decibels(f.psnrCr).c_str());
  }
  const int status = WritePngOutput(run, sheet, &output);
  if (status == 0)
    Say(report, "contact sheet: %s", path.c_str());
  return status;
}

}  // namespace quillmote::preview
