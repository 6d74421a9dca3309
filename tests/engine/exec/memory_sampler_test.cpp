/*
 * Tests for memory reporting: sorting helper processes into roles, adding up a report, and a
 * background sampler that publishes reports on the event bus. The sampler test notes the bus
 * position first, then filters by its run id, since the bus is shared with other tests in the
 * process.
 */
#include "engine/exec/memory_sampler.hpp"

#include <gtest/gtest.h>

#include "engine/exec/event_bus.hpp"
#include "exec_test_util.hpp"

namespace kx {
namespace memory_sampler_test {

TEST(ClassifyProcessRole, WebViewAndWebKitHelpers) {
  using Args = std::vector<std::string>;
  struct Case {
    const char* name;
    Args args;
    ProcessRole role;
  };
  // The WebView2 name is matched without regard to case, but the --type value must match exactly:
  // "renderer2" and "Renderer" give Other. The first --type argument decides, so an empty one
  // hides a later renderer. No --type at all means the browser process, and a utility process is
  // told apart by its sub-type. Arguments do not matter for an unrelated name such as bash.
  std::vector<Case> cases = {
      {"MSEdgeWebView2.exe", {}, ProcessRole::WebViewBrowser},
      {"msedgewebview2.exe", {"--type=renderer"}, ProcessRole::WebKitWeb},
      {"msedgewebview2.exe", {"--type=gpu-process"}, ProcessRole::WebKitGpu},
      {"msedgewebview2.exe", {"--type=utility", "--utility-sub-type=network.mojom.NetworkService"},
       ProcessRole::WebKitNetwork},
      {"msedgewebview2.exe", {"--type=utility", "--utility-sub-type=audio.mojom.AudioService"}, ProcessRole::Other},
      {"msedgewebview2.exe", {"--type=renderer2"}, ProcessRole::Other},
      {"msedgewebview2.exe", {"--type=Renderer"}, ProcessRole::Other},
      {"msedgewebview2.exe", {"--type=", "--type=renderer"}, ProcessRole::Other},
      {"WebKitWebProcess", {"/usr/lib/WebKitWebProcess", "7"}, ProcessRole::WebKitWeb},
      {"WebKitNetworkProcess", {}, ProcessRole::WebKitNetwork},
      {"WebKitGPUProcess", {}, ProcessRole::WebKitGpu},
      {"bash", {"--type=renderer"}, ProcessRole::Other},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_process_role(c.name, c.args), c.role) << c.name;
}

TEST(MemoryReport, ListsThisProcessAsMainAndSumsFigures) {
  AppMemoryInfo info = memory_report();
  ASSERT_FALSE(info.processes.empty());
  EXPECT_EQ(info.processes[0].role, ProcessRole::Main);
  EXPECT_GT(info.processes[0].rss, 0u);
  // The main process comes first in the list and is also included in the total. The test process
  // has no web helpers, so their share must be zero.
  EXPECT_EQ(info.main_rss, info.processes[0].rss);
  std::uint64_t sum = 0;
  for (const auto& p : info.processes) sum += p.rss;
  EXPECT_EQ(info.total_rss, sum);
  EXPECT_EQ(info.webkit_rss, 0u);
  EXPECT_FALSE(info.pss_available);
  EXPECT_GT(info.total_ram, 0u);
  EXPECT_LE(info.used_ram, info.total_ram);
}

TEST(MemorySampler, StepsBetweenSamples) {
  // The results fit a wait cut into slices of 20 ms, rounded down: 150 gives 7 and 39 gives 1. The
  // count never drops to zero here, even for an interval of 0.
  EXPECT_EQ(memory_sampler_steps(150), 7u);
  EXPECT_EQ(memory_sampler_steps(39), 1u);
  EXPECT_EQ(memory_sampler_steps(0), 1u);
}

TEST(MemorySampler, PublishesAtOnceAndNothingAfterStop) {
  std::uint64_t cursor = event_bus_read(0).cursor;
  auto sampler = memory_sampler_start(std::string("run-mem"), kMemorySampleIntervalMs);
  ASSERT_TRUE(sampler.has_value());
  // Counts from the same starting cursor on each call, so the number is cumulative and the two
  // counts after the stop can be compared directly.
  auto samples = [&] {
    int n = 0;
    for (const auto& rec : event_bus_read(cursor).events)
      if (auto* s = std::get_if<MemorySample>(&rec.event); s && s->run_id == "run-mem") {
        ++n;
        EXPECT_TRUE(s->detail.has_value());
        EXPECT_EQ(s->rss, s->detail->total_rss);
      }
    return n;
  };
  ASSERT_TRUE(test::eventually([&] { return samples() >= 1; }));
  sampler->stop();
  // Counted after stop() has returned: a sample published before that is allowed, a later one is
  // not.
  int after_stop = samples();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(samples(), after_stop);
}

}  // namespace
}  // namespace kx
