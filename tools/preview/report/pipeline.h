// The frames through the report: read in order (the delivered file's beside the source's),
// worked on the threads (every conversion, then the delivered file measured), and collected in
// order into the summary, the picture's points, frames.csv's scratch file and the worst frames.
#pragma once

#include <cstdio>
#include <string>

#include "progress.h"
#include "report_context.h"
#include "report_svg.h"
#include "worst_frames.h"

namespace quillmote::preview::report {

// What working the stream leaves, the same size whatever its length: the summary and the
// picture's points kept as the frames came, their CSV rows in a scratch file, the worst frames.
// The codes above range are counted in the context's streams.
struct StreamResult {
  ReportSummary summary;
  Trace trace;
  std::FILE* csv = nullptr;  // frames.csv as it will be written
  WorstFrames worst;
};

// Works every frame of the streams in `c`: a pipeline whose tokens (the frames in flight) fit
// the memory budget. False, with the first failure's reason, when a stream is bad (the
// delivered file with fewer or more frames than the source) or a scratch file fails.
bool WorkStream(Context* c, Progress* progress, StreamResult* result, std::string* error);

}  // namespace quillmote::preview::report
