// The contact sheet: a 4:4:4 frame through every conversion and both row pairings, each with the
// chroma PSNR of both planes, a magnified crop where that conversion's chroma error is largest
// (beside the original at the same place), and a false-colour map of where the chroma changed
// most. Big pictures are scaled down for the overview; the crops stay at full resolution.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "colour.h"
#include "picture.h"
#include "standin_host.h"

namespace quillmote::preview {

struct SheetInput {
  std::vector<Pixel> original;  // width * height pixels, row after row
  int32_t width = 0;
  int32_t height = 0;
  ColourSettings colour;  // how the samples are shown as R'G'B'
};

struct SheetFigures {
  std::string caption;
  double psnrCb = 0;  // dB over the 16-bit range; infinite when unchanged
  double psnrCr = 0;
};

// The sheet's conversions, by the options a user would turn on (short names of the tool's
// options: "422-left" ... "progressive").
struct SheetMode {
  const char* caption;
  const char* options[2];  // the second may be null
};
extern const SheetMode kSheetModes[6];

// A PSNR as the sheet and the tool print it: two decimals, or INF for an unchanged plane.
std::string Decibels(double db);

// Runs every sheet mode through the loaded plug-in; `optionIndex(name)` gives the plug-in's
// index of a short name (found by its label). False with a reason in *error.
bool RenderSheet(host::StandInHost* host, const SheetInput& input,
                 int32_t (*optionIndex)(const host::StandInHost&, const char*), Image* sheet,
                 std::vector<SheetFigures>* figures, std::string* error);

// The position of the w x h window (stepped by `step` pixels) where the squared chroma error
// between the two frames sums highest; the first such window from the top left on ties.
void LargestErrorWindow(const std::vector<Pixel>& original, const std::vector<Pixel>& processed,
                        int32_t width, int32_t height, int32_t w, int32_t h, int32_t* x,
                        int32_t* y);

}  // namespace quillmote::preview
