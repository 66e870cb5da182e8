// The loops that walk a row, or a row pair, group by group. Every x86 kernel set defines its row
// functions with these, naming each function and the group function it runs, so that both can
// be found by name.
//
// Macros rather than templates so that the loops carry the set's target attribute and its group
// functions inline into them.
//
// Every conversion gives a pair (or block) it has already converted the same values again, so
// groups may overlap, and the walk uses that twice:
// - Each row chooses its own alignment. A group is BLOCKS pairs of 12 bytes, BLOCKS vectors of
//   4 * BLOCKS bytes. Where the row starts on a 4-byte boundary, one pair among its first BLOCKS
//   starts on a vector boundary, and from that pair on every load and store of the row is
//   aligned; the pairs before it are covered by one group from column 0, which overlaps the
//   first aligned one. A row on a 2-byte boundary (an odd pitch puts every other row there) has
//   no such pair. A set with spans past the luma runs it from the one pair among its first
//   BLOCKS whose chroma, 2 bytes in, starts on a vector boundary: such a span holds all that its
//   pairs convert and the next pair's luma, which it writes back unchanged, so it must end
//   before the row's last pair. Other sets walk such a row from column 0.
// - A row whose pairs do not fill whole groups ends with one group that overlaps the last whole
//   one. No pair is left to the plain code once a row holds a group.
// The overlapping groups run apart from the groups they overlap, the last one first and the head
// one last, so that no load waits on a store to the same bytes just made (a store-to-load
// forward across a partial overlap stalls).
//
// Each row function has a companion, NAMEAhead, that asks for the data kAheadBytes on before each
// group (prefetcht0), for frames too large for the caches, where the hardware prefetchers
// alone leave the heavy conversions waiting on memory; on frames that fit, the extra
// instructions only cost, so the frame drivers choose by frame size.
#pragma once

#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>

#include "group_layout.h"
#include "row_kernels.h"

namespace quillmote {
namespace simd {

constexpr ptrdiff_t kAheadBytes = 4096;

// Asks for the cache lines of a group of `bytes` bytes at `at`, kAheadBytes on.
QUILLMOTE_SSE2 inline void AskAhead(const Pixel* at, ptrdiff_t bytes) {
  const char* p = reinterpret_cast<const char*>(at) + kAheadBytes;
  for (ptrdiff_t o = 0; o < bytes; o += 64)
    _mm_prefetch(p + o, _MM_HINT_T0);
}

// Pairs before the first pair of the row at `row` that starts on a boundary of 4 * blocks
// bytes, blocks a power of two: pair k starts 12k bytes in, and 12k = 4 * 3k, so k is the
// solution of 3k = -(row / 4) modulo blocks (3 is its own inverse modulo 4 and 8). 0 for a row
// that no pair aligns (2 bytes past a 4-byte boundary).
inline int32_t HeadPairs(const Pixel* row, int32_t blocks) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(row);
  if (address % 4 != 0)
    return 0;
  const uintptr_t mask = static_cast<uintptr_t>(blocks) - 1;
  return static_cast<int32_t>((3 * ((0 - (address >> 2)) & mask)) & mask);
}

// For a row 2 bytes past a 4-byte boundary, which no pair aligns: the pairs before the first
// pair whose sample 1 (its chroma, 2 bytes in) starts on a boundary of 4 * blocks bytes. A span
// from there holds all that its pairs convert and, at its end, the luma of the pair after them,
// which it writes back unchanged: the sets that have such spans run the row aligned too.
inline int32_t HeadPairsPastLuma(const Pixel* row, int32_t blocks) {
  return HeadPairs(reinterpret_cast<const Pixel*>(reinterpret_cast<const char*>(row) + 2), blocks);
}

inline bool OffByTwo(const Pixel* row) {
  return reinterpret_cast<uintptr_t>(row) % 4 == 2;
}

}  // namespace simd
}  // namespace quillmote

// The groups of a row or row pair: WHOLE(offset) on `groups` whole groups from pair `head`
// (`offset` pixels in), RUN(offset) on the overlapping last group, first, where they leave pairs
// at the end, and on the head group, last. ASK(offset) before each whole group when kAhead.
#define QUILLMOTE_WALK(BLOCKS, pairs, head, groups, RUN, WHOLE, ASK) \
  do {                                                               \
    if ((head) + (groups) * (BLOCKS) != (pairs))                     \
      RUN(ptrdiff_t{(pairs) - (BLOCKS)} * 2);                        \
    for (int32_t g = 0; g < (groups); ++g) {                         \
      const ptrdiff_t at = ptrdiff_t{(head) + g * (BLOCKS)} * 2;     \
      if (kAhead)                                                    \
        ASK(at);                                                     \
      WHOLE(at);                                                     \
    }                                                                \
    if ((head) != 0)                                                 \
      RUN(0);                                                        \
  } while (0)

// The walk of a row 2 bytes off (OffByTwo) in a set with spans past the luma, PAST(offset):
// every whole span from pair `head` that ends before the last pair, so that the luma it writes
// back lies inside the row; the last pair is always left to the overlapping last group.
#define QUILLMOTE_WALK_PAST_LUMA(BLOCKS, pairs, head, RUN, PAST, ASK) \
  QUILLMOTE_WALK(BLOCKS, pairs, head, ((pairs)-1 - (head)) / (BLOCKS), RUN, PAST, ASK)

// The walk of any other row: every whole group from pair `head`, all of them RUN ones.
#define QUILLMOTE_WALK_GROUPS(BLOCKS, pairs, head, RUN, ASK) \
  QUILLMOTE_WALK(BLOCKS, pairs, head, ((pairs) - (head)) / (BLOCKS), RUN, RUN, ASK)

// The walk of the row at `row` (the upper row of a pair) by its alignment: past the luma where
// the set has such spans (HAS_PAST_LUMA), the row is 2 bytes off and holds a whole span before
// its last pair; otherwise whole groups from the pair that starts a vector, or from column 0.
#define QUILLMOTE_WALK_ROW(BLOCKS, HAS_PAST_LUMA, row, pairs, RUN, PAST, ASK)                  \
  do {                                                                                         \
    const int32_t past = ::quillmote::simd::HeadPairsPastLuma((row), (BLOCKS));                \
    if ((HAS_PAST_LUMA) && ::quillmote::simd::OffByTwo(row) && (pairs)-1 - past >= (BLOCKS)) { \
      QUILLMOTE_WALK_PAST_LUMA((BLOCKS), (pairs), past, RUN, PAST, ASK);                       \
      break;                                                                                   \
    }                                                                                          \
    int32_t head = ::quillmote::simd::HeadPairs((row), (BLOCKS));                              \
    if ((pairs)-head < (BLOCKS))                                                               \
      head = 0;                                                                                \
    QUILLMOTE_WALK_GROUPS((BLOCKS), (pairs), head, RUN, ASK);                                  \
  } while (0)

// Defines `ATTRIBUTE void NAME(Pixel* row, int32_t pairs)` and NAMEAhead: GROUP(Pixel*) on the
// groups of the walk above; PLAIN(row, pairs) on a row shorter than a group. NAMERows and
// NAMEAheadRows do the same on `rows` rows `pitch` pixels apart, the rows' loop inside the set's
// code: a call for each row, with its set-up, cost 10-20% of a 320x240 frame.
#define QUILLMOTE_DEFINE_ROW(ATTRIBUTE, BLOCKS, NAME, GROUP, PLAIN) \
  QUILLMOTE_DEFINE_ROW_WITH(ATTRIBUTE, BLOCKS, NAME, GROUP, false, GROUP, PLAIN)

// The same for a set that has spans past the luma: PAST_LUMA(Pixel* pair) converts the BLOCKS
// pairs from `pair` through a span that starts at their sample 1 (HeadPairsPastLuma).
#define QUILLMOTE_DEFINE_ROW_PAST_LUMA(ATTRIBUTE, BLOCKS, NAME, GROUP, PAST_LUMA, PLAIN) \
  QUILLMOTE_DEFINE_ROW_WITH(ATTRIBUTE, BLOCKS, NAME, GROUP, true, PAST_LUMA, PLAIN)

#define QUILLMOTE_DEFINE_ROW_WITH(ATTRIBUTE, BLOCKS, NAME, GROUP, HAS_PAST_LUMA, PAST_LUMA, PLAIN) \
  template <bool kAhead>                                                                           \
  ATTRIBUTE inline void NAME##Walk(Pixel* row, int32_t pairs) {                                    \
    if (pairs < (BLOCKS)) {                                                                        \
      PLAIN(row, pairs);                                                                           \
      return;                                                                                      \
    }                                                                                              \
    auto run = [&](ptrdiff_t at) ATTRIBUTE { GROUP(row + at); };                                   \
    auto ask = [&](ptrdiff_t at) { ::quillmote::simd::AskAhead(row + at, 12 * (BLOCKS)); };        \
    auto pastLuma = [&](ptrdiff_t at) ATTRIBUTE { PAST_LUMA(row + at); };                          \
    QUILLMOTE_WALK_ROW((BLOCKS), (HAS_PAST_LUMA), row, pairs, run, pastLuma, ask);                 \
  }                                                                                                \
  ATTRIBUTE void NAME(Pixel* row, int32_t pairs) {                                                 \
    NAME##Walk<false>(row, pairs);                                                                 \
  }                                                                                                \
  ATTRIBUTE void NAME##Ahead(Pixel* row, int32_t pairs) {                                          \
    NAME##Walk<true>(row, pairs);                                                                  \
  }                                                                                                \
  template <bool kAhead>                                                                           \
  ATTRIBUTE inline void NAME##EachRow(Pixel* first, int32_t pitch, int32_t rows, int32_t pairs) {  \
    for (int32_t y = 0; y < rows; ++y)                                                             \
      NAME##Walk<kAhead>(first + ptrdiff_t{y} * pitch, pairs);                                     \
  }                                                                                                \
  ATTRIBUTE void NAME##Rows(Pixel* first, int32_t pitch, int32_t rows, int32_t pairs) {            \
    NAME##EachRow<false>(first, pitch, rows, pairs);                                               \
  }                                                                                                \
  ATTRIBUTE void NAME##AheadRows(Pixel* first, int32_t pitch, int32_t rows, int32_t pairs) {       \
    NAME##EachRow<true>(first, pitch, rows, pairs);                                                \
  }

// Defines `ATTRIBUTE void NAME(Pixel* upper, ptrdiff_t lower, ptrdiff_t step, ptrdiff_t twin,
// int32_t count, int32_t blocks)` and NAMEAhead for the row pairs of RowKernels, the loop over
// pairs inside the set's code: on each pair, GROUP(upper, lower) on the groups of the walk above,
// aligned by the upper row (the rows of a frame share an alignment unless the pitch is odd);
// PLAIN(upper, lower, blocks) on rows shorter than a group. A row that is its own partner (`lower`
// 0: its partner lies outside the frame) goes to the one-row function ONE_ROW(row, blocks)
// (ONE_ROW_AHEAD in NAMEAhead), which gives the same result with half the memory traffic.
#define QUILLMOTE_DEFINE_ROW_PAIR(ATTRIBUTE, BLOCKS, NAME, GROUP, ONE_ROW, ONE_ROW_AHEAD, PLAIN) \
  QUILLMOTE_DEFINE_ROW_PAIR_WITH(ATTRIBUTE, BLOCKS, NAME, GROUP, false, GROUP, ONE_ROW,          \
                                 ONE_ROW_AHEAD, PLAIN)

// The same for a set that has spans past the luma: PAST_LUMA(Pixel* upper, Pixel* lower), as
// for QUILLMOTE_DEFINE_ROW_PAST_LUMA, chosen by the upper row's alignment.
#define QUILLMOTE_DEFINE_ROW_PAIR_PAST_LUMA(ATTRIBUTE, BLOCKS, NAME, GROUP, PAST_LUMA, ONE_ROW, \
                                            ONE_ROW_AHEAD, PLAIN)                               \
  QUILLMOTE_DEFINE_ROW_PAIR_WITH(ATTRIBUTE, BLOCKS, NAME, GROUP, true, PAST_LUMA, ONE_ROW,      \
                                 ONE_ROW_AHEAD, PLAIN)

#define QUILLMOTE_DEFINE_ROW_PAIR_WITH(ATTRIBUTE, BLOCKS, NAME, GROUP, HAS_PAST_LUMA, PAST_LUMA, \
                                       ONE_ROW, ONE_ROW_AHEAD, PLAIN)                            \
  template <bool kAhead>                                                                         \
  ATTRIBUTE inline void NAME##Walk(Pixel* upper, Pixel* lower, int32_t blocks) {                 \
    if (blocks < (BLOCKS)) {                                                                     \
      PLAIN(upper, lower, blocks);                                                               \
      return;                                                                                    \
    }                                                                                            \
    auto run = [&](ptrdiff_t at) ATTRIBUTE { GROUP(upper + at, lower + at); };                   \
    auto ask = [&](ptrdiff_t at) {                                                               \
      ::quillmote::simd::AskAhead(upper + at, 12 * (BLOCKS));                                    \
      ::quillmote::simd::AskAhead(lower + at, 12 * (BLOCKS));                                    \
    };                                                                                           \
    auto pastLuma = [&](ptrdiff_t at) ATTRIBUTE { PAST_LUMA(upper + at, lower + at); };          \
    QUILLMOTE_WALK_ROW((BLOCKS), (HAS_PAST_LUMA), upper, blocks, run, pastLuma, ask);            \
  }                                                                                              \
  template <bool kAhead>                                                                         \
  ATTRIBUTE inline void NAME##EachPair(Pixel* upper, ptrdiff_t lower, ptrdiff_t step,            \
                                       ptrdiff_t twin, int32_t count, int32_t blocks) {          \
    auto one = [&](Pixel* row) ATTRIBUTE {                                                       \
      if (lower != 0)                                                                            \
        NAME##Walk<kAhead>(row, row + lower, blocks);                                            \
      else if constexpr (kAhead)                                                                 \
        ONE_ROW_AHEAD(row, blocks);                                                              \
      else                                                                                       \
        ONE_ROW(row, blocks);                                                                    \
    };                                                                                           \
    /* The pairs two by two, as PairUpperRow lays them out. */                                   \
    for (int32_t i = 0; i < count; i += 2) {                                                     \
      Pixel* first = upper + ptrdiff_t{i / 2} * step;                                            \
      one(first);                                                                                \
      if (i + 1 < count)                                                                         \
        one(first + twin);                                                                       \
    }                                                                                            \
  }                                                                                              \
  ATTRIBUTE void NAME(Pixel* upper, ptrdiff_t lower, ptrdiff_t step, ptrdiff_t twin,             \
                      int32_t count, int32_t blocks) {                                           \
    NAME##EachPair<false>(upper, lower, step, twin, count, blocks);                              \
  }                                                                                              \
  ATTRIBUTE void NAME##Ahead(Pixel* upper, ptrdiff_t lower, ptrdiff_t step, ptrdiff_t twin,      \
                             int32_t count, int32_t blocks) {                                    \
    NAME##EachPair<true>(upper, lower, step, twin, count, blocks);                               \
  }

// The table of a kernel set whose row functions, defined with the macros above, live in
// namespace NS.
#define QUILLMOTE_KERNEL_TABLE(NS, NAME)                                                     \
  {                                                                                          \
    NS::Row422LeftRows, NS::Row422AverageRows, NS::Rows420TopLeft, NS::Rows420Average, NAME, \
        NS::Row422LeftAheadRows, NS::Row422AverageAheadRows, NS::Rows420TopLeftAhead,        \
        NS::Rows420AverageAhead                                                              \
  }
