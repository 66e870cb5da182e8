// Views of the processor's features that share nothing with the engine's detection: the test
// truth it is compared with. An explicit cpuid and XGETBV reader, the flags the Linux kernel
// lists in /proc/cpuinfo, and on Windows the system's IsProcessorFeaturePresent.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "kernel_sets.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif
#if defined(_WIN32)
#include <windows.h>
#endif

namespace quillmote::test {

inline std::string FeatureNames(uint32_t features) {
  static const struct {
    uint32_t bit;
    const char* name;
  } kNames[] = {{kFeatureSse2, "SSE2"},
                {kFeatureSsse3, "SSSE3"},
                {kFeatureSse41, "SSE4.1"},
                {kFeatureAvx, "AVX"},
                {kFeatureAvx2, "AVX2"},
                {kFeatureAvx512, "AVX-512"},
                {kFeatureZmmClock, "512-bit-at-full-clock"},
                {kFeatureZmmStores, "512-bit-stores-at-full-speed"}};
  std::string names;
  for (const auto& n : kNames) {
    if ((features & n.bit) != 0)
      names += (names.empty() ? "" : " ") + std::string(n.name);
  }
  return names.empty() ? "none" : names;
}

// How a processor with AVX-512 runs 512-bit vectors, by its maker and family as measured: AMD's
// family 19h (Zen 4) at its clock, family 1Ah (Zen 5) and later with full-speed stores too.
inline uint32_t ZmmFeaturesOf(const std::string& vendor, unsigned family) {
  if (vendor != "AuthenticAMD")
    return 0;
  return (family >= 0x19 ? kFeatureZmmClock : 0u) | (family >= 0x1A ? kFeatureZmmStores : 0u);
}

#if defined(__i386__) || defined(__x86_64__)
// The features as the processor's own cpuid leaves and the system's XCR0 tell them.
inline uint32_t FeaturesFromCpuid() {
  unsigned maxLeaf = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid(0, maxLeaf, ebx, ecx, edx);
  if (maxLeaf < 1)
    return 0;
  char vendor[13] = {};
  std::memcpy(vendor, &ebx, 4);
  std::memcpy(vendor + 4, &edx, 4);
  std::memcpy(vendor + 8, &ecx, 4);
  unsigned eax = 0;
  __cpuid(1, eax, ebx, ecx, edx);
  // The family: the base family, plus the extended family where the base one is 15.
  const unsigned base = (eax >> 8) & 15;
  const unsigned family = base == 15 ? base + ((eax >> 20) & 255) : base;
  uint32_t f = 0;
  if (edx & (1u << 26))
    f |= kFeatureSse2;
  if (ecx & (1u << 9))
    f |= kFeatureSsse3;
  if (ecx & (1u << 19))
    f |= kFeatureSse41;
  const bool osxsave = (ecx & (1u << 27)) != 0;
  bool wideState = false, avx512State = false;
  if (osxsave) {
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    wideState = (lo & 6u) == 6u;          // XMM and YMM state saved by the system
    avx512State = (lo & 0xE6u) == 0xE6u;  // and the mask registers and ZMM state
  }
  if ((ecx & (1u << 28)) && wideState)
    f |= kFeatureAvx;
  if (maxLeaf >= 7 && (f & kFeatureAvx)) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    if (ebx & (1u << 5))
      f |= kFeatureAvx2;
    // AVX512F (16), AVX512BW (30), AVX512VL (31).
    const unsigned avx512 = (1u << 16) | (1u << 30) | (1u << 31);
    if ((ebx & avx512) == avx512 && avx512State)
      f |= kFeatureAvx512 | ZmmFeaturesOf(vendor, family);
  }
  return f;
}
#endif

#if defined(__linux__)
// The first processor's entry in /proc/cpuinfo (its maker, family and flags); false when there
// is no flags line to read.
inline bool FeaturesFromProcCpuinfo(uint32_t* features) {
  std::ifstream in("/proc/cpuinfo");
  std::string line, vendor;
  unsigned family = 0;
  while (std::getline(in, line)) {
    const std::string value =
        line.substr(line.find(':') == std::string::npos ? line.size() : line.find(':') + 1);
    if (line.rfind("vendor_id", 0) == 0) {
      std::istringstream(value) >> vendor;
      continue;
    }
    if (line.rfind("cpu family", 0) == 0) {
      std::istringstream(value) >> family;
      continue;
    }
    if (line.rfind("flags", 0) != 0)
      continue;
    std::istringstream words(value);
    std::set<std::string> flags;
    std::string w;
    while (words >> w)
      flags.insert(w);
    uint32_t f = 0;
    f |= flags.count("sse2") ? kFeatureSse2 : 0;
    f |= flags.count("ssse3") ? kFeatureSsse3 : 0;
    f |= flags.count("sse4_1") ? kFeatureSse41 : 0;
    f |= flags.count("avx") ? kFeatureAvx : 0;
    f |= flags.count("avx2") ? kFeatureAvx2 : 0;
    f |= flags.count("avx512f") && flags.count("avx512bw") && flags.count("avx512vl")
             ? kFeatureAvx512 | ZmmFeaturesOf(vendor, family)
             : 0;
    *features = f;
    return true;
  }
  return false;
}
#endif

#if defined(_WIN32)
// The features as the system reports them (its shared page of processor features).
inline uint32_t FeaturesFromSystem() {
  uint32_t f = 0;
  f |= IsProcessorFeaturePresent(10) ? kFeatureSse2 : 0;   // PF_XMMI64_INSTRUCTIONS_AVAILABLE
  f |= IsProcessorFeaturePresent(36) ? kFeatureSsse3 : 0;  // PF_SSSE3_INSTRUCTIONS_AVAILABLE
  f |= IsProcessorFeaturePresent(37) ? kFeatureSse41 : 0;  // PF_SSE4_1_INSTRUCTIONS_AVAILABLE
  f |= IsProcessorFeaturePresent(39) ? kFeatureAvx : 0;    // PF_AVX_INSTRUCTIONS_AVAILABLE
  f |= IsProcessorFeaturePresent(40) ? kFeatureAvx2 : 0;   // PF_AVX2_INSTRUCTIONS_AVAILABLE
  // PF_AVX512F_INSTRUCTIONS_AVAILABLE: F only, where the kernels need BW and VL as well.
  f |= IsProcessorFeaturePresent(41) ? kFeatureAvx512 : 0;
  return f;
}
#endif

}  // namespace quillmote::test
