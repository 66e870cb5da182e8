// Every kernel set against the reference model on frames of many shapes: widths around the
// vector group, every height modulo 4 (the partial pairs of both pairings), padding and
// bottom-up pitches, random and extreme samples. The whole buffer must match, so luma and the
// padding pixels are checked too.
#include <gtest/gtest.h>

#include "kernel_set_param.h"
#include "mode_selection.h"
#include "reference_model.h"
#include "row_kernels.h"
#include "test_frame.h"

namespace quillmote {
namespace {

using test::AllModes;
using test::FirstDifference;
using test::MakeFrame;
using test::ModeName;
using test::TestFrame;
using test::Values;

// Both frames start as the same bytes, and want is copied before RunConversion rewrites got in
// place. EXPECT_EQ, unlike an ASSERT, lets the caller's loops go on, so one run reports each shape
// that differs.
void ExpectMatchesModel(SelectedMode mode, const RowKernels& kernels, int32_t width, int32_t height,
                        int32_t pitch, uint32_t seed, Values values) {
  TestFrame got = MakeFrame(width, height, pitch, seed, values);
  TestFrame want = got;
  RunConversion(mode, got.View(), kernels);
  model::ModelMode(mode, want.View());
  const std::string diff = FirstDifference(got.buffer, want.buffer);
  EXPECT_EQ(diff, "") << ModeName(mode) << " with " << kernels.name << ", width " << width
                      << ", height " << height << ", pitch " << pitch << ", seed " << seed;
}

class ModelComparison : public test::EachKernelSet {};
QUILLMOTE_FOR_EACH_KERNEL_SET(ModelComparison);

TEST_P(ModelComparison, SmallFramesOfEveryShape) {
  const RowKernels& kernels = kernels_;
  for (SelectedMode mode : AllModes()) {
    for (int32_t width = 0; width <= 35; ++width) {
      for (int32_t height = 0; height <= 9; ++height) {
        // Heights stay below 131, so no two shapes share a seed: width 2, height 3 gives 265.
        // Modes and pitches of one shape do share it, and a failure repeats on the next run.
        const uint32_t seed = static_cast<uint32_t>(width * 131 + height);
        for (int32_t pitch : {width, width + 3, -width, -(width + 1)}) {
          // At width 0 both width and -width are pitch 0, so when there are rows this loop runs
          // just pitches 3 and -1.
          if (pitch == 0 && width == 0 && height > 0) {
            continue;  // covered by the positive case
          }
          ExpectMatchesModel(mode, kernels, width, height, pitch, seed, Values::Random);
        }
        ExpectMatchesModel(mode, kernels, width, height, width + 1, seed, Values::Extremes);
        ExpectMatchesModel(mode, kernels, width, height, width, seed, Values::Small);
      }
    }
  }
}

TEST_P(ModelComparison, LargerRandomFrames) {
  // The fixed seed makes each run draw the same shapes in the same order.
  std::mt19937 rng(20261218);
  for (int i = 0; i < 60; ++i) {
    const int32_t width = static_cast<int32_t>(rng() % 700);
    const int32_t height = static_cast<int32_t>(rng() % 40);
    const int32_t pad = static_cast<int32_t>(rng() % 20);
    const int32_t pitch = (rng() & 1) ? width + pad : -(width + pad);
    for (SelectedMode mode : AllModes()) {
      // This draws once per mode, so each mode gets its own samples, and a change in the number of
      // modes shifts every later shape.
      ExpectMatchesModel(mode, kernels_, width, height, pitch, rng(), Values::Random);
    }
  }
}

TEST_P(ModelComparison, NegativeSizesLeaveTheBufferAlone) {
  const RowKernels& kernels = kernels_;
  for (SelectedMode mode : AllModes()) {
    // Naming std::pair once gives the bare braces after it their type.
    for (auto [w, h] : {std::pair{-1, 4}, {4, -1}, {-7, -7}, {0, 4}, {4, 0}}) {
      TestFrame f = MakeFrame(4, 4, 4, 7);
      // The buffer holds a full 4x4 frame whatever size the view claims, so the expected result is
      // this untouched copy and no model is run.
      const std::vector<Pixel> before = f.buffer;
      RunConversion(mode, FrameView{f.buffer.data(), w, h, 4}, kernels);
      EXPECT_EQ(FirstDifference(f.buffer, before), "") << ModeName(mode) << " " << w << "x" << h;
    }
  }
}

}  // namespace
}  // namespace quillmote
