// Tests that run once for every kernel set of the engine's table, and again for its functions
// that ask for data ahead (those large frames run, named SET_ahead). A set this processor
// cannot run is skipped with the features it lacks named, so a run shows what it covered.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kernel_sets.h"
#include "processor_view.h"
#include "row_kernels.h"

namespace quillmote::test {

inline int32_t KernelSetCount() {
  int32_t count = 0;
  KernelSets(&count);
  return count;
}

// Parameter `index` names set index % count, asking ahead from count on.
inline const KernelSet& KernelSetAt(int32_t index) {
  int32_t count = 0;
  return KernelSets(&count)[index % KernelSetCount()];
}

inline bool AsksAhead(int32_t index) {
  return index >= KernelSetCount();
}

class EachKernelSet : public testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    const KernelSet& set = KernelSetAt(GetParam());
    const uint32_t missing = set.needs & ~ReadProcessorFeatures();
    if (missing != 0) {
      GTEST_SKIP() << "the " << set.name << " set needs " << FeatureNames(missing)
                   << ", which this processor does not report";
    }
    kernels_ = AsksAhead(GetParam()) ? AheadOf(set.kernels()) : set.kernels();
  }
  RowKernels kernels_{};
};

inline std::string KernelSetTestName(const testing::TestParamInfo<int32_t>& info) {
  std::string name =
      std::string(KernelSetAt(info.param).name) + (AsksAhead(info.param) ? "_ahead" : "");
  for (char& c : name) {
    if (c == '.' || c == '-')
      c = '_';
  }
  return name;
}

}  // namespace quillmote::test

#define QUILLMOTE_FOR_EACH_KERNEL_SET(Fixture)                                       \
  INSTANTIATE_TEST_SUITE_P(KernelSets, Fixture,                                      \
                           testing::Range(0, 2 * quillmote::test::KernelSetCount()), \
                           quillmote::test::KernelSetTestName)
