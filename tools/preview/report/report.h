// The chroma-loss report over a whole stream: every frame through every conversion and both row
// pairings, as the host would run them, to tell an editor where in a programme subsampling
// hurts, and, given the delivered file decoded back to 4:4:4, what it actually lost. Into a
// folder: frames.csv (a row per frame and line, with timecode), report.svg (the chroma PSNR of
// each line over the frames, the worst frames marked), worst-NNNNN.png (the contact sheets of
// the worst frames), summary.json; a summary on standard output, and a verdict against a
// threshold in the exit status. This is the report's one entry; the files beside it are its
// parts (report_context.h names them).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "colour.h"
#include "output.h"
#include "standin_host.h"

namespace quillmote::preview {

// A stream the report reads: its name as messages give it, and the file opened for reading
// (the caller closes it).
struct ReportStream {
  std::string name;
  std::FILE* file = nullptr;
};

struct ReportSettings {
  std::string folder;
  std::vector<std::string> options;  // conversions to report on (short names); empty: all
  int32_t worst = 3;
  int32_t threads = 0;  // 0: one per processor
  colour::ColourSettings colour;
  bool rangeGiven = false;
  bool quiet = false;
  bool threshold = false;  // --fail-below given
  double failBelow = 0;
  std::string startTimecode;    // --start-timecode, or empty
  std::string* need = nullptr;  // set to what the memory is for, once the frame size is known
  std::vector<std::string> commandLine;  // as given, for summary.json
};

// Runs the report on the Y4M stream `source`; returns the exit status (0 done, 1 failed), having
// said why in one line on `err`. The folder is checked against `inputs` once the stream's header
// has been read, and made only when every frame has been worked: built beside the target and
// swapped in whole. Each thread works in an instance of its own of the filter in `plugin`, the
// plug-in loaded for the run. `delivered` is the delivered file decoded back to 4:4:4, when
// there is one. The exit status is 3 when a threshold is given and a frame of what is judged
// falls below it.
int RunReport(const ReportSettings& settings, const system::RunInputs& inputs,
              const ReportStream& source, const std::optional<ReportStream>& delivered,
              std::FILE* out, std::FILE* err, const host::StandInHost& plugin);

}  // namespace quillmote::preview
