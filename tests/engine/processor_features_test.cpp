// The engine's processor detection against views that share nothing with it, and the choice of
// kernel set against a table of feature combinations. Under an emulated processor (the
// emulated-cpu tests) the test command also says which set that processor must get.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kernel_set_param.h"
#include "kernel_sets.h"
#include "processor_view.h"

namespace quillmote {
namespace {

using test::FeatureNames;

// Set by the test command when the suite runs on an emulated processor: the model's name, and
// the kernel set that model must get.
const char* EmulatedProcessor() {
  return std::getenv("QUILLMOTE_EMULATED_CPU");
}

// What a static initializer reads, as a benchmark's registration or a host's own does: the
// features must be complete before any runs.
const uint32_t kFeaturesAtStaticInitialization = ReadProcessorFeatures();

TEST(ProcessorFeatures, AreCompleteForStaticInitializers) {
  EXPECT_EQ(FeatureNames(kFeaturesAtStaticInitialization), FeatureNames(ReadProcessorFeatures()));
}

TEST(ProcessorFeatures, ReportsWhatThisRunCovers) {
  const uint32_t features = ReadProcessorFeatures();
  std::string runs, skips;
  int32_t count = 0;
  const KernelSet* sets = KernelSets(&count);
  for (int32_t i = 0; i < count; ++i) {
    (Runs(sets[i], features) ? runs : skips) += std::string(" ") + sets[i].name;
  }
  std::printf(
      "processor: %s%s\nfeatures: %s\nkernel sets run:%s\nkernel sets skipped:%s\n"
      "production selects: %s\n",
      EmulatedProcessor() != nullptr ? "emulated " : "",
      EmulatedProcessor() != nullptr ? EmulatedProcessor() : "this machine's",
      FeatureNames(features).c_str(), runs.c_str(), skips.empty() ? " none" : skips.c_str(),
      SelectKernelSet(features).name);
  EXPECT_STREQ(sets[count - 1].name, "plain") << "the plain set closes the table";
}

// A set's name is written twice, in its entry of the table and in its own traits (the name its
// table carries): the two must agree, or the tests and benchmarks would report one set under
// another's name.
TEST(KernelSets, EachEntryNamesItsOwnTable) {
  int32_t count = 0;
  const KernelSet* sets = KernelSets(&count);
  for (int32_t i = 0; i < count; ++i) {
    EXPECT_STREQ(sets[i].kernels().name, sets[i].name) << "entry " << i << " of the table";
  }
}

#if defined(__i386__) || defined(__x86_64__)
TEST(ProcessorFeatures, MatchTheProcessorsOwnCpuidLeaves) {
  EXPECT_EQ(FeatureNames(ReadProcessorFeatures()), FeatureNames(test::FeaturesFromCpuid()));
}
#endif

#if defined(__linux__)
TEST(ProcessorFeatures, MatchTheFlagsTheKernelLists) {
  if (EmulatedProcessor() != nullptr)
    GTEST_SKIP() << "/proc/cpuinfo describes the real processor, not the emulated one";
  uint32_t listed = 0;
  if (!test::FeaturesFromProcCpuinfo(&listed))
    GTEST_SKIP() << "no flags line in /proc/cpuinfo";
  EXPECT_EQ(FeatureNames(ReadProcessorFeatures()), FeatureNames(listed));
}
#endif

#if defined(_WIN32)
TEST(ProcessorFeatures, MatchWhatTheSystemReports) {
  // AVX-512 apart: the system reports F alone (the kernels need BW and VL too), and Wine says no
  // to it on processors whose cpuid and XCR0 say yes; nor does it say how 512-bit vectors run.
  // So those are checked against cpuid.
  constexpr uint32_t kWide = kFeatureAvx512 | kFeatureZmmClock | kFeatureZmmStores;
  const uint32_t features = ReadProcessorFeatures(), system = test::FeaturesFromSystem();
  EXPECT_EQ(FeatureNames(features & ~kWide), FeatureNames(system & ~kWide));
  EXPECT_EQ(FeatureNames(features & kWide), FeatureNames(test::FeaturesFromCpuid() & kWide));
}
#endif

TEST(ProcessorFeatures, TheEmulatedProcessorGetsItsKernelSet) {
  const char* want = std::getenv("QUILLMOTE_EXPECT_KERNEL_SET");
  if (want == nullptr)
    GTEST_SKIP() << "not on an emulated processor";
  EXPECT_STREQ(SelectKernelSet(ReadProcessorFeatures()).name, want)
      << "on " << (EmulatedProcessor() != nullptr ? EmulatedProcessor() : "?") << " with "
      << FeatureNames(ReadProcessorFeatures());
}

TEST(KernelSelection, TheFastestSetWhoseEveryFeatureIsThere) {
  constexpr uint32_t sse2 = kFeatureSse2, ssse3 = kFeatureSsse3, sse41 = kFeatureSse41,
                     avx = kFeatureAvx, avx2 = kFeatureAvx2, avx512 = kFeatureAvx512,
                     clock = kFeatureZmmClock, stores = kFeatureZmmStores;
  constexpr uint32_t upToAvx512 = sse2 | ssse3 | sse41 | avx | avx2 | avx512;
  struct Case {
    uint32_t features;
    const char* set;
  };
#if defined(__i386__) || defined(__x86_64__)
  const Case cases[] = {
      {0, "plain"},
      {sse2, "sse2"},
      {sse2 | ssse3, "sse2"},
      {sse2 | sse41, "sse2"},  // SSE4.1 without SSSE3: the blend set's pshufb would fault
      {sse2 | ssse3 | sse41, "sse4.1"},
      {sse2 | ssse3 | sse41 | avx, "avx"},
      {sse2 | ssse3 | sse41 | avx2, "sse4.1"},  // AVX2 reported without AVX's system support
      {sse2 | ssse3 | sse41 | avx | avx2, "avx2"},
      {sse2 | sse41 | avx | avx2, "sse2"},
      {upToAvx512, "avx512"},
      {sse2 | ssse3 | sse41 | avx | avx512, "avx"},  // AVX-512 without AVX2 (no such processor)
      // 512-bit vectors by how the processor runs them (its maker and family).
      {upToAvx512 | clock, "avx512-zmm-422-average"},  // at its clock, stores slower (Zen 4)
      {upToAvx512 | clock | stores, "avx512-zmm"},     // both at full speed (Zen 5)
      {upToAvx512 | stores, "avx512"},                 // never without the clock kept
      {sse2 | ssse3 | sse41 | avx | avx2 | clock | stores, "avx2"},  // never without AVX-512
  };
#else
  const Case cases[] = {{0, "plain"}, {sse2 | ssse3 | sse41 | avx | avx2 | avx512, "plain"}};
#endif
  for (const Case& c : cases) {
    EXPECT_STREQ(SelectKernelSet(c.features).name, c.set) << FeatureNames(c.features);
  }
}

}  // namespace
}  // namespace quillmote
