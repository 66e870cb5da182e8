// Every kernel set against the plain code: equal bytes on random frames, and not one access
// outside the frame, with no-access pages right after the last pixel, right before the first,
// and over the padding of every row. The widths reach past 256 pixels (32 groups of 128-bit
// vectors, 16 spans of 256-bit ones), where a loop that treats long rows differently would
// start, each with every tail.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "guarded_memory.h"
#include "kernel_set_param.h"
#include "mode_selection.h"
#include "row_kernels.h"
#include "simd/row_alignment.h"
#include "test_frame.h"

namespace quillmote {
namespace {

using test::AllModes;
using test::FirstDifference;
using test::GuardedMemory;
using test::MakeFrame;
using test::ModeName;
using test::TestFrame;
using test::Values;

// Bytes from the first pixel in memory to the end of the last: the host's buffer may hold no
// more than that.
size_t FrameBytes(int32_t width, int32_t height, int32_t pitch) {
  const size_t stride = static_cast<size_t>(pitch < 0 ? -int64_t{pitch} : pitch);
  return ((static_cast<size_t>(height) - 1) * stride + static_cast<size_t>(width)) * sizeof(Pixel);
}

// Runs `mode` with `kernels` on a frame laid out in guarded memory at `first` (the lowest
// address of the frame), and on a plain copy with the plain kernels; the frames must match.
void RunGuarded(unsigned char* first, const TestFrame& source, SelectedMode mode,
                const RowKernels& kernels, const char* where) {
  TestFrame reference = source;
  const int32_t w = source.width, h = source.height, pitch = source.pitch;
  const ptrdiff_t stride = pitch < 0 ? -ptrdiff_t{pitch} : pitch;
  Pixel* lowest = reinterpret_cast<Pixel*>(first);
  Pixel* origin = pitch < 0 ? lowest + (h - 1) * stride : lowest;
  // Copy the frame pixels in; padding in between rows is left as it is in the guarded memory.
  for (int32_t y = 0; y < h; ++y) {
    std::memcpy(origin + ptrdiff_t{y} * pitch, reference.Origin() + ptrdiff_t{y} * pitch,
                static_cast<size_t>(w) * sizeof(Pixel));
  }
  RunConversion(mode, FrameView{origin, w, h, pitch}, kernels);
  RunConversion(mode, reference.View(), PlainRowKernels());
  for (int32_t y = 0; y < h; ++y) {
    const int cmp =
        std::memcmp(origin + ptrdiff_t{y} * pitch, reference.Origin() + ptrdiff_t{y} * pitch,
                    static_cast<size_t>(w) * sizeof(Pixel));
    ASSERT_EQ(cmp, 0) << ModeName(mode) << " with " << kernels.name << " " << where << ": " << w
                      << "x" << h << " pitch " << pitch << ", row " << y << " differs";
  }
}

class KernelSafety : public test::EachKernelSet {};
QUILLMOTE_FOR_EACH_KERNEL_SET(KernelSafety);

// Narrow widths one by one, then long rows with every tail.
std::vector<int32_t> GuardWidths() {
  std::vector<int32_t> widths;
  for (int32_t w = 1; w <= 41; ++w)
    widths.push_back(w);
  for (int32_t w : {63,  64,  65,  66,  67,  97,  98,  99,  255, 263, 264, 265, 266, 271,
                    272, 273, 274, 279, 280, 281, 287, 288, 289, 290, 303, 529, 530, 531})
    widths.push_back(w);
  return widths;
}

TEST_P(KernelSafety, NothingBeforeTheFirstOrAfterTheLastPixel) {
  const RowKernels& kernels = kernels_;
  for (int32_t w : GuardWidths()) {
    for (int32_t h = 1; h <= 5; ++h) {
      for (int32_t pitch : {w, w + 5, -w, -(w + 3)}) {
        const TestFrame source = MakeFrame(w, h, pitch, static_cast<uint32_t>(w * 17 + h));
        for (bool atEnd : {true, false}) {
          GuardedMemory memory(FrameBytes(w, h, pitch), atEnd);
          ASSERT_TRUE(memory.ok());
          for (SelectedMode mode : AllModes()) {
            RunGuarded(memory.begin(), source, mode, kernels,
                       atEnd ? "(guard after)" : "(guard before)");
          }
        }
      }
    }
  }
}

TEST_P(KernelSafety, NothingInTheRowPadding) {
  // Rows three pages apart, each ending right at a no-access page that covers its padding.
  const size_t page = test::PageSize();
  const int32_t pitch = static_cast<int32_t>(3 * page / sizeof(Pixel));
  const RowKernels& kernels = kernels_;
  for (int32_t w : {1,  2,  3,  7,  8,  9,   15,  16,  17,  23,  24,  25,  31,  32,
                    33, 40, 63, 64, 65, 100, 264, 265, 272, 273, 281, 289, 290, 531}) {
    for (int32_t h : {1, 2, 3, 4, 5, 6, 7}) {
      const size_t lead = page - static_cast<size_t>(w) * sizeof(Pixel);
      GuardedMemory memory(static_cast<size_t>(h) * 3 * page, false);
      ASSERT_TRUE(memory.ok());
      unsigned char* first = memory.begin() + lead;
      for (int32_t y = 0; y < h; ++y) {
        memory.Forbid(first + static_cast<size_t>(y) * 3 * page + static_cast<size_t>(w) * 6);
      }
      for (int32_t sign : {1, -1}) {
        const TestFrame source = MakeFrame(w, h, sign * pitch, static_cast<uint32_t>(w + h));
        for (SelectedMode mode : AllModes()) {
          RunGuarded(first, source, mode, kernels, "(guarded padding)");
        }
      }
    }
  }
}

TEST_P(KernelSafety, NothingPastTheLastPixelOfARowTwoBytesOff) {
  // A row 2 bytes past a 4-byte boundary ends 2 bytes past one too, so no no-access page can sit
  // right after it: the frame here ends exactly where its heap block does, which the sanitizer
  // build watches to the byte. Even widths, where 4:2:2 left and top-left convert the row's last
  // pixel (the averages never reach it), and the frame 2 or 18 bytes into a block that new[]
  // aligns to 16, so that it starts 2 and 18 bytes past a 32-byte boundary both.
  const RowKernels& kernels = kernels_;
  for (int32_t w = 16; w <= 90; w += 2) {
    for (int32_t h : {1, 2, 3}) {
      TestFrame source = MakeFrame(w, h, w, static_cast<uint32_t>(w * 7 + h));
      const size_t bytes = static_cast<size_t>(w) * h * sizeof(Pixel);
      for (size_t lead : {2, 18}) {
        for (SelectedMode mode : AllModes()) {
          std::unique_ptr<unsigned char[]> block(new unsigned char[lead + bytes]);
          unsigned char* first = block.get() + lead;
          std::memcpy(first, source.Origin(), bytes);
          RunConversion(mode, FrameView{reinterpret_cast<Pixel*>(first), w, h, w}, kernels);
          TestFrame want = source;
          RunConversion(mode, want.View(), PlainRowKernels());
          ASSERT_EQ(std::memcmp(first, want.Origin(), bytes), 0)
              << ModeName(mode) << " with " << kernels.name << ": " << w << "x" << h << ", " << lead
              << " bytes into the block";
        }
      }
    }
  }
}

class KernelDifferential : public test::EachKernelSet {};
QUILLMOTE_FOR_EACH_KERNEL_SET(KernelDifferential);

TEST_P(KernelDifferential, EqualsThePlainCodeOnRandomFrames) {
  std::mt19937 rng(5150);
  for (int i = 0; i < 400; ++i) {
    // Half the frames narrow, half long rows.
    const int32_t w = static_cast<int32_t>(i % 2 == 0 ? rng() % 300 : 250 + rng() % 500);
    const int32_t h = static_cast<int32_t>(rng() % 24);
    const int32_t pad = static_cast<int32_t>(rng() % 9);
    const int32_t pitch = (rng() % 3 == 0) ? -(w + pad) : w + pad;
    const Values values = i % 3 == 0   ? Values::Extremes
                          : i % 3 == 1 ? Values::Small
                                       : Values::Random;
    const TestFrame source = MakeFrame(w, h, pitch, rng(), values);
    for (SelectedMode mode : AllModes()) {
      TestFrame want = source;
      RunConversion(mode, want.View(), PlainRowKernels());
      TestFrame got = source;
      RunConversion(mode, got.View(), kernels_);
      ASSERT_EQ(FirstDifference(got.buffer, want.buffer), "")
          << ModeName(mode) << " with " << kernels_.name << ": " << w << "x" << h << " pitch "
          << pitch;
    }
  }
}

// Every width from one group of the 256-bit sets (16 pixels) to three of the 512-bit set (32
// pixels each), so that each number of pairs before the first aligned group meets each number
// of pairs left after the whole groups; then longer rows.
std::vector<int32_t> AlignmentWidths() {
  std::vector<int32_t> widths;
  for (int32_t w = 16; w <= 100; ++w)
    widths.push_back(w);
  for (int32_t w : {66, 67, 97, 130, 331})
    widths.push_back(w);
  return widths;
}

TEST_P(KernelDifferential, EqualsThePlainCodeAtEveryAlignmentOfTheFrame) {
  // Frame starts 0 to 62 bytes past a 64-byte boundary (odd pitches put every other row at
  // another offset), rows long enough for the spans, the overlapping last span and the head
  // span that comes before a row's first aligned one.
  for (int32_t offset = 0; offset < 64; offset += 2) {
    for (int32_t w : AlignmentWidths()) {
      for (int32_t pitch : {w, w + 1, w + 3}) {
        const int32_t h = 6;
        TestFrame source = MakeFrame(w, h, pitch, static_cast<uint32_t>(offset * 31 + w));
        std::vector<unsigned char> memory(static_cast<size_t>(pitch) * h * sizeof(Pixel) + 128);
        const uintptr_t base = reinterpret_cast<uintptr_t>(memory.data());
        unsigned char* first = memory.data() + ((64 - base % 64) % 64) + offset;
        Pixel* origin = reinterpret_cast<Pixel*>(first);
        for (SelectedMode mode : AllModes()) {
          std::memcpy(origin, source.Origin(), static_cast<size_t>(pitch) * h * sizeof(Pixel));
          RunConversion(mode, FrameView{origin, w, h, pitch}, kernels_);
          TestFrame want = source;
          RunConversion(mode, want.View(), PlainRowKernels());
          ASSERT_EQ(std::memcmp(origin, want.Origin(), static_cast<size_t>(pitch) * h * 6), 0)
              << ModeName(mode) << " with " << kernels_.name << ": " << w << "x" << h << " pitch "
              << pitch << " at " << offset << " bytes past 64";
        }
      }
    }
  }
}

TEST(RowWalk, StartsItsWholeGroupsOnAVectorBoundaryWhereAPairCan) {
  // Groups of 4 pairs (16-byte vectors), 8 (32-byte) and 16 (64-byte): from a row on a 4-byte
  // boundary the walk's whole groups start at the one pair among the first `blocks` that begins a
  // vector; a row 2 bytes past one has no such pair, and its groups start at column 0 or, in a set
  // with spans past the luma, 2 bytes into the one pair whose chroma begins a vector.
  alignas(64) static Pixel row[64];
  for (int32_t blocks : {4, 8, 16}) {
    const uintptr_t vector = 4 * static_cast<uintptr_t>(blocks);
    for (int offset = 0; offset < 64; offset += 2) {
      const auto* at = reinterpret_cast<const Pixel*>(reinterpret_cast<const char*>(row) + offset);
      const int32_t head = simd::HeadPairs(at, blocks);
      const uintptr_t start = reinterpret_cast<uintptr_t>(at + 2 * head);
      if (offset % 4 == 0) {
        EXPECT_TRUE(head >= 0 && head < blocks && start % vector == 0)
            << blocks << " pairs a group, " << offset << " bytes past 64: head " << head;
      } else {
        EXPECT_EQ(head, 0) << blocks << " pairs a group, " << offset << " bytes past 64";
        // There the spans past the luma start 2 bytes into the pair that HeadPairsPastLuma
        // gives, on a vector boundary.
        EXPECT_TRUE(simd::OffByTwo(at));
        const int32_t past = simd::HeadPairsPastLuma(at, blocks);
        const uintptr_t chroma = reinterpret_cast<uintptr_t>(at + 2 * past) + 2;
        EXPECT_TRUE(past >= 0 && past < blocks && chroma % vector == 0)
            << blocks << " pairs a group, " << offset << " bytes past 64: past " << past;
      }
    }
  }
}

}  // namespace
}  // namespace quillmote
