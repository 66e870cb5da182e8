// Several instances of the frei0r plug-in at once, as a host that renders on many threads runs
// them: each on its own thread with its own options, matrix and range, every frame the same as
// the one the instance gave alone. Labelled "threads" (the ThreadSanitizer preset runs it).
// Usage: frei0r_thread_tests FREI0R_PLUGIN
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "frei0r_plugin.h"
#include "test_arguments.h"

namespace quillmote {
namespace {

// The plug-in under test, as the test command names it.
const std::string& PluginPath() {
  return test::Argument(0);
}

TEST(Frei0rThreads, InstancesRunAtOnceWithoutSharing) {
  test::Frei0rPlugin plugin;
  std::string why;
  ASSERT_TRUE(plugin.Load(PluginPath(), &why)) << why;
  constexpr int kThreads = 6;
  const int32_t w = 67, h = 131;
  std::vector<uint8_t> in(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < in.size(); ++i)
    in[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  const char* matrices[] = {"bt601", "bt709", "bt2020"};
  const char* ranges[] = {"limited", "full"};
  std::vector<f0r_instance_t> instances;
  std::vector<std::vector<uint8_t>> alone;
  for (int t = 0; t < kThreads; ++t) {
    f0r_instance_t instance = plugin.construct(w, h);
    ASSERT_NE(instance, nullptr);
    plugin.SetBool(instance, t % 4, true);
    plugin.SetBool(instance, 4, t % 2 == 0);
    plugin.SetString(instance, 5, matrices[t % 3]);
    plugin.SetString(instance, 6, ranges[(t / 3) % 2]);
    std::vector<uint8_t> out(in.size());
    plugin.update(instance, 0.0, reinterpret_cast<const uint32_t*>(in.data()),
                  reinterpret_cast<uint32_t*>(out.data()));
    instances.push_back(instance);
    alone.push_back(std::move(out));
  }
  std::atomic<int> differing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint8_t> out(in.size());
      for (int frame = 0; frame < 20; ++frame) {
        plugin.update(instances[t], frame / 25.0, reinterpret_cast<const uint32_t*>(in.data()),
                      reinterpret_cast<uint32_t*>(out.data()));
        if (out != alone[t])
          ++differing;
      }
    });
  }
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(differing.load(), 0);
  for (f0r_instance_t instance : instances)
    plugin.destruct(instance);
}

}  // namespace
}  // namespace quillmote
