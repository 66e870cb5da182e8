// The chroma-loss report over a whole stream: every frame through every conversion and both row
// pairings, as the host would run them, to tell an editor where in a programme subsampling
// hurts. Into a folder: frames.csv (a row per frame and conversion), report.svg (the chroma PSNR
// of each conversion over the frames, the worst frames marked), worst-NNNNN.png (the contact
// sheets of the K worst frames), and a summary on standard output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "colour.h"
#include "output.h"
#include "standin_host.h"

namespace quillmote::preview {

struct ReportSettings {
  std::string folder;
  std::string inputName;  // the stream as messages name it
  std::string plugin;
  std::vector<std::string> options;  // conversions to report on (short names); empty: all
  int32_t worst = 3;
  int32_t threads = 0;  // 0: one per processor
  colour::ColourSettings colour;
  bool rangeGiven = false;
  bool quiet = false;
};

// Runs the report on a Y4M stream opened for reading (the caller closes it); returns the exit
// status (0 done, 1 failed), having said why in one line on `err`. The folder is checked
// against `inputs` once the stream's header has been read, and made only when every frame has
// been worked: built beside the target and swapped in whole. `optionIndex(host, name)` finds an
// option of the loaded plug-in by its short name.
int RunReport(const ReportSettings& settings, const RunInputs& inputs, std::FILE* in,
              std::FILE* out, std::FILE* err,
              int32_t (*optionIndex)(const host::StandInHost&, const char*));

// One conversion's figures for one frame: the PSNR of Cb and of Cr (infinite when unchanged),
// and the top-left corner of the 80 x 60 window where the chroma error is largest.
struct FrameFigures {
  double psnrCb = 0;
  double psnrCr = 0;
  int32_t worstX = 0;
  int32_t worstY = 0;
};

// The report's picture, an SVG document: for each mode (`names[m]`, `labels[m]`), its PSNR of
// both planes over the frames (figures[frame][mode]), the worst frames marked and numbered,
// frame numbers and times (from `fps`, when known) on the axis.
std::string ReportSvg(const std::vector<std::vector<FrameFigures>>& figures,
                      const std::vector<std::string>& names, const std::vector<std::string>& labels,
                      const std::vector<int64_t>& worstFrames, double fps);

}  // namespace quillmote::preview
