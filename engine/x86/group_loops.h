// The loops that walk a row, or a row pair, group by group and hand the pairs that do not fill a
// group to the plain row function. Every x86 kernel set defines its row functions with these,
// naming each function and the group function it runs, so that both can be found by name.
//
// Macros rather than templates so that the loops carry the set's target attribute and its group
// functions inline into them. The loops ask for no data ahead: on the processor measured last
// (an AMD EPYC virtual machine) software prefetch 1.5 KiB ahead cost 0.05 to 0.2 of the in-place
// pass at 1920x1080 and at 3840x2160 alike, against its hardware prefetchers alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "group_layout.h"

// Defines `ATTRIBUTE void NAME(Pixel* row, int32_t pairs)`: GROUP(Pixel*) on every whole group
// of BLOCKS pairs from column 0, PLAIN(row, pairs) on the pairs left over.
#define QUILLMOTE_DEFINE_ROW(ATTRIBUTE, BLOCKS, NAME, GROUP, PLAIN) \
  ATTRIBUTE void NAME(Pixel* row, int32_t pairs) {                  \
    const int32_t groups = pairs / (BLOCKS);                        \
    for (int32_t g = 0; g < groups; ++g) {                          \
      GROUP(row + g * 2 * (BLOCKS));                                \
    }                                                               \
    PLAIN(row + groups * 2 * (BLOCKS), pairs - groups * (BLOCKS));  \
  }

// Defines `ATTRIBUTE void NAME(Pixel* upper, Pixel* lower, int32_t blocks)`: GROUP(upper,
// lower) on every whole group of BLOCKS blocks, PLAIN(upper, lower, blocks) on the blocks left
// over. A row that is its own partner (upper == lower: its partner lies outside the frame) goes
// to the one-row function ONE_ROW(row, blocks), which gives the same result with half the
// memory traffic.
#define QUILLMOTE_DEFINE_ROW_PAIR(ATTRIBUTE, BLOCKS, NAME, GROUP, ONE_ROW, PLAIN) \
  ATTRIBUTE void NAME(Pixel* upper, Pixel* lower, int32_t blocks) {               \
    if (upper == lower) {                                                         \
      ONE_ROW(upper, blocks);                                                     \
      return;                                                                     \
    }                                                                             \
    const int32_t groups = blocks / (BLOCKS);                                     \
    for (int32_t g = 0; g < groups; ++g) {                                        \
      GROUP(upper + g * 2 * (BLOCKS), lower + g * 2 * (BLOCKS));                  \
    }                                                                             \
    const ptrdiff_t done = groups * 2 * (BLOCKS);                                 \
    PLAIN(upper + done, lower + done, blocks - groups * (BLOCKS));                \
  }
