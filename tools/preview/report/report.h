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
  std::string startTimecode;    // --start-timecode, or empty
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

// The picture's points, kept whatever the programme's length: the frames in runs of `span`
// (1, 2, 4 ...) and, for each run, line and plane, the frame where the figure is lowest and that
// figure. Past kTraceRuns runs, neighbours merge and `span` doubles, so that memory stays the
// same and no bad frame is averaged away.
constexpr size_t kTraceRuns = 4096;
struct TracePoint {
  int64_t frame = 0;  // from 1
  double db = 0;
};
struct Trace {
  size_t lines = 0;
  int64_t span = 1;
  int64_t frames = 0;
  std::vector<TracePoint> points;  // points[(run * lines + line) * 2 + plane], Cb then Cr
  double low = 0, high = 0;        // the range of the finite figures, when `anyFinite`
  bool anyFinite = false;
};
void AddToTrace(Trace* trace, const std::vector<FrameFigures>& frame);

// The report's picture, an SVG document: titled with the source (`source`) and the verdict,
// each line's PSNR of both planes over the frames (the last line is the delivered file's when
// the summary has one), the threshold drawn, the worst frames marked and numbered, a time axis
// in timecode when the rate is known.
std::string ReportSvg(const Trace& trace, const std::vector<ReportLine>& lines,
                      const ReportSummary& summary, const std::string& source,
                      const std::vector<int64_t>& worstFrames, const Rate& rate);

}  // namespace quillmote::preview
