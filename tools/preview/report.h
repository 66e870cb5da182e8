// The chroma-loss report over a whole stream: every frame through every conversion and both row
// pairings, as the host would run them, to tell an editor where in a programme subsampling
// hurts, and, given the delivered file decoded back to 4:4:4, what it actually lost. Into a
// folder: frames.csv (a row per frame and line, with timecode), report.svg (the chroma PSNR of
// each line over the frames, the worst frames marked), worst-NNNNN.png (the contact sheets of
// the worst frames), summary.json; a summary on standard output, and a verdict against a
// threshold in the exit status.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "colour.h"
#include "output.h"
#include "report_summary.h"
#include "standin_host.h"

namespace quillmote::preview {

struct ReportSettings {
  std::string folder;
  std::string inputName;             // the stream as messages name it
  std::vector<std::string> options;  // conversions to report on (short names); empty: all
  int32_t worst = 3;
  int32_t threads = 0;  // 0: one per processor
  colour::ColourSettings colour;
  bool rangeGiven = false;
  bool quiet = false;
  bool threshold = false;  // --fail-below given
  double failBelow = 0;
  std::string deliveredName;    // --delivered, as messages name it; empty without one
  std::string* need = nullptr;  // set to what the memory is for, once the frame size is known
  std::vector<std::string> commandLine;  // as given, for summary.json
};

// Runs the report on a Y4M stream opened for reading (the caller closes it); returns the exit
// status (0 done, 1 failed), having said why in one line on `err`. The folder is checked
// against `inputs` once the stream's header has been read, and made only when every frame has
// been worked: built beside the target and swapped in whole. Each thread works in an instance
// of its own of the filter in `plugin`, the plug-in loaded for the run.
// `delivered` is the delivered file decoded back to 4:4:4, opened for reading, or null. The
// exit status is 3 when a threshold is given and a frame of a reported line falls below it.
int RunReport(const ReportSettings& settings, const RunInputs& inputs, std::FILE* in,
              std::FILE* delivered, std::FILE* out, std::FILE* err,
              const host::StandInHost& plugin);

// The report's picture, an SVG document: each line's PSNR of both planes over the frames
// (figures[frame][line]; the last line is the delivered file's when `delivered`), the worst
// frames marked and numbered, a time axis in timecode when the rate is known.
std::string ReportSvg(const std::vector<std::vector<FrameFigures>>& figures,
                      const std::vector<ReportLine>& lines, bool delivered,
                      const std::vector<int64_t>& worstFrames, const Rate& rate);

}  // namespace quillmote::preview
