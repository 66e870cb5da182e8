// The engine's chief header: one pixel of the host's frame, the view of a frame that every
// conversion works on, the averaging rule, and the four chroma conversions.
//
// Every conversion works in place on the pixels inside the view (0 <= x < width,
// 0 <= y < height), changes only chroma1 and chroma2, and reads or writes nothing else: not the
// row padding from width to pitch - 1, not before the first row nor after the last.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host_abi.h"  // Pixel, as the host lays it out

namespace quillmote {

// The engine's view of one frame, taken from the host's frame record at the start of a call.
// Pixel (x, y) lies at samples + y * pitch + x; pitch may be negative (bottom-up rows).
struct FrameView {
  Pixel* samples;
  int32_t width;
  int32_t height;
  int32_t pitch;
};

// Start of row y. The product y * pitch is formed in ptrdiff_t: on a 64-bit build it cannot
// overflow for any 32-bit y and pitch. On the 32-bit target ptrdiff_t is 32 bits too, and the
// product counts pixels: it would overflow only for a row more than 2^31 pixels (12 GiB) from
// the first, which no frame in a 4 GiB address space can have.
inline Pixel* RowOf(const FrameView& view, int32_t y) {
  return view.samples + static_cast<ptrdiff_t>(y) * view.pitch;
}

// The average of two samples: summed in 32 bits, halved with truncation toward zero
// (5 gives 2, -5 gives -2, -1 gives 0). The result always fits 16 bits.
inline int16_t HalfSum(int16_t a, int16_t b) {
  return static_cast<int16_t>((static_cast<int32_t>(a) + static_cast<int32_t>(b)) / 2);
}

// How the 4:2:0 conversions pair rows.
//   Progressive: (0, 1), (2, 3), ...: adjacent rows.
//   Interlaced: groups of four rows from row g = 0, 4, 8, ...: (g, g + 2) and (g + 1, g + 3),
//   so that each pair joins two rows of the same field.
enum class RowPairing : int32_t {
  Progressive,
  Interlaced,
};

// 4:2:2, every horizontal pair (m, m + 1) for even m with m + 1 < width takes the left pixel's
// chroma. An odd last column keeps its own.
void Subsample422Left(const FrameView& view);

// 4:2:2, every pair (m, m + 1) for even m with m < width - 2 takes the HalfSum of the two
// pixels' chroma. The pair holding the last column is never averaged, so a width of 2 or less
// leaves the frame unchanged.
void Subsample422Average(const FrameView& view);

// 4:2:0, every two-by-two block of paired rows (upper U, lower L) and columns (m, m + 1), for
// every even m < width, takes chroma1 from L(m) and chroma2 from U(m). With an odd width the
// last column is a block one column wide.
void Subsample420TopLeft(const FrameView& view, RowPairing pairing);

// 4:2:0, every block with m < width - 2 takes chroma1 as the HalfSum along the lower row and
// chroma2 as the HalfSum along the upper row; no vertical averaging.
void Subsample420Average(const FrameView& view, RowPairing pairing);

}  // namespace quillmote
