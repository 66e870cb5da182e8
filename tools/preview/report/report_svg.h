// report.svg: the chroma PSNR of each line over the frames, Cb above and Cr below, the
// threshold drawn, the worst frames marked and numbered, a time axis in timecode when the rate
// is known; drawn from the picture's points, kept as the frames come whatever the length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report_summary.h"
#include "timecode.h"

namespace quillmote::preview::report {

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
// each line's PSNR of both planes over the frames (the delivered file's black and dashed), the
// threshold drawn, the worst frames marked and numbered, a time axis in timecode when the rate
// is known.
std::string ReportSvg(const Trace& trace, const std::vector<ReportLine>& lines,
                      const ReportSummary& summary, const std::string& source,
                      const std::vector<int64_t>& worstFrames, const media::Rate& rate);

}  // namespace quillmote::preview::report
