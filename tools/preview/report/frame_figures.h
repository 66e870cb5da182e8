// One frame's figures on one line of the report, measured against the source: both chroma
// PSNRs, the luma's and the worst-error window in one pass; a conversion's distance from the
// delivered frame; and how much of the source's chroma detail the delivered frame lost, down
// the frame and across it.
#pragma once

#include <cstdint>
#include <vector>

#include "chroma.h"
#include "report_summary.h"

namespace quillmote::preview::report {

// Both PSNRs of `result` against `original`, the luma's, and the worst window of the sheet's
// crop size.
FrameFigures Measure(const std::vector<Pixel>& original, const std::vector<Pixel>& result,
                     int32_t width, int32_t height);

// The squared differences of Cb and Cr summed between a conversion's result and the delivered
// frame, the result first rounded to the delivered file's depth as its own output would be.
double DeliveredGap(const std::vector<Pixel>& result, const std::vector<Pixel>& delivered,
                    int32_t depth);

// How much of the source's chroma detail the delivered frame lost (FrameFigures::Detail).
FrameFigures::Detail DetailLost(const std::vector<Pixel>& source,
                                const std::vector<Pixel>& delivered, int32_t width, int32_t height);

}  // namespace quillmote::preview::report
