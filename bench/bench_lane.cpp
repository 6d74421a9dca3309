// Lane executor: rows per second (and heap allocations per row) through a lane of
// ten pass-through nodes, and the time to start and finish a lane of one hundred nodes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <unistd.h>
#include <fcntl.h>

#include "allocation_counter.hpp"
#include "engine/exec/lane_executor.hpp"
#include "quiet_stderr.hpp"

namespace kx {
namespace {

// Drives the lane executor with a dispatcher of its own, so that the cost measured is mostly that
// of channels and node start-up. One benchmark sends 200,000 rows from a source through a chain of
// pass nodes; the other starts 100 unconnected nodes that return at once. The dispatcher picks a
// body by node type, and the "noop" body reports through the globals below when the last node has
// started.
constexpr std::int64_t kLaneRows = 200000;
constexpr std::size_t kBatch = 256;  // rows per send, as the file source sends them

std::atomic<int> g_started{0};
std::atomic<std::int64_t> g_all_started_ns{0};
// A plain int, since it is set before the lane runs and just read by the nodes.
int g_expected = 0;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

NodeOutcome bench_dispatch(NodeCall call) {
  NodeStats stats;
  if (call.node_type == "source") {
    std::optional<RowSender> out = take_main_output(call.outputs);
    Row row = row_new();
    row_set(row, "id", Value(std::int64_t{0}));
    row_set(row, "name", Value(std::string("abcdefgh")));
    std::vector<Row> batch;
    // The inner loop advances i. 200,000 rows make 781 full batches and a last one of 64.
    for (std::int64_t i = 0; i < kLaneRows;) {
      batch.clear();
      for (std::size_t k = 0; k < kBatch && i < kLaneRows; ++k, ++i) {
        batch.push_back(row);
        // values[0] is "id", the first field set on the template row; writing by position avoids a
        // lookup by name.
        batch.back().values[0] = Value(i);
      }
      // Counted before the send, because the batch is moved away by it.
      stats.rows_out += batch.size();
      if (send_rows(*out, std::move(batch), call.ctx.cancel) != SendStatus::Sent) break;
      batch = {};
    }
    return stats;
  }
  if (call.node_type == "pass") {
    std::optional<RowReceiver> in = take_main_input(call.inputs);
    std::optional<RowSender> out = take_main_output(call.outputs);
    std::vector<Row> batch;
    // Whatever is queued moves on as one batch, as the batch-receiving node bodies do.
    while (in->recv_many(batch, kRowChannelCapacity, call.ctx.cancel) > 0) {
      stats.rows_in += batch.size();
      stats.rows_out += batch.size();
      // A node without an output drops its rows here, so the end of the chain acts as the sink.
      if (out && send_rows(*out, std::move(batch), call.ctx.cancel) != SendStatus::Sent) break;
      batch = {};
    }
    return stats;
  }
  if (call.node_type == "noop") {
    // fetch_add returns the old count, so exactly one node, the one that finds 99, sees 100 and
    // stores the time.
    if (g_started.fetch_add(1) + 1 == g_expected) g_all_started_ns.store(now_ns());
    return stats;
  }
  return std::unexpected("unknown node type");
}

NodePlan plan_node(std::string id, std::string type) {
  NodePlan n;
  n.node_id = std::move(id);
  n.node_type = std::move(type);
  n.config = Json::object();
  n.spec = Json::object();
  return n;
}

void BM_LaneTenPassNodes(benchmark::State& state) {
  LanePlan lane;
  lane.lane_id = "bench";
  lane.nodes.push_back(plan_node("src", "source"));
  std::string previous = "src";
  for (int i = 0; i < 10; ++i) {
    std::string id = "p" + std::to_string(i);
    lane.nodes.push_back(plan_node(id, "pass"));
    // Links each node to the one before it: src to p0, p0 to p1, up to p9. After the loop,
    // previous names the last node, whose rows_in is checked below.
    lane.edges.push_back(EdgePlan{previous + id, previous, "output", id, "input"});
    previous = id;
  }
  QuietStderr quiet;
  NodeDispatcher dispatch = bench_dispatch;
  const std::size_t allocations_before = g_allocations.load();
  for (auto _ : state) {
    LaneOutcome outcome = execute_lane("bench-run", lane, {}, {}, StopSignal(), dispatch);
    if (!outcome || outcome->at(previous).rows_in != static_cast<std::uint64_t>(kLaneRows))
      state.SkipWithError("lane failed");
  }
  state.SetItemsProcessed(state.iterations() * kLaneRows);
  state.counters["allocs_per_row"] = static_cast<double>(g_allocations.load() - allocations_before) /
                                     static_cast<double>(state.iterations() * kLaneRows);
}
BENCHMARK(BM_LaneTenPassNodes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LaneHundredNodes(benchmark::State& state) {
  LanePlan lane;
  lane.lane_id = "bench";
  for (int i = 0; i < 100; ++i) lane.nodes.push_back(plan_node("n" + std::to_string(i), "noop"));
  // Must equal the number of nodes added above, or the time of the last start is not stored.
  g_expected = 100;
  QuietStderr quiet;
  NodeDispatcher dispatch = bench_dispatch;
  double start_ms_total = 0;
  for (auto _ : state) {
    // Reset per iteration, as the count has to climb to g_expected again.
    g_started = 0;
    std::int64_t t0 = now_ns();
    LaneOutcome outcome = execute_lane("bench-run", lane, {}, {}, StopSignal(), dispatch);
    if (!outcome) state.SkipWithError("lane failed");
    start_ms_total += static_cast<double>(g_all_started_ns.load() - t0) / 1e6;
  }
  state.counters["all_started_ms"] = start_ms_total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LaneHundredNodes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kx
