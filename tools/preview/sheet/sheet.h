// The contact sheet: a 4:4:4 frame through every conversion and both row pairings, each with the
// chroma PSNR of both planes, a magnified crop where that conversion's chroma error is largest
// (beside the original at the same place), and a false-colour map of where the chroma changed
// most. Big pictures are scaled down for the overview; the crops stay at full resolution; tiny
// ones are scaled up by a whole factor, so that every caption fits. Each conversion is captioned
// with its English name and its label as the host shows it.
//
// A picture with alpha is weighed by what shows: each pixel's chroma error counts in proportion
// to its alpha in the PSNR, the worst-error search and the change map (a fully transparent
// pixel not at all), and the pictures are shown composited over a grey checkerboard.
//
// Memory: the picture's samples (and alpha), one working copy that each conversion runs on in
// turn, and the sheet's own small images; pictures are turned into R'G'B' in bands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chroma.h"
#include "colour.h"
#include "host_abi.h"
#include "picture.h"
#include "standin_host.h"

namespace quillmote::preview {

// The colour pipeline's pictures, settings and conversions, by their own names.

struct SheetInput {
  std::vector<Pixel> original;  // width * height pixels, row after row
  int32_t width = 0;
  int32_t height = 0;
  colour::ColourSettings colour;  // how the samples are shown as R'G'B'
  std::vector<uint16_t> alpha;    // width * height alpha codes, or empty for an opaque picture
  uint16_t alphaMax = 255;        // the code of a fully opaque pixel
  std::string title;              // a line above everything (what the sheet shows), or empty
  int32_t depth = 16;             // the bits a sample of the conversions' output is written with
  // A delivered file's picture of the same frame, or empty: shown and measured after the
  // original, with the conversion nearest it (an index of kConversions, or -1) next.
  std::vector<Pixel> delivered;
  std::string deliveredName;
  int32_t nearest = -1;
};

struct SheetFigures {
  std::string caption;  // a conversion's English name, or "delivered"
  double psnrCb = 0;    // dB over the 16-bit range; infinite when unchanged
  double psnrCr = 0;
};

// Runs every conversion through the loaded plug-in, its options found by their labels. False
// with a reason in *error.
bool RenderSheet(host::StandInHost* host, const SheetInput& input, media::Image* sheet,
                 std::vector<SheetFigures>* figures, std::string* error);

}  // namespace quillmote::preview
