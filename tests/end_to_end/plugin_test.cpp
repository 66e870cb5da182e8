// The plug-in library as the host uses it: loaded by the platform's loader through the
// stand-in host, its table read through the pointers it hands out, its routine called through
// the table. Runs natively against quillmote.so and, in the Windows build, against
// quillmote.dll under a Windows loader. The library's path is the first argument.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "code_page.h"
#include "expected_mode.h"
#include "guarded_memory.h"
#include "reference_model.h"
#include "standin_host.h"
#include "test_arguments.h"
#include "test_frame.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <gnu/libc-version.h>
#endif

namespace quillmote {
namespace {

// The libraries the test command names: the plug-in under test, one the host must refuse, and
// one whose options start in distinct states.
const std::string& PluginPath() {
  return test::Argument(0);
}
const std::string& ImplausiblePluginPath() {
  return test::Argument(1);
}
const std::string& DefaultsPluginPath() {
  return test::Argument(2);
}

using host::StandInHost;
using test::FirstDifference;
using test::MakeFrame;
using test::TestFrame;

class PluginTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(PluginPath().empty()) << "usage: plugin_tests PLUGIN [IMPLAUSIBLE_PLUGIN]";
    std::string error;
    ASSERT_TRUE(host::LoadPlugin(PluginPath(), &host_, &error)) << error;
  }
  void TearDown() override { host::UnloadPlugin(&host_); }
  StandInHost host_;
};

// Whether the address lies in writable memory that belongs to the loaded library.
bool InWritableDataOfLibrary(const void* address, const StandInHost& h, std::string* where) {
#if defined(_WIN32)
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(address, &info, sizeof info) == 0)
    return false;
  // Copy-on-write protection counts as writable: a data page of a loaded image can stay in that
  // state until its first write.
  const DWORD writable =
      PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  *where = "protection " + std::to_string(info.Protect);
  // A module handle is the base address of its image, so an equal allocation base shows that the
  // address belongs to this library and not to the heap or another module.
  return info.AllocationBase == h.module && (info.Protect & writable) != 0;
#else
  (void)h;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  const auto a = reinterpret_cast<uintptr_t>(address);
  while (std::getline(maps, line)) {
    std::istringstream in(line);
    // An anonymous mapping has no sixth field. The last extraction then fails and path stays
    // empty, which the check below relies on.
    std::string range, perms, offset, dev, inode, path;
    in >> range >> perms >> offset >> dev >> inode >> path;
    const uintptr_t lo = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    const uintptr_t hi = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    // The end of a range is exclusive, so an address equal to hi belongs to the next mapping. The
    // owner is recognised by file name, so the library under test needs "quillmote" in its path.
    if (a >= lo && a < hi) {
      *where = line;
      // The library's writable data segment, or the relocated part of it just after.
      return perms[1] == 'w' && (path.empty() || path.find("quillmote") != std::string::npos);
    }
  }
  // No mapping holds the address. The caller's text stays empty, so the failure message shows the
  // pointer alone.
  return false;
#endif
}

TEST_F(PluginTest, TableReadThroughTheLoadedLibrary) {
  const FilterTable* t = host_.table;
  EXPECT_EQ(t->flags, 0x00040000);
  ASSERT_EQ(host_.optionCount, 5);
  std::string text;
  ASSERT_TRUE(host::NameUtf8(host_, &text));
  EXPECT_EQ(text, test::kExpectedName.utf8);
  ASSERT_TRUE(host::InformationUtf8(host_, &text));
  EXPECT_EQ(text, test::kExpectedInformation.utf8);
  for (int32_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(host::LabelUtf8(host_, i, &text)) << "label " << i << " is not code page 932";
    EXPECT_EQ(text, test::kExpectedLabels[i].utf8) << "label " << i;
    // The raw length is checked beside the converted text because the two differ: label 1 is 13
    // ASCII bytes plus two double-byte characters, 17 bytes in code page 932 but 19 in UTF-8.
    EXPECT_EQ(host::RawLabel(host_, i).size(), test::kExpectedLabels[i].bytes) << "label " << i;
    EXPECT_EQ(host_.optionStates[i], 0) << "option " << i << " starts off";
  }
  // The entry after the fifth label must be null, so that a reader can find the end of the list
  // without the count.
  EXPECT_EQ(t->optionLabels[5], nullptr);
  EXPECT_EQ(t->optionCount, 5);
#if UINTPTR_MAX == 0xFFFFFFFFu
  // All 35 words as the host reads them: only the named ones hold anything.
  uint32_t words[kFilterTableWords];
  std::memcpy(words, t, sizeof words);
  for (int w = 0; w < kFilterTableWords; ++w) {
    // Word 18, the option states, is left out on purpose: it is null in the library's table and
    // filled only in the host's record. The pointers among the named words are nonzero because
    // each refers to static data or code.
    const bool named = w == 0 || w == 3 || w == 9 || w == 10 || w == 11 || w == 12 || w == 21;
    EXPECT_EQ(words[w] != 0, named) << "word " << w << " = " << words[w];
  }
  EXPECT_EQ(words[9], 5u);
#endif

  // The table, its arrays and its strings are writable data of the library.
  const void* places[] = {t,
                          t->optionLabels,
                          t->optionDefaults,
                          t->name,
                          t->information,
                          t->optionLabels[0],
                          t->optionLabels[4]};
  for (const void* p : places) {
    std::string where;
    EXPECT_TRUE(InWritableDataOfLibrary(p, host_, &where)) << p << ": " << where;
  }
}

// Returns 37 sets of states: the 32 on/off combinations, where bit i is option i (18, binary
// 10010, gives 0 1 0 0 1), then five with values other than 0 and 1. How such values are read is
// left to ExpectedMode.
std::vector<std::array<int32_t, kOptionCount>> OptionCombinations() {
  std::vector<std::array<int32_t, kOptionCount>> all;
  for (int bits = 0; bits < 32; ++bits) {
    std::array<int32_t, kOptionCount> s{};
    for (int i = 0; i < kOptionCount; ++i)
      s[i] = (bits >> i) & 1;
    all.push_back(s);
  }
  all.push_back({2, 1, 0, 0, 0});
  all.push_back({0, 2, 1, 0, 0});
  all.push_back({0, 0, 1, 0, -1});
  all.push_back({-1, -1, -1, 1, 7});
  all.push_back({0, 0, 0, 2, 1});
  return all;
}

// Runs one frame through the loaded library and through the reference model.
std::string RunAndCompare(StandInHost* h, const std::array<int32_t, kOptionCount>& states,
                          int32_t w, int32_t height, int32_t pitch, uint32_t seed) {
  // The model's mode and the host's record are set from the same states, so a difference in the
  // result comes from the conversion and not from the input.
  int32_t s[kOptionCount];
  for (int i = 0; i < kOptionCount; ++i) {
    s[i] = states[i];
    host::SetOption(h, i, states[i]);
  }
  TestFrame got = MakeFrame(w, height, pitch, seed);
  // The copy must be taken before either side runs, since both convert in place.
  TestFrame want = got;
  model::ModelMode(test::ExpectedMode(s), want.View());
  const int32_t result = host::RunFrame(h, got.Origin(), w, height, pitch);
  // An empty string means success. Failures come back as text instead of assertions, so that
  // worker threads can use this function too.
  if (result != 1)
    return "the routine returned " + std::to_string(result);
  for (int i = 0; i < kOptionCount; ++i) {
    // The routine may only read the states; a changed one would carry over into the host's next
    // frame.
    if (h->optionStates[i] != states[i])
      return "the routine changed option state " + std::to_string(i);
  }
  // The whole buffers are compared, so a stray write into the padding between rows shows up as
  // well as a wrong pixel.
  return FirstDifference(got.buffer, want.buffer);
}

TEST_F(PluginTest, EveryOptionCombinationOnAwkwardFrames) {
  // Width, height and pitch in pixels. The list mixes odd sizes, single rows and columns, empty
  // frames, rows with and without padding, and negative pitches, where each row lies below the
  // previous one in memory.
  const std::tuple<int32_t, int32_t, int32_t> frames[] = {{1, 1, 1},
                                                          {2, 1, 2},
                                                          {3, 5, 4},
                                                          {17, 7, 23},
                                                          {33, 9, -40},
                                                          {8, 4, 8},
                                                          {64, 6, 70},
                                                          {5, 2, -5},
                                                          {0, 3, 3},
                                                          {3, 0, 3},
                                                          // Long rows, with tails.
                                                          {273, 5, 277},
                                                          {290, 6, -290},
                                                          {531, 3, 531}};
  // Raised before each run, so the 37 sets on 13 frames use 481 different seeds, 2 to 482.
  uint32_t seed = 1;
  for (const auto& states : OptionCombinations()) {
    for (auto [w, height, pitch] : frames) {
      EXPECT_EQ(RunAndCompare(&host_, states, w, height, pitch, ++seed), "")
          << "options " << states[0] << states[1] << states[2] << states[3] << states[4] << ", "
          << w << "x" << height << " pitch " << pitch;
    }
  }
}

TEST_F(PluginTest, FramesFlushAgainstNoAccessPages) {
  // The library's routine on frames whose first pixel follows a no-access page, or whose last
  // pixel precedes one: any access outside the frame ends the test program.
  const auto combos = OptionCombinations();
  for (auto [w, height, pitch] : {std::tuple{1, 1, 1},
                                  {7, 3, 9},
                                  {16, 5, 16},
                                  {33, 6, -35},
                                  {40, 4, 40},
                                  {65, 5, -65},
                                  {273, 5, 273},
                                  {289, 4, -291},
                                  {530, 3, 530}}) {
    const size_t stride = static_cast<size_t>(pitch < 0 ? -pitch : pitch);
    // The last row counts without its padding, so the block ends at the final pixel. For 33x6 at
    // pitch -35 that is (5 * 35 + 33) * 6 = 1248 bytes. Height must be at least 1, or the unsigned
    // subtraction wraps.
    const size_t bytes = ((static_cast<size_t>(height) - 1) * stride + w) * sizeof(Pixel);
    for (bool atEnd : {true, false}) {
      test::GuardedMemory memory(bytes, atEnd);
      ASSERT_TRUE(memory.ok());
      Pixel* lowest = reinterpret_cast<Pixel*>(memory.begin());
      // With a negative pitch row 0 is the highest in memory: at 33x6 and pitch -35 it starts 175
      // pixels above the lowest address, and row 5 ends up exactly at it.
      Pixel* origin = pitch < 0 ? lowest + (height - 1) * stride : lowest;
      // Every third set keeps the run short: 13 of the 37, among them two with values other than 0
      // and 1 (indices 33 and 36).
      for (size_t c = 0; c < combos.size(); c += 3) {
        int32_t s[kOptionCount];
        for (int i = 0; i < kOptionCount; ++i) {
          s[i] = combos[c][i];
          host::SetOption(&host_, i, s[i]);
        }
        TestFrame want = MakeFrame(w, height, pitch, static_cast<uint32_t>(c));
        for (int32_t y = 0; y < height; ++y) {
          // Only w pixels a row are copied. A full stride on the highest row in memory would run
          // past the block and into the guard page.
          std::memcpy(origin + ptrdiff_t{y} * pitch, want.Origin() + ptrdiff_t{y} * pitch,
                      static_cast<size_t>(w) * sizeof(Pixel));
        }
        model::ModelMode(test::ExpectedMode(s), want.View());
        ASSERT_EQ(host::RunFrame(&host_, origin, w, height, pitch), 1);
        for (int32_t y = 0; y < height; ++y) {
          ASSERT_EQ(std::memcmp(origin + ptrdiff_t{y} * pitch, want.Origin() + ptrdiff_t{y} * pitch,
                                static_cast<size_t>(w) * sizeof(Pixel)),
                    0)
              << w << "x" << height << " pitch " << pitch << " row " << y;
        }
      }
    }
  }
}

TEST(PluginLifetime, LoadsAndUnloadsTwice) {
  for (int round = 0; round < 2; ++round) {
    StandInHost h;
    std::string error;
    ASSERT_TRUE(host::LoadPlugin(PluginPath(), &h, &error)) << error;
    EXPECT_EQ(RunAndCompare(&h, {0, 0, 0, 1, 1}, 19, 5, 21, 7), "") << "round " << round;
    host::UnloadPlugin(&h);
    EXPECT_EQ(h.module, nullptr);
  }
}

TEST(PluginLifetime, ClearErrorsForLibrariesThatAreNotFilters) {
  StandInHost h;
  std::string error;
  EXPECT_FALSE(host::LoadPlugin(PluginPath() + ".missing", &h, &error));
  EXPECT_NE(error.find("cannot load"), std::string::npos) << error;
  EXPECT_NE(error.find(".missing"), std::string::npos) << error;
  if (!ImplausiblePluginPath().empty()) {
    EXPECT_FALSE(host::LoadPlugin(ImplausiblePluginPath(), &h, &error));
    EXPECT_NE(error.find("implausible"), std::string::npos) << error;
  }
#if defined(_WIN32)
  const std::string noExport = "kernel32.dll";
#else
  // The C library by its full path, found through a function no sanitizer intercepts.
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&gnu_get_libc_version), &info), 0);
  const std::string noExport = info.dli_fname;
#endif
  EXPECT_FALSE(host::LoadPlugin(noExport, &h, &error));
  EXPECT_NE(error.find("no export GetFilterTable"), std::string::npos) << error;
  EXPECT_EQ(h.module, nullptr);
}

TEST(PluginLifetime, OptionsStartAsTheTableSays) {
  if (DefaultsPluginPath().empty())
    GTEST_SKIP() << "no defaults plug-in given (third argument)";
  // The defaults the test plug-in's table declares, written out here, not read from it.
  const int32_t expected[5] = {1, 0, 7, -3, 0x12345};
  StandInHost h;
  std::string error;
  ASSERT_TRUE(host::LoadPlugin(DefaultsPluginPath(), &h, &error)) << error;
  ASSERT_EQ(h.optionCount, 5);
  for (int32_t i = 0; i < 5; ++i)
    EXPECT_EQ(h.optionStates[i], expected[i]) << "option " << i << " right after loading";
  // What the routine is handed through the host's record is the same.
  std::vector<Pixel> row(5, Pixel{0, 0, 0});
  ASSERT_EQ(host::RunFrame(&h, row.data(), 5, 1, 5), 1);
  for (int32_t i = 0; i < 5; ++i)
    EXPECT_EQ(row[i].luma, static_cast<int16_t>(expected[i])) << "option " << i << " as called";
  host::UnloadPlugin(&h);
}

TEST_F(PluginTest, ThreadsComeAndGoWhileTheLibraryIsLoaded) {
  // Each thread start and end reaches the library's entry notification on Windows.
  for (int i = 0; i < 16; ++i) {
    std::thread([] {}).join();
  }
  // These eight are all started before the first is joined, so their starts and ends may overlap,
  // unlike the sixteen above.
  std::vector<std::thread> many;
  for (int i = 0; i < 8; ++i)
    many.emplace_back([] {});
  for (std::thread& t : many)
    t.join();
  EXPECT_EQ(RunAndCompare(&host_, {0, 1, 0, 0, 0}, 40, 3, 41, 3), "");
}

TEST_F(PluginTest, ConcurrentCallsOnDifferentFrames) {
  // Each thread is its own host instance with its own options, frames and records.
  constexpr int kThreads = 6;
  std::atomic<int> failures{0};
  std::vector<std::string> first(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      StandInHost own;
      std::string error;
      if (!host::LoadPlugin(PluginPath(), &own, &error)) {
        first[t] = error;
        ++failures;
        return;
      }
      const auto combos = OptionCombinations();
      for (int i = 0; i < 40; ++i) {
        const auto& states = combos[static_cast<size_t>(t * 7 + i) % combos.size()];
        const std::string diff = RunAndCompare(&own, states, 67 + t, 12 + (i % 5), 70 + t,
                                               static_cast<uint32_t>(t * 1000 + i));
        if (!diff.empty()) {
          if (first[t].empty())
            first[t] = diff;
          ++failures;
        }
      }
      host::UnloadPlugin(&own);
    });
  }
  for (std::thread& t : threads)
    t.join();
  std::string firsts;
  for (int t = 0; t < kThreads; ++t) {
    if (!first[t].empty())
      firsts += " thread " + std::to_string(t) + ": " + first[t] + ";";
  }
  EXPECT_EQ(failures.load(), 0) << firsts;
}

}  // namespace
}  // namespace quillmote
