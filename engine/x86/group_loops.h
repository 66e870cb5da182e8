// The loops that walk a row, or a row pair, group by group and hand the pairs that do not fill a
// group to the plain row function. Every x86 kernel set defines its row functions with these,
// naming each function and the group function it runs, so that both can be found by name.
//
// Macros rather than templates so that the loops carry the set's target attribute and its group
// functions inline into them.
//
// A row whose pairs do not fill whole groups ends with one group that overlaps the last whole
// one, run first: every conversion gives a pair (or block) it has already converted the same
// values again, so the overlap changes nothing, and no pair is left to the plain code once a
// row holds a group. The overlapping group runs before the others so that no load waits on a
// store to the same bytes just made (a store-to-load forward across a partial overlap stalls).
//
// Each row function has a twin, NAMEAhead, that asks for the data kAheadBytes on before each
// group (prefetcht0), for frames too large for the caches, where the hardware prefetchers
// alone leave the heavy conversions waiting on memory; on frames that fit, the extra
// instructions only cost, so the frame drivers choose by frame size.
#pragma once

#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>

#include "group_layout.h"

namespace quillmote {
namespace simd {

constexpr ptrdiff_t kAheadBytes = 4096;

// Asks for the cache lines of a group of `bytes` bytes at `at`, kAheadBytes on.
inline void AskAhead(const Pixel* at, ptrdiff_t bytes) {
  const char* p = reinterpret_cast<const char*>(at) + kAheadBytes;
  for (ptrdiff_t o = 0; o < bytes; o += 64)
    _mm_prefetch(p + o, _MM_HINT_T0);
}

}  // namespace simd
}  // namespace quillmote

// Defines `ATTRIBUTE void NAME(Pixel* row, int32_t pairs)` and NAMEAhead: GROUP(Pixel*) on
// every whole group of BLOCKS pairs from column 0 and on the group that ends at the last pair;
// PLAIN(row, pairs) on a row shorter than a group.
#define QUILLMOTE_DEFINE_ROW(ATTRIBUTE, BLOCKS, NAME, GROUP, PLAIN)         \
  template <bool kAhead>                                                    \
  ATTRIBUTE inline void NAME##Walk(Pixel* row, int32_t pairs) {             \
    if (pairs < (BLOCKS)) {                                                 \
      PLAIN(row, pairs);                                                    \
      return;                                                               \
    }                                                                       \
    const int32_t groups = pairs / (BLOCKS);                                \
    if (groups * (BLOCKS) != pairs)                                         \
      GROUP(row + ptrdiff_t{pairs - (BLOCKS)} * 2);                         \
    for (int32_t g = 0; g < groups; ++g) {                                  \
      if (kAhead)                                                           \
        ::quillmote::simd::AskAhead(row + g * 2 * (BLOCKS), 12 * (BLOCKS)); \
      GROUP(row + g * 2 * (BLOCKS));                                        \
    }                                                                       \
  }                                                                         \
  ATTRIBUTE void NAME(Pixel* row, int32_t pairs) {                          \
    NAME##Walk<false>(row, pairs);                                          \
  }                                                                         \
  ATTRIBUTE void NAME##Ahead(Pixel* row, int32_t pairs) {                   \
    NAME##Walk<true>(row, pairs);                                           \
  }

// Defines `ATTRIBUTE void NAME(Pixel* upper, Pixel* lower, int32_t blocks)` and NAMEAhead:
// GROUP(upper, lower) on every whole group of BLOCKS blocks and on the group that ends at the
// last block; PLAIN(upper, lower, blocks) on rows shorter than a group. A row that is its own
// partner (upper == lower: its partner lies outside the frame) goes to the one-row function
// ONE_ROW(row, blocks) (ONE_ROW_AHEAD in NAMEAhead), which gives the same result with half the
// memory traffic.
#define QUILLMOTE_DEFINE_ROW_PAIR(ATTRIBUTE, BLOCKS, NAME, GROUP, ONE_ROW, ONE_ROW_AHEAD, PLAIN) \
  template <bool kAhead>                                                                         \
  ATTRIBUTE inline void NAME##Walk(Pixel* upper, Pixel* lower, int32_t blocks) {                 \
    if (blocks < (BLOCKS)) {                                                                     \
      PLAIN(upper, lower, blocks);                                                               \
      return;                                                                                    \
    }                                                                                            \
    const int32_t groups = blocks / (BLOCKS);                                                    \
    if (groups * (BLOCKS) != blocks) {                                                           \
      const ptrdiff_t last = ptrdiff_t{blocks - (BLOCKS)} * 2;                                   \
      GROUP(upper + last, lower + last);                                                         \
    }                                                                                            \
    for (int32_t g = 0; g < groups; ++g) {                                                       \
      if (kAhead) {                                                                              \
        ::quillmote::simd::AskAhead(upper + g * 2 * (BLOCKS), 12 * (BLOCKS));                    \
        ::quillmote::simd::AskAhead(lower + g * 2 * (BLOCKS), 12 * (BLOCKS));                    \
      }                                                                                          \
      GROUP(upper + g * 2 * (BLOCKS), lower + g * 2 * (BLOCKS));                                 \
    }                                                                                            \
  }                                                                                              \
  ATTRIBUTE void NAME(Pixel* upper, Pixel* lower, int32_t blocks) {                              \
    if (upper == lower)                                                                          \
      ONE_ROW(upper, blocks);                                                                    \
    else                                                                                         \
      NAME##Walk<false>(upper, lower, blocks);                                                   \
  }                                                                                              \
  ATTRIBUTE void NAME##Ahead(Pixel* upper, Pixel* lower, int32_t blocks) {                       \
    if (upper == lower)                                                                          \
      ONE_ROW_AHEAD(upper, blocks);                                                              \
    else                                                                                         \
      NAME##Walk<true>(upper, lower, blocks);                                                    \
  }
