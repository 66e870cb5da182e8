// The worst frames' contact sheets: titled, made in batches that fit the memory budget, each
// written once made.
#include "sheets.h"

#include <algorithm>
#include <cmath>

#include <tbb/parallel_for.h>

#include "metrics.h"
#include "output.h"
#include "sheet.h"
#include "text.h"

namespace quillmote::preview::report {
namespace {

// The most characters of the source's name a sheet's title shows.
constexpr size_t kTitleName = 64;

// A worst frame's sheet says what it shows: the source, the frame, its timecode and the
// conversion that loses most there, or the delivered file's figures (its luma's too, when it
// changed). Drawn on the sheet and kept as its PNG's Title (UTF-8), it shows names as messages do
// (text.h's Printable): no control reaches a viewer's terminal, no byte that is not UTF-8 the PNG.
std::string SheetTitle(const Context& c, const ReportSummary& summary,
                       const std::vector<FrameFigures>& frame, int64_t number) {
  const size_t worst = LosesMost(summary, frame);
  const FrameFigures& f = frame[worst];
  const bool delivered = c.lines[worst].role == LineRole::Delivered;
  const std::string timecode = media::Timecode(number - 1, c.rate);
  // A long path is shortened in the middle, so that the title stays readable beside the sheet.
  return system::Printable(
      system::ShortenedInTheMiddle(c.source.name, kTitleName) + ", frame " +
      std::to_string(number) + (timecode.empty() ? "" : " (" + timecode + ")") + ": " +
      (delivered ? "delivered" : "worst " + c.lines[worst].Name()) + ", Cb " +
      media::Decibels(f.psnrCb) + " dB, Cr " + media::Decibels(f.psnrCr) + " dB" +
      (delivered && std::isfinite(f.psnrY) ? ", Y " + media::Decibels(f.psnrY) + " dB" : ""));
}

// What a worst frame's sheet is made of, but its samples.
SheetInput SheetInputOf(const Context& c, const colour::ColourSettings& colour,
                        const ReportSummary& summary, const WorstFrames::Entry& entry) {
  SheetInput input;
  input.width = c.source.header.width;
  input.height = c.source.header.height;
  input.colour = colour;
  input.depth = c.source.header.bitDepth;
  input.title = SheetTitle(c, summary, entry.figures, entry.number);
  if (c.delivered.has_value())
    input.deliveredName =
        system::Printable(system::ShortenedInTheMiddle(c.delivered->name, kTitleName));
  // The conversions' lines come first, in the order of c.conversions.
  if (summary.naming.nearest.has_value())
    input.nearest = c.conversions[*summary.naming.nearest].index;
  return input;
}

// Sheets of the worst frames from `from`, `n` of them, made at once on the threads.
void MakeSheets(const Context& c, const colour::ColourSettings& colour, const WorstFrames& worst,
                const ReportSummary& summary, size_t from, std::vector<media::Image>* sheets,
                std::vector<std::string>* errors) {
  c.arena.execute([&] {
    tbb::parallel_for(size_t{0}, sheets->size(), [&](size_t i) {
      system::KeepEndingSignalsFromWorkers();
      WorkerHost& w = c.hosts.local();
      const WorstFrames::Entry& entry = worst.entries[from + i];
      SheetInput input = SheetInputOf(c, colour, summary, entry);
      std::vector<SheetFigures> sheetFigures;
      std::string& error = (*errors)[i];
      ReadyHost(&w, c.conversions, c.plugin);
      if (!ReadWorst(worst, entry, &input.original, &input.delivered, &error) ||
          !RenderSheet(&w.h, input, &(*sheets)[i], &sheetFigures, &error)) {
        if (error.empty())
          error = "the contact sheet could not be made";
      }
    });
  });
}

bool WriteSheet(std::FILE* file, const void* sheet) {
  return media::WritePng(file, *static_cast<const media::Image*>(sheet));
}

}  // namespace

bool WriteSheets(const Context& c, const colour::ColourSettings& colour, const WorstFrames& worst,
                 const ReportSummary& summary, system::OutputFolder* folder, std::string* error) {
  const double pixels = static_cast<double>(c.source.header.width) * c.source.header.height;
  // A sheet costs about 15 bytes a pixel beside the frame's own 6 and its working copy (and
  // the delivered file's 6 and its row).
  const double perPixel = 27.0 + 6.0 * static_cast<double>(c.Pictures() - 1);
  const size_t batch = static_cast<size_t>(
      std::clamp(c.budget / (pixels * perPixel), 1.0, static_cast<double>(c.threads)));
  for (size_t from = 0; from < worst.entries.size(); from += batch) {
    const size_t n = std::min(batch, worst.entries.size() - from);
    std::vector<media::Image> sheets(n);
    std::vector<std::string> errors(n);
    MakeSheets(c, colour, worst, summary, from, &sheets, &errors);
    for (size_t i = 0; i < n; ++i) {
      if (!errors[i].empty()) {
        *error = errors[i];
        return false;
      }
      const std::string file = SheetFileName(worst.entries[from + i].number);
      if (!system::WriteFolderFile(folder, file, WriteSheet, &sheets[i], error))
        return false;
    }
  }
  return true;
}

}  // namespace quillmote::preview::report
