// The processor's features from what the toolchain's runtime found once, when the library
// started (GCC's and clang's __builtin_cpu_supports read the record its start-up constructor
// filled). That runtime asks cpuid, reads leaf 7 only when leaf 0 reports it, counts AVX and
// AVX2 only when XGETBV shows that the system saves the upper halves of the vector registers,
// and AVX-512 only when it shows the mask registers and the 512-bit state saved too.
// Each question here is a load and a test: no cpuid on the frame path, where a hypervisor traps
// every one, and no static data of ours.
#include "x86_kernels.h"

#if defined(QUILLMOTE_X86_KERNELS)

#include "kernel_sets.h"

namespace quillmote {

uint32_t X86ProcessorFeatures() {
  uint32_t features = 0;
  features |= __builtin_cpu_supports("sse2") ? kFeatureSse2 : 0;
  features |= __builtin_cpu_supports("ssse3") ? kFeatureSsse3 : 0;
  features |= __builtin_cpu_supports("sse4.1") ? kFeatureSse41 : 0;
  features |= __builtin_cpu_supports("avx") ? kFeatureAvx : 0;
  features |= __builtin_cpu_supports("avx2") ? kFeatureAvx2 : 0;
  // The runtime counts AVX-512 only where XGETBV shows the mask and wide register state saved.
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512vl");
  features |= avx512 ? kFeatureAvx512 : 0;
  return features;
}

}  // namespace quillmote

#endif  // QUILLMOTE_X86_KERNELS
