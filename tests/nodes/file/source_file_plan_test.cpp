// A lane run end to end: a generated CSV read by a file source node through the
// engine's dispatcher into a counting node.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/exec/lane_executor.hpp"
#include "nodes/node_dispatch.hpp"
#include "nodes/file/file_reader_test_support.hpp"
#include "nodes/row_node_harness.hpp"

namespace kx {
namespace source_file_plan_test {

// Even, so that kRows / 2 is exactly row 50,000; the expected samples and amounts in the test are
// tied to this value.
constexpr int kRows = 100'000;

// What the counting node saw: how many rows, and the texts of a few of them.
struct Counted {
  std::mutex mutex;
  std::uint64_t rows = 0;
  std::vector<std::string> samples;  // rows 1, 50,000 and 100,000
};

// The dispatcher is handed over as a plain function with no state of its own, so its findings
// reach the test through this one static object.
Counted& counted() {
  static Counted c;
  return c;
}

// The engine's dispatcher, plus a "count" kind that drains its main input.
NodeOutcome counting_dispatch(NodeCall call) {
  if (call.node_type != "count") return node_dispatch(std::move(call));
  auto input = take_main_input(call.inputs);
  std::uint64_t rows = 0;
  std::vector<std::string> samples;
  // A node with no main input skips the loop and reports zero rows; otherwise the loop ends when
  // recv gives no row.
  while (input) {
    auto row = input->recv(call.ctx.cancel);
    if (!row) break;
    ++rows;
    if (rows == 1 || rows == kRows / 2 || rows == kRows) samples.push_back(test::render_row(*row));
  }
  // Taken after draining, so the lock covers just the handover and not the waiting for rows.
  std::lock_guard lock(counted().mutex);
  counted().rows = rows;
  counted().samples = std::move(samples);
  return NodeStats{rows, 0, 0, 0, std::nullopt};
}

TEST(SourceFilePlan, HundredThousandCsvRowsReachTheNextNode) {
  test::TempFolder tmp;
  const std::string path = (tmp.path / "big.csv").string();
  {
    std::ofstream out(path, std::ios::binary);
    out << "id,name,amount\n";
    // The remainder makes the samples easy to check: row 1 gives 1.5, row 50,000 has remainder 45
    // and gives 67.5, row 100,000 has remainder 90 and gives 135, printed without decimals.
    for (int i = 1; i <= kRows; ++i) out << i << ",name " << i << ',' << (i % 97) * 1.5 << '\n';
  }

  NodePlan source;
  source.node_id = "src";
  source.node_type = "source_file";
  source.label = "Read big.csv";
  source.config = Json::object();
  source.spec = Json{{"props", Json{{"format", "csv"}, {"path", path}}}};
  NodePlan counter;
  counter.node_id = "cnt";
  counter.node_type = "count";
  counter.label = "Count";
  counter.config = Json::object();
  counter.spec = Json::object();
  LanePlan lane;
  lane.lane_id = "L";
  lane.label = "lane";
  lane.nodes = {source, counter};
  lane.edges = {EdgePlan{"e1", "src", "output", "cnt", "input"}};

  const std::uint64_t cursor = test::bus_cursor();
  // Keeps what the lane writes to stderr out of the test output; the captured text is dropped.
  testing::internal::CaptureStderr();
  const LaneOutcome outcome = execute_lane("run-source-file-plan", std::move(lane), {}, {}, StopSignal{}, counting_dispatch);
  testing::internal::GetCapturedStderr();

  ASSERT_TRUE(outcome) << outcome.error();
  // Both ends are compared, what the source says it sent and what the next node says it took, so a
  // loss between them shows.
  EXPECT_EQ(outcome->at("src").rows_out, static_cast<std::uint64_t>(kRows));
  EXPECT_EQ(outcome->at("cnt").rows_in, static_cast<std::uint64_t>(kRows));
  std::lock_guard lock(counted().mutex);
  EXPECT_EQ(counted().rows, static_cast<std::uint64_t>(kRows));
  EXPECT_EQ(counted().samples, (std::vector<std::string>{
                                   "id=String:1,name=String:name 1,amount=String:1.5",
                                   "id=String:50000,name=String:name 50000,amount=String:67.5",
                                   "id=String:100000,name=String:name 100000,amount=String:135",
                               }));
  const auto events = test::node_events_since(cursor, "src");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), fmt::format("completed|0|{}|0", kRows));
}

}  // namespace
}  // namespace kx
