// The tool's modes, each in a file of its own in this folder, and the entry that hands a run to
// one of them (preview.h). A mode uses the run layer (run.h) and the sheet and report beside it.
#pragma once

#include "run.h"

namespace quillmote::preview {

// Each mode, in a file of its own. Each returns the exit status, having said why in one line.
int RunStreamConversion(const Run& run);
int RunStillConversion(const Run& run);
int RunSheet(const Run& run);  // of the test pattern, a picture or a stream's frame
int RunReportMode(const Run& run);

}  // namespace quillmote::preview
