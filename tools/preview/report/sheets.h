// The worst frames' contact sheets: each titled with the source, the frame, its timecode and
// the line that loses most there, made on the threads as many at a time as the memory budget
// allows, and written into the report's folder.
#pragma once

#include <string>

#include "output.h"
#include "report_context.h"
#include "worst_frames.h"

namespace quillmote::preview::report {

bool WriteSheets(const Context& c, const colour::ColourSettings& colour, const WorstFrames& worst,
                 const ReportSummary& summary, system::OutputFolder* folder, std::string* error);

}  // namespace quillmote::preview::report
