// The walks of a row, and of a run of row pairs, group by group, as function templates over a
// kernel set's traits. ISA-neutral, as everything in simd/: plain C++, no intrinsics header and
// no asm; what is the instruction set's (its group functions, its request for data ahead) comes
// in through the traits, so that a set for any instruction set can include this header. Each
// set's file defines QUILLMOTE_TARGET (its target attribute) and includes it: every template
// here carries that attribute, so the walk and the set's group functions compile into one
// function of the set's instructions, and everything is in an unnamed namespace, so each set's
// instantiations stay in its own object.
//
// A set's traits, a struct `Set`:
//   kName         the name of its table, as its entry in kernel_sets.cpp has it (a test checks)
//   kBlocks       pairs (2x1 pairs or 2x2 blocks) in one group, a power of two
//   kPastLuma     whether it has groups past the luma, for rows 2 bytes off (below)
//   kConversions  the conversions it has, Conversion bits; the others run the plain rows
//   Left<kFrom, kAhead>(Pixel* row), Average<...>(Pixel* row), TopLeft<...>(Pixel* upper,
//   Pixel* lower), Average420<...>(Pixel* upper, Pixel* lower): its group functions, each on
//   kBlocks pairs from `row` (`upper`, `lower`), kFrom 0 from the first pair's start or
//   kFromPastLuma from its sample 1 (only in a set with kPastLuma); kAhead says the frame is
//   too large for the caches (below), for a set whose groups are best written otherwise there.
//   AskAhead(const Pixel* at, ptrdiff_t bytes): asks for the cache lines of a group of `bytes`
//   bytes at `at`, a set distance on: the instruction set's prefetch (the x86 sets take it
//   from x86/ask_ahead.h).
//
// Every conversion gives a pair (or block) it has already converted the same values again, so
// groups may overlap, and the walk uses that twice:
// - Each row chooses its own alignment. A group is kBlocks pairs of 12 bytes, kBlocks vectors
//   of 4 * kBlocks bytes. Where the row starts on a 4-byte boundary, one pair among its first
//   kBlocks starts on a vector boundary, and from that pair on every load and store of the row
//   is aligned; the pairs before it are covered by one group from column 0, which overlaps the
//   first aligned one. A row on a 2-byte boundary (an odd pitch puts every other row there) has
//   no such pair. A set with groups past the luma runs it from the one pair among its first
//   kBlocks whose chroma, 2 bytes in, starts on a vector boundary: such a group holds all that
//   its pairs convert and the next pair's luma, which it writes back unchanged, so it must end
//   before the row's last pair. Other sets walk such a row from column 0.
// - A row whose pairs do not fill whole groups ends with one group that overlaps the last whole
//   one. No pair is left to the plain code once a row holds a group.
// The overlapping groups run apart from the groups they overlap, the last one first and the
// head one last, so that no load waits on a store to the same bytes just made (a store-to-load
// forward across a partial overlap stalls).
//
// Each function comes twice, kAhead false and true: with kAhead it asks for the data ahead of
// each group (the set's AskAhead), for frames too large for the caches, where the hardware
// prefetchers alone leave the heavy conversions waiting on memory; on frames that fit, the
// extra instructions only cost, so the frame drivers choose by frame size.
#pragma once

#ifndef QUILLMOTE_TARGET
#error "a kernel set defines QUILLMOTE_TARGET, its target attribute, before including row_walk.h"
#endif

#include <cstddef>
#include <cstdint>

#include "row_alignment.h"
#include "row_kernels.h"

namespace quillmote {
namespace simd {
namespace {

// A group past the luma starts at sample 1 of its first pair.
constexpr int kFromPastLuma = 1;

// The conversions, as bits of a set's kConversions.
enum Conversion : uint32_t {
  kLeft422 = 1u << 0,
  kAverage422 = 1u << 1,
  kTopLeft420 = 1u << 2,
  kAverage420 = 1u << 3,
  kEveryConversion = kLeft422 | kAverage422 | kTopLeft420 | kAverage420,
};

// Each conversion: its bit, its set's group function, the plain functions for rows too short
// for a group and for sets without it, and its fields in RowKernels. The 4:2:0 ones name the
// 4:2:2 conversion that gives a row standing in for its own partner the same result (OneRow).
struct Left422 {
  static constexpr Conversion kBit = kLeft422;
  template <class Set, int kFrom, bool kAhead>
  QUILLMOTE_TARGET static void Group(Pixel* row) {
    Set::template Left<kFrom, kAhead>(row);
  }
  static void Plain(Pixel* row, int32_t pairs) { plain::Row422Left(row, pairs); }
  static constexpr auto kPlainEntry = plain::Rows422Left;
  static constexpr auto kEntry = &RowKernels::rows422Left;
  static constexpr auto kAheadEntry = &RowKernels::rows422LeftAhead;
};

struct Average422 {
  static constexpr Conversion kBit = kAverage422;
  template <class Set, int kFrom, bool kAhead>
  QUILLMOTE_TARGET static void Group(Pixel* row) {
    Set::template Average<kFrom, kAhead>(row);
  }
  static void Plain(Pixel* row, int32_t pairs) { plain::Row422Average(row, pairs); }
  static constexpr auto kPlainEntry = plain::Rows422Average;
  static constexpr auto kEntry = &RowKernels::rows422Average;
  static constexpr auto kAheadEntry = &RowKernels::rows422AverageAhead;
};

struct TopLeft420 {
  static constexpr Conversion kBit = kTopLeft420;
  using OneRow = Left422;
  template <class Set, int kFrom, bool kAhead>
  QUILLMOTE_TARGET static void Group(Pixel* upper, Pixel* lower) {
    Set::template TopLeft<kFrom, kAhead>(upper, lower);
  }
  static void Plain(Pixel* upper, Pixel* lower, int32_t blocks) {
    plain::Pair420TopLeft(upper, lower, blocks);
  }
  static constexpr auto kPlainEntry = plain::Pairs420TopLeft;
  static constexpr auto kEntry = &RowKernels::pairs420TopLeft;
  static constexpr auto kAheadEntry = &RowKernels::pairs420TopLeftAhead;
};

struct Average420 {
  static constexpr Conversion kBit = kAverage420;
  using OneRow = Average422;
  template <class Set, int kFrom, bool kAhead>
  QUILLMOTE_TARGET static void Group(Pixel* upper, Pixel* lower) {
    Set::template Average420<kFrom, kAhead>(upper, lower);
  }
  static void Plain(Pixel* upper, Pixel* lower, int32_t blocks) {
    plain::Pair420Average(upper, lower, blocks);
  }
  static constexpr auto kPlainEntry = plain::Pairs420Average;
  static constexpr auto kEntry = &RowKernels::pairs420Average;
  static constexpr auto kAheadEntry = &RowKernels::pairs420AverageAhead;
};

template <class Set, class Op>
constexpr bool kHas = (Set::kConversions & Op::kBit) != 0;

// The groups of a row or row pair: whole(offset) on `groups` whole groups from pair `head`
// (`offset` pixels in), run(offset) on the overlapping last group, first, where they leave pairs
// at the end, and on the head group, last; ask(offset) before each whole group when kAhead.
template <int32_t kBlocks, bool kAhead, class Run, class Whole, class Ask>
QUILLMOTE_TARGET inline void WalkGroups(int32_t pairs, int32_t head, int32_t groups, const Run& run,
                                        const Whole& whole, const Ask& ask) {
  if (head + groups * kBlocks != pairs)
    run(ptrdiff_t{pairs - kBlocks} * 2);
  for (int32_t g = 0; g < groups; ++g) {
    const ptrdiff_t at = ptrdiff_t{head + g * kBlocks} * 2;
    if constexpr (kAhead)
      ask(at);
    whole(at);
  }
  if (head != 0)
    run(0);
}

// The walk of the row at `row` (the upper row of a pair), of at least kBlocks pairs, by its
// alignment: past the luma, past(offset), where the set has such groups, the row is 2 bytes off
// and holds a whole group before its last pair; otherwise run(offset) on whole groups from the
// pair that starts a vector, or from column 0. `past` is called only in a set with kPastLuma.
template <class Set, bool kAhead, class Run, class Past, class Ask>
QUILLMOTE_TARGET inline void WalkRow(const Pixel* row, int32_t pairs, const Run& run,
                                     const Past& past, const Ask& ask) {
  constexpr int32_t kBlocks = Set::kBlocks;
  if constexpr (Set::kPastLuma) {
    const int32_t head = HeadPairsPastLuma(row, kBlocks);
    if (OffByTwo(row) && pairs - 1 - head >= kBlocks) {
      WalkGroups<kBlocks, kAhead>(pairs, head, (pairs - 1 - head) / kBlocks, run, past, ask);
      return;
    }
  }
  int32_t head = HeadPairs(row, kBlocks);
  if (pairs - head < kBlocks)
    head = 0;
  WalkGroups<kBlocks, kAhead>(pairs, head, (pairs - head) / kBlocks, run, run, ask);
}

// One row: the first `pairs` pairs from column 0.
template <class Set, class Op, bool kAhead>
QUILLMOTE_TARGET inline void RowWalk(Pixel* row, int32_t pairs) {
  if (pairs < Set::kBlocks) {
    Op::Plain(row, pairs);
    return;
  }
  WalkRow<Set, kAhead>(
      row, pairs,
      [&](ptrdiff_t at) QUILLMOTE_TARGET { Op::template Group<Set, 0, kAhead>(row + at); },
      [&](auto at) QUILLMOTE_TARGET { Op::template Group<Set, kFromPastLuma, kAhead>(row + at); },
      [&](ptrdiff_t at) QUILLMOTE_TARGET { Set::AskAhead(row + at, 12 * Set::kBlocks); });
}

// One row pair: the first `blocks` blocks from column 0, aligned by the upper row (the rows of
// a frame share an alignment unless the pitch is odd).
template <class Set, class Op, bool kAhead>
QUILLMOTE_TARGET inline void PairWalk(Pixel* upper, Pixel* lower, int32_t blocks) {
  if (blocks < Set::kBlocks) {
    Op::Plain(upper, lower, blocks);
    return;
  }
  auto run = [&](ptrdiff_t at)
                 QUILLMOTE_TARGET { Op::template Group<Set, 0, kAhead>(upper + at, lower + at); };
  auto past = [&](auto at) QUILLMOTE_TARGET {
    Op::template Group<Set, kFromPastLuma, kAhead>(upper + at, lower + at);
  };
  auto ask = [&](ptrdiff_t at) QUILLMOTE_TARGET {
    Set::AskAhead(upper + at, 12 * Set::kBlocks);
    Set::AskAhead(lower + at, 12 * Set::kBlocks);
  };
  WalkRow<Set, kAhead>(upper, blocks, run, past, ask);
}

// The set's one-row function, or the plain one where it has none.
template <class Set, class Op, bool kAhead>
QUILLMOTE_TARGET void Row(Pixel* row, int32_t pairs) {
  if constexpr (kHas<Set, Op>)
    RowWalk<Set, Op, kAhead>(row, pairs);
  else
    Op::Plain(row, pairs);
}

// RowKernels' 4:2:2 functions: `rows` rows `pitch` pixels apart, the rows' loop inside the set's
// code: a call for each row, with its set-up, costs small frames a share of their time that
// shows (docs/speed.md has it).
template <class Set, class Op, bool kAhead>
QUILLMOTE_TARGET void Rows(Pixel* first, int32_t pitch, int32_t rows, int32_t pairs) {
  for (int32_t y = 0; y < rows; ++y)
    RowWalk<Set, Op, kAhead>(first + ptrdiff_t{y} * pitch, pairs);
}

// RowKernels' 4:2:0 functions: a run of row pairs laid out as PairUpperRow says, the loop over
// pairs inside the set's code. A row that is its own partner (`lower` 0: its partner lies
// outside the frame) goes to the set's one-row function of Op::OneRow, which gives the same
// result with half the memory traffic.
//
// Every pair, progressive or interlaced, is walked the one way: both rows together, group by
// group (PairWalk), and on large frames (kAhead) each group asks ahead for both rows.
template <class Set, class Op, bool kAhead>
QUILLMOTE_TARGET void Pairs(Pixel* upper, ptrdiff_t lower, ptrdiff_t step, ptrdiff_t twin,
                            int32_t count, int32_t blocks) {
  auto one = [&](Pixel* row) QUILLMOTE_TARGET {
    if (lower != 0) {
      PairWalk<Set, Op, kAhead>(row, row + lower, blocks);
    } else {
      Row<Set, typename Op::OneRow, kAhead>(row, blocks);
    }
  };
  // The pairs two by two, as PairUpperRow lays them out.
  for (int32_t i = 0; i < count; i += 2) {
    Pixel* pair = upper + ptrdiff_t{i / 2} * step;
    one(pair);
    if (i + 1 < count)
      one(pair + twin);
  }
}

// Op's entries of the table: the set's two functions, or the plain one alone.
template <class Set, class Op>
constexpr void Enter(RowKernels& kernels) {
  if constexpr (!kHas<Set, Op>) {
    kernels.*Op::kEntry = Op::kPlainEntry;
  } else if constexpr (Op::kBit == kLeft422 || Op::kBit == kAverage422) {
    kernels.*Op::kEntry = Rows<Set, Op, false>;
    kernels.*Op::kAheadEntry = Rows<Set, Op, true>;
  } else {
    kernels.*Op::kEntry = Pairs<Set, Op, false>;
    kernels.*Op::kAheadEntry = Pairs<Set, Op, true>;
  }
}

// The table of a set, made from its traits.
template <class Set>
constexpr RowKernels KernelTable() {
  RowKernels kernels{};
  kernels.name = Set::kName;
  Enter<Set, Left422>(kernels);
  Enter<Set, Average422>(kernels);
  Enter<Set, TopLeft420>(kernels);
  Enter<Set, Average420>(kernels);
  return kernels;
}

}  // namespace
}  // namespace simd
}  // namespace quillmote
