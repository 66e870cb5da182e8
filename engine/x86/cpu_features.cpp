// The processor's features. The instruction sets come from what the toolchain's runtime found
// once, when the library started (GCC's and clang's __builtin_cpu_supports read the record its
// start-up constructor filled). That runtime asks cpuid, reads leaf 7 only when leaf 0 reports
// it, counts AVX and AVX2 only when XGETBV shows that the system saves the upper halves of the
// vector registers, and AVX-512 only when it shows the mask registers and the 512-bit state
// saved too. How 512-bit vectors run is the processor's maker and family, which that record
// does not tell for every family: a constructor of ours reads them with cpuid once, as early,
// into one word that nothing writes again.
// Each question on the frame path is a load and a test: no cpuid there, where a hypervisor
// traps every one.
#include "x86_kernels.h"

#if defined(QUILLMOTE_X86_KERNELS)

#include <cpuid.h>

#include "kernel_sets.h"

namespace quillmote {
namespace {

// How this processor runs 512-bit vectors, as kFeatureZmm bits: measured on AMD's (Zen 4,
// family 19h: at its clock, but its 512-bit stores slower per byte than 256-bit ones; Zen 5,
// family 1Ah and on: both at full speed). Processors of other makers lower their clock for
// milliseconds after 512-bit code, or were not measured: none of these bits.
uint32_t ZmmFeatures() {
  // Every processor the DLL runs on (an i686 at least) has cpuid.
  unsigned maxLeaf = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid(0, maxLeaf, ebx, ecx, edx);
  // "AuthenticAMD" in EBX, EDX, ECX.
  if (maxLeaf < 1 || ebx != 0x68747541u || edx != 0x69746e65u || ecx != 0x444d4163u)
    return 0;
  unsigned eax = 0;
  __cpuid(1, eax, ebx, ecx, edx);
  unsigned family = (eax >> 8) & 0xFu;
  if (family == 0xFu)
    family += (eax >> 20) & 0xFFu;
  uint32_t features = 0;
  features |= family >= 0x19u ? kFeatureZmmClock : 0;
  features |= family >= 0x1Au ? kFeatureZmmStores : 0;
  return features;
}

uint32_t gZmmFeatures = 0;

// At the toolchain's own priority for its record (101, the first that programs may use), so that
// it runs before every C++ static initializer, wherever one asks for the features.
__attribute__((constructor(101))) void ReadZmmFeatures() {
  gZmmFeatures = ZmmFeatures();
}

}  // namespace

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
  features |= avx512 ? kFeatureAvx512 | gZmmFeatures : 0;
  return features;
}

}  // namespace quillmote

#endif  // QUILLMOTE_X86_KERNELS
