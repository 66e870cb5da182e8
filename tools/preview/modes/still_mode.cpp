// A still's conversion: a PNG through the plug-in, in bands of rows. Each band goes from R'G'B'
// to Y'CbCr 4:4:4 at 16 bits, through one call of the frame routine, back to R'G'B' at the
// picture's depth, and out, alpha untouched. Bands of whole groups of four rows give exactly the
// whole picture's result, and the colour conversions work pixel by pixel; so memory grows with
// the width, not with the picture (an interlaced picture is decoded whole once).
#include <string>

#include "messages.h"
#include "modes.h"
#include "run.h"

namespace quillmote::preview {
namespace {

// The frame routine of the loaded plug-in on one band, as the host calls it.
bool RunOnHost(void* host, Pixel* pixels, int32_t width, int32_t rows) {
  return host::RunFrame(static_cast<host::StandInHost*>(host), pixels, width, rows, width) == 1;
}

}  // namespace

int RunStillConversion(const Run& run) {
  const Input& in = *run.input;
  system::Output output;
  if (!OpenRunOutput(run, run.commandLine.files[1], true, &output))
    return 1;
  const colour::ColourSettings colour = ColourOf(run.commandLine);
  std::string error;
  media::PngReader reader;
  media::PngWriter writer;
  auto fail = [&](const std::string& message) {
    media::DiscardPngReader(&reader);
    media::DiscardPngWriter(&writer);
    return Abandon(run, &output, message);
  };
  media::PngFacts facts;
  if (!media::BeginPngRead(in.file, in.name, &reader, &facts, &error))
    return fail(error);
  *run.need = "a band of " + std::to_string(colour::kBandRows) + " rows of " +
              std::to_string(facts.width) + " pixels takes " +
              Megabytes(static_cast<double>(facts.width) * colour::kBandRows * 22);
  NoteStill(facts, in.name, colour, run.err);
  colour::BandFilter filter;
  if (!colour::MakeBandFilter(facts.width, facts.height, facts.bitDepth, &filter, &error))
    return fail(error);
  int writeErrno = 0;
  if (!media::BeginPngWrite(output.file, facts, &writer, &writeErrno, &error))
    return fail(system::WriteError(output, writeErrno));
  colour::RgbPicture band;
  for (int32_t y = 0; y < facts.height; y += colour::kBandRows) {
    if (!media::ReadPngBand(&reader, colour::kBandRows, &band, &error))
      return fail(error);
    colour::PutBand(band, &filter);
    if (!colour::FilterBand(&filter, colour, y, RunOnHost, run.host, &error))
      return fail(error);
    colour::TakeBand(filter, &band);
    if (!media::WritePngBand(&writer, band, &writeErrno, &error))
      return fail(system::WriteError(output, writeErrno));
  }
  const size_t noted = facts.notes.size();
  if (!media::EndPngRead(&reader, &facts, &error))
    return fail(error);
  NoteDropped(facts, noted, run.err);
  if (!media::EndPngWrite(&writer, facts, &writeErrno, &error))
    return fail(system::WriteError(output, writeErrno));
  media::DiscardPngReader(&reader);
  media::DiscardPngWriter(&writer);
  return Finish(run, &output);
}

}  // namespace quillmote::preview
