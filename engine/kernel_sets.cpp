// The one place that chooses an instruction set for the row functions.
#include "kernel_sets.h"

#include "x86/x86_kernels.h"

namespace quillmote {
namespace {

constexpr uint32_t kAvx512 =
    kFeatureSse2 | kFeatureSsse3 | kFeatureSse41 | kFeatureAvx | kFeatureAvx2 | kFeatureAvx512;

const KernelSet kKernelSets[] = {
#if defined(QUILLMOTE_X86_KERNELS)
    // 512-bit vectors only where they keep the clock: every conversion where 512-bit stores
    // are as fast per byte as 256-bit ones, the 4:2:2 average alone where they are not.
    {"avx512-zmm", kAvx512 | kFeatureZmmClock | kFeatureZmmStores, Avx512ZmmRowKernels},
    {"avx512-zmm-422-average", kAvx512 | kFeatureZmmClock, Avx512ZmmAverageRowKernels},
    {"avx512", kAvx512, Avx512RowKernels},
    {"avx2", kFeatureSse2 | kFeatureSsse3 | kFeatureSse41 | kFeatureAvx | kFeatureAvx2,
     Avx2RowKernels},
    {"avx", kFeatureSse2 | kFeatureSsse3 | kFeatureSse41 | kFeatureAvx, AvxRowKernels},
    // pshufb is SSSE3: SSE4.1 alone does not imply it on every (virtual) processor.
    {"sse4.1", kFeatureSse2 | kFeatureSsse3 | kFeatureSse41, Sse41RowKernels},
    {"sse2", kFeatureSse2, Sse2RowKernels},
#endif
    {"plain", 0, PlainRowKernels},
};

}  // namespace

uint32_t ReadProcessorFeatures() {
#if defined(QUILLMOTE_X86_KERNELS)
  return X86ProcessorFeatures();
#else
  return 0;
#endif
}

const KernelSet* KernelSets(int32_t* count) {
  *count = static_cast<int32_t>(sizeof kKernelSets / sizeof kKernelSets[0]);
  return kKernelSets;
}

const KernelSet& SelectKernelSet(uint32_t features) {
  for (const KernelSet& set : kKernelSets) {
    if (Runs(set, features)) {
      return set;
    }
  }
  return kKernelSets[sizeof kKernelSets / sizeof kKernelSets[0] - 1];
}

RowKernels AheadOf(const RowKernels& k) {
  RowKernels ahead = k;
  ahead.rows422Left = k.rows422LeftAhead != nullptr ? k.rows422LeftAhead : k.rows422Left;
  ahead.rows422Average =
      k.rows422AverageAhead != nullptr ? k.rows422AverageAhead : k.rows422Average;
  ahead.pairs420TopLeft =
      k.pairs420TopLeftAhead != nullptr ? k.pairs420TopLeftAhead : k.pairs420TopLeft;
  ahead.pairs420Average =
      k.pairs420AverageAhead != nullptr ? k.pairs420AverageAhead : k.pairs420Average;
  return ahead;
}

const RowKernels& SelectRowKernels() {
  return SelectKernelSet(ReadProcessorFeatures()).kernels();
}

}  // namespace quillmote
