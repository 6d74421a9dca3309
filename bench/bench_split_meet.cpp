// A stop while a join loads its right side (the time from the stop to the lane's
// end), and flows that split and meet again over 2,000,000 rows: the peak memory
// and the time of a self-join and of "each row with its group's count" (a filtered
// flow joined with its own aggregate), against the same lanes fed by two sources
// instead of a split. The split lanes' left rows wait in a spilling buffer while the join loads
// its right side; their peak should stay within twice the unsplit lane's plus a few
// hundred MiB (counter "peak_MiB", the resident memory above the start of the run:
// run each variant alone, --benchmark_filter='BM_SelfJoin/split:1', since memory an
// earlier variant freed stays with the process). Measured here: self-join 563 MiB
// unsplit, 568 MiB split; group counts 18 MiB unsplit, 20 MiB split. The stop
// with 8,000,000 right rows loaded ended the lane 271 ms after it was asked.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "engine/exec/lane_executor.hpp"
#include "nodes/node_dispatch.hpp"
#include "counting_sink.hpp"
#include "quiet_stderr.hpp"

namespace kx {
namespace {

constexpr std::int64_t kRows = 2'000'000;
constexpr std::size_t kBatch = 1000;

std::atomic<std::int64_t> g_endless_rows{0};

// Resident bytes now, from /proc/self/statm.
std::int64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// Sources generate {id, grp, amount}; sinks count; the rest are the engine's nodes.
NodeOutcome bench_dispatch(NodeCall call) {
  NodeStats stats;
  if (call.node_type == "gen") {
    std::optional<RowSender> out = take_main_output(call.outputs);
    Row row = row_new();
    row_set(row, "id", Value(std::int64_t{0}));
    row_set(row, "grp", Value(std::int64_t{0}));
    row_set(row, "amount", Value(std::int64_t{0}));
    std::vector<Row> batch;
    for (std::int64_t i = 0; i < kRows;) {
      batch.clear();
      for (std::size_t k = 0; k < kBatch && i < kRows; ++k, ++i) {
        batch.push_back(row);
        batch.back().values[0] = Value(i);
        batch.back().values[1] = Value(i % 10);
        batch.back().values[2] = Value(i * 3);
      }
      stats.rows_out += batch.size();
      if (send_rows(*out, std::move(batch), call.ctx.cancel) != SendStatus::Sent) break;
      batch = {};
    }
    return stats;
  }
  if (call.node_type == "endless") {
    // Rows until the run stops; counts what it sent for the stop benchmark.
    std::optional<RowSender> out = take_main_output(call.outputs);
    Row row = row_new();
    row_set(row, "id", Value(std::int64_t{0}));
    row_set(row, "grp", Value(std::int64_t{0}));
    std::vector<Row> batch;
    for (std::int64_t i = 0;; ) {
      batch.clear();
      for (std::size_t k = 0; k < kBatch; ++k, ++i) {
        batch.push_back(row);
        batch.back().values[0] = Value(i);
      }
      if (send_rows(*out, std::move(batch), call.ctx.cancel) != SendStatus::Sent) break;
      g_endless_rows.fetch_add(kBatch);
      batch = {};
    }
    return std::unexpected(std::string("endless: cancelled"));
  }
  if (call.node_type == "count") return count_input_rows(call);
  return node_dispatch(std::move(call));
}

NodePlan plan_node(std::string id, std::string type, Json config = Json::object(), Json props = Json::object()) {
  Json spec{{"props", std::move(props)}};
  if (!config.empty()) spec["config"] = config;
  return NodePlan{id, std::move(type), id, std::move(config), std::move(spec)};
}

EdgePlan edge(const std::string& from, const std::string& to, const std::string& from_port = "output",
              const std::string& to_port = "input") {
  return EdgePlan{from + "-" + to + to_port, from, from_port, to, to_port};
}

// The self-join: one generator into both sides, or (split false) one generator each.
LanePlan self_join(bool split) {
  LanePlan lane;
  lane.lane_id = "bench";
  const Json on_id{{"join_type", "inner"}, {"leftKey", "id"}, {"rightKey", "id"}};
  lane.nodes = {plan_node("a", "gen"), plan_node("j", "join", Json::object(), on_id), plan_node("out", "count")};
  lane.edges = {edge("a", "j", "output", "input_left"), edge("j", "out")};
  if (split) {
    lane.edges.push_back(edge("a", "j", "output", "input_right"));
  } else {
    lane.nodes.push_back(plan_node("b", "gen"));
    lane.edges.push_back(edge("b", "j", "output", "input_right"));
  }
  return lane;
}

// Each row with its group's count: filter → join left, aggregate → join right.
LanePlan group_counts(bool split) {
  LanePlan lane;
  lane.lane_id = "bench";
  const Json keep = Json::parse(R"({"conditions": [{"id": "keep", "label": "Keep", "mode": "visual",
    "clauses": [{"field": "amount", "operator": ">=", "value": "0"}]}]})");
  const Json count{{"functions", Json::array({{{"fn", "count"}, {"field", ""}, {"alias", "cnt"}}})}};
  const Json on_grp{{"join_type", "left"}, {"leftKey", "grp"}, {"rightKey", "grp"}};
  lane.nodes = {plan_node("a", "gen"), plan_node("f", "filter", keep),
                plan_node("g", "aggregate", count, Json{{"group_by", "grp"}}),
                plan_node("j", "join", Json::object(), on_grp), plan_node("out", "count")};
  lane.edges = {edge("a", "f"), edge("f", "j", "keep", "input_left"), edge("g", "j", "output", "input_right"),
                edge("j", "out")};
  if (split) {
    lane.edges.push_back(edge("a", "g"));
  } else {
    lane.nodes.push_back(plan_node("b", "gen"));
    lane.edges.push_back(edge("b", "g"));
  }
  return lane;
}

void run_lane(benchmark::State& state, LanePlan (*make)(bool)) {
  QuietStderr quiet;
  const bool split = state.range(0) != 0;
  std::int64_t peak = 0;
  for (auto _ : state) {
    const std::int64_t start = resident_bytes();
    std::atomic<bool> done{false};
    std::int64_t high = start;
    std::thread sampler([&] {
      while (!done.load()) {
        high = std::max(high, resident_bytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    LaneOutcome outcome = execute_lane("bench-split-meet", make(split), {}, {}, StopSignal(), &bench_dispatch);
    done.store(true);
    sampler.join();
    if (!outcome) state.SkipWithError(outcome.error().c_str());
    peak = std::max(peak, high - start);
  }
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
}

// A stop (the run abandoned, as on SIGTERM) while the join loads a right side that
// never ends, once `state.range(0)` right rows are loaded: the time from the stop
// to the end of the lane ("stop_ms").
void BM_StopDuringRightLoad(benchmark::State& state) {
  QuietStderr quiet;
  LanePlan lane;
  lane.lane_id = "bench";
  const Json on_id{{"join_type", "inner"}, {"leftKey", "id"}, {"rightKey", "id"}};
  lane.nodes = {plan_node("a", "gen"), plan_node("r", "endless"), plan_node("j", "join", Json::object(), on_id),
                plan_node("out", "count")};
  lane.edges = {edge("a", "j", "output", "input_left"), edge("r", "j", "output", "input_right"), edge("j", "out")};
  double stop_ms = 0;
  for (auto _ : state) {
    g_endless_rows.store(0);
    StopSignal stop;
    std::chrono::steady_clock::time_point stopped;
    std::thread stopper([&] {
      while (g_endless_rows.load() < state.range(0)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      stopped = std::chrono::steady_clock::now();
      stop.abandon();
    });
    LaneOutcome outcome = execute_lane("bench-stop", lane, {}, {}, stop, &bench_dispatch);
    const auto ended = std::chrono::steady_clock::now();
    stopper.join();
    if (outcome) state.SkipWithError("the stopped run completed");
    stop_ms = std::max(stop_ms, std::chrono::duration<double, std::milli>(ended - stopped).count());
  }
  state.counters["stop_ms"] = stop_ms;
}

void BM_SelfJoin(benchmark::State& state) { run_lane(state, &self_join); }
void BM_RowsWithTheirGroupCount(benchmark::State& state) { run_lane(state, &group_counts); }

BENCHMARK(BM_StopDuringRightLoad)->Arg(8'000'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_SelfJoin)->ArgName("split")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_RowsWithTheirGroupCount)
    ->ArgName("split")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
}  // namespace kx
