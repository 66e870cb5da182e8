// The conversions' defining examples, as a table: chroma in, chroma out, for small frames. Each
// runs as it stands, and again at the end of rows wide enough for every kernel set's vector
// loops, at every position within a vector group, so that its numbers are checked in every set.
#include <gtest/gtest.h>

#include <vector>

#include "kernel_set_param.h"
#include "mode_selection.h"
#include "reference_model.h"
#include "row_kernels.h"
#include "test_frame.h"

namespace quillmote {
namespace {

using test::ModeName;

struct Chroma {
  int16_t c1, c2;
};

struct Example {
  const char* what;
  SelectedMode mode;
  int32_t width;
  std::vector<Chroma> in;   // row-major, width per row
  std::vector<Chroma> out;  // what every kernel set must leave
};

constexpr SelectedMode k422Left{ConversionMode::Subsample422Left, RowPairing::Interlaced};
constexpr SelectedMode k422Average{ConversionMode::Subsample422Average, RowPairing::Interlaced};
constexpr SelectedMode k420TopLeftP{ConversionMode::Subsample420TopLeft, RowPairing::Progressive};
constexpr SelectedMode k420TopLeftI{ConversionMode::Subsample420TopLeft, RowPairing::Interlaced};
constexpr SelectedMode k420AverageP{ConversionMode::Subsample420Average, RowPairing::Progressive};
constexpr SelectedMode k420AverageI{ConversionMode::Subsample420Average, RowPairing::Interlaced};

const std::vector<Example>& Examples() {
  static const std::vector<Example> kExamples = {
      {"left pixel wins",
       k422Left,
       4,
       {{3, -5}, {8, 9}, {1, 1}, {2, 2}},
       {{3, -5}, {3, -5}, {1, 1}, {1, 1}}},
      {"left, odd width keeps the last column",
       k422Left,
       3,
       {{1, 2}, {3, 4}, {5, 6}},
       {{1, 2}, {1, 2}, {5, 6}}},
      {"left, width 1", k422Left, 1, {{1, 2}}, {{1, 2}}},
      {"average truncates toward zero",
       k422Average,
       3,
       {{3, -5}, {8, -8}, {9, 9}},
       {{5, -6}, {5, -6}, {9, 9}}},
      {"average of -1 and 0 is 0",
       k422Average,
       3,
       {{-1, 1}, {0, 0}, {4, 4}},
       {{0, 0}, {0, 0}, {4, 4}}},
      {"average, width 4 keeps the last pair",
       k422Average,
       4,
       {{1, 2}, {3, 4}, {5, 6}, {7, 8}},
       {{2, 3}, {2, 3}, {5, 6}, {7, 8}}},
      {"average, width 2 changes nothing", k422Average, 2, {{1, 2}, {3, 4}}, {{1, 2}, {3, 4}}},
      {"average, width 1 changes nothing", k422Average, 1, {{1, 2}}, {{1, 2}}},
      {"average of equal extremes",
       k422Average,
       3,
       {{32767, -32768}, {32767, -32768}, {0, 0}},
       {{32767, -32768}, {32767, -32768}, {0, 0}}},
      {"average of opposite extremes",
       k422Average,
       3,
       {{32767, -32768}, {-32768, 32767}, {0, 0}},
       {{0, 0}, {0, 0}, {0, 0}}},
      {"top-left 2x2: chroma1 from below, chroma2 from above",
       k420TopLeftP,
       2,
       {{1, 2}, {3, 4}, {5, 6}, {7, 8}},
       {{5, 2}, {5, 2}, {5, 2}, {5, 2}}},
      {"top-left interlaced pairs rows of one field",
       k420TopLeftI,
       2,
       {{10, 11}, {10, 11}, {20, 21}, {20, 21}, {30, 31}, {30, 31}, {40, 41}, {40, 41}},
       {{30, 11}, {30, 11}, {40, 21}, {40, 21}, {30, 11}, {30, 11}, {40, 21}, {40, 21}}},
      {"top-left, odd width: a one-column block",
       k420TopLeftP,
       3,
       {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}},
       {{7, 2}, {7, 2}, {11, 6}, {7, 2}, {7, 2}, {11, 6}}},
      {"top-left, height 1: the row is its own partner",
       k420TopLeftP,
       3,
       {{1, 2}, {3, 4}, {5, 6}},
       {{1, 2}, {1, 2}, {5, 6}}},
      {"top-left interlaced, height 2: two partial pairs",
       k420TopLeftI,
       2,
       {{1, 2}, {3, 4}, {5, 6}, {7, 8}},
       {{1, 2}, {1, 2}, {5, 6}, {5, 6}}},
      {"average 3x2 progressive",
       k420AverageP,
       3,
       {{1, 2}, {3, 5}, {9, 9}, {5, 6}, {8, 8}, {7, 7}},
       {{6, 3}, {6, 3}, {9, 9}, {6, 3}, {6, 3}, {7, 7}}},
      {"average of negative lower chroma1",
       k420AverageP,
       3,
       {{0, 0}, {0, 0}, {1, 1}, {-3, 0}, {-4, 0}, {1, 1}},
       {{-3, 0}, {-3, 0}, {1, 1}, {-3, 0}, {-3, 0}, {1, 1}}},
      {"average 3x4 interlaced",
       k420AverageI,
       3,
       {{1, 2},
        {3, 4},
        {99, 99},
        {5, 6},
        {7, 9},
        {99, 99},
        {10, 20},
        {30, 41},
        {99, 99},
        {-5, -6},
        {-8, -9},
        {99, 99}},
       {{20, 3},
        {20, 3},
        {99, 99},
        {-6, 7},
        {-6, 7},
        {99, 99},
        {20, 3},
        {20, 3},
        {99, 99},
        {-6, 7},
        {-6, 7},
        {99, 99}}},
      {"average, width 4 converts columns 0 and 1 only",
       k420AverageP,
       4,
       {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}, {13, 14}, {15, 16}},
       {{10, 3}, {10, 3}, {5, 6}, {7, 8}, {10, 3}, {10, 3}, {13, 14}, {15, 16}}},
      {"average, width 2 changes nothing",
       k420AverageI,
       2,
       {{1, 2}, {3, 4}, {5, 6}, {7, 8}},
       {{1, 2}, {3, 4}, {5, 6}, {7, 8}}},
      {"average, height 1: the row is its own partner",
       k420AverageP,
       4,
       {{1, 2}, {4, 8}, {5, 5}, {6, 6}},
       {{2, 5}, {2, 5}, {5, 5}, {6, 6}}},
      {"interlaced, height 3: rows 0 and 2 pair, row 1 is partial",
       k420TopLeftI,
       2,
       {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}},
       {{9, 2}, {9, 2}, {5, 6}, {5, 6}, {9, 2}, {9, 2}}},
  };
  return kExamples;
}

class WorkedExamples : public test::EachKernelSet {};
QUILLMOTE_FOR_EACH_KERNEL_SET(WorkedExamples);

int32_t HeightOf(const Example& ex) {
  return static_cast<int32_t>(ex.in.size()) / ex.width;
}

// Runs the example with `kernels` on frames whose rows hold `lead` columns of other pixels
// (an even number, so that the example keeps its pairs and blocks) before the example's own
// columns; the example's columns are the last of each row, so its bounds apply unchanged. The
// lead columns repeat the example's first two columns; their expected values come from the
// reference model. A pixel of padding after each row must stay as it is.
void CheckExample(const Example& ex, const RowKernels& kernels, int32_t lead) {
  const int32_t height = HeightOf(ex);
  const int32_t width = lead + ex.width;
  const int32_t pitch = width + 1;
  std::vector<Pixel> buffer(static_cast<size_t>(pitch) * height, Pixel{777, 888, 999});
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const int32_t source = x < lead ? (ex.width > 1 ? x % 2 : 0) : x - lead;
      const Chroma c = ex.in[static_cast<size_t>(y * ex.width + source)];
      buffer[static_cast<size_t>(y * pitch + x)] =
          Pixel{static_cast<int16_t>(100 * y + x % 100), c.c1, c.c2};
    }
  }
  std::vector<Pixel> model = buffer;
  model::ModelMode(ex.mode, FrameView{model.data(), width, height, pitch});
  RunConversion(ex.mode, FrameView{buffer.data(), width, height, pitch}, kernels);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < pitch; ++x) {
      const Pixel& p = buffer[static_cast<size_t>(y * pitch + x)];
      SCOPED_TRACE(testing::Message()
                   << ex.what << " (" << ModeName(ex.mode) << ", " << kernels.name << ", " << lead
                   << " columns before) at x=" << x << " y=" << y);
      if (x == width) {
        ASSERT_EQ(p.luma, 777);
        ASSERT_EQ(p.chroma1, 888);
        ASSERT_EQ(p.chroma2, 999);
        continue;
      }
      ASSERT_EQ(p.luma, 100 * y + x % 100);
      const Pixel& m = model[static_cast<size_t>(y * pitch + x)];
      if (x < lead) {
        ASSERT_EQ(p.chroma1, m.chroma1);
        ASSERT_EQ(p.chroma2, m.chroma2);
        continue;
      }
      const Chroma want = ex.out[static_cast<size_t>(y * ex.width + x - lead)];
      ASSERT_EQ(p.chroma1, want.c1);
      ASSERT_EQ(p.chroma2, want.c2);
    }
  }
}

TEST_P(WorkedExamples, GiveTheListedChroma) {
  for (const Example& ex : Examples()) {
    ASSERT_EQ(ex.in.size(), ex.out.size()) << ex.what;
    ASSERT_EQ(ex.in.size() % static_cast<size_t>(ex.width), 0u) << ex.what;
    CheckExample(ex, kernels_, 0);
  }
}

TEST_P(WorkedExamples, GiveTheListedChromaAtTheEndOfWideRows) {
  // 0 to 34 lead columns put the example at every position of a 256-bit span (16 pixels);
  // 272 to 306 do the same in rows of more than 17 spans, as a long row loop runs them.
  for (const Example& ex : Examples()) {
    for (int32_t base : {0, 272}) {
      for (int32_t lead = base; lead <= base + 34; lead += 2) {
        CheckExample(ex, kernels_, lead);
      }
    }
  }
}

TEST(WorkedExamples, TheSetProductionSelectsGivesTheListedChroma) {
  for (const Example& ex : Examples()) {
    for (int32_t lead : {0, 2, 4, 6, 8, 10, 12, 14, 16, 290}) {
      CheckExample(ex, SelectRowKernels(), lead);
    }
  }
}

TEST(HalfSum, TruncatesTowardZeroAndFitsSixteenBits) {
  struct Case {
    int16_t a, b, want;
  };
  const Case cases[] = {{2, 3, 2},
                        {-2, -3, -2},
                        {-1, 0, 0},
                        {0, 1, 0},
                        {32767, 32767, 32767},
                        {-32768, -32768, -32768},
                        {32767, -32768, 0},
                        {-32768, -32767, -32767},
                        {32767, 32766, 32766}};
  for (const Case& c : cases) {
    EXPECT_EQ(HalfSum(c.a, c.b), c.want) << c.a << " + " << c.b;
    EXPECT_EQ(HalfSum(c.b, c.a), c.want) << c.b << " + " << c.a;
  }
}

}  // namespace
}  // namespace quillmote
