// The kernel sets this build holds, in one ordered table that production selection, the tests
// and the benchmarks all read. Adding an instruction set is one entry here and one file of row
// functions beside the others.
#pragma once

#include <cstdint>

#include "row_kernels.h"

namespace quillmote {

// Processor features that kernel sets need, as bits of one word.
constexpr uint32_t kFeatureSse2 = 1u << 0;
constexpr uint32_t kFeatureSsse3 = 1u << 1;
constexpr uint32_t kFeatureSse41 = 1u << 2;
constexpr uint32_t kFeatureAvx = 1u << 3;   // the processor's and the system's: it saves the
                                            // upper halves of the vector registers
constexpr uint32_t kFeatureAvx2 = 1u << 4;  // likewise
// AVX-512 F, BW and VL, with the system saving the mask registers and the wide vector
// registers' state (even 256-bit AVX-512 code needs it).
constexpr uint32_t kFeatureAvx512 = 1u << 5;
// How the processor runs 512-bit vectors, counted only with AVX-512: at the clock it runs
// narrower code at (no lower clock after 512-bit code), and with 512-bit stores as fast per
// byte as 256-bit ones.
constexpr uint32_t kFeatureZmmClock = 1u << 6;
constexpr uint32_t kFeatureZmmStores = 1u << 7;

// What this processor offers, as the toolchain's runtime found it once when the library started
// (it asks cpuid, checks the highest leaf before leaf 7, and asks XGETBV whether the system
// saves the wide registers). Reading it costs a few loads: no cpuid runs per frame, where a
// hypervisor would trap each one, and nothing of ours is written.
uint32_t ReadProcessorFeatures();

struct KernelSet {
  const char* name;
  uint32_t needs;  // every feature the set's instructions use
  const RowKernels& (*kernels)();
};

// The sets of this build, fastest first; the plain set, which needs nothing, comes last.
const KernelSet* KernelSets(int32_t* count);

// The first set of the table whose needs `features` meets.
const KernelSet& SelectKernelSet(uint32_t features);

// Whether a set runs on a processor with `features`.
inline bool Runs(const KernelSet& set, uint32_t features) {
  return (set.needs & ~features) == 0;
}

}  // namespace quillmote
