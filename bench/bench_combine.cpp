// Combining nodes in a real lane: an inner join of 1,000,000 main rows against
// 100,000 lookup rows on an integer key with half of the main rows matching, and a
// TMap with two lookups over the same data. Rows per second count main rows; the
// peak resident memory of each run is reported beside it (the process high-water
// mark, reset before each run).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <fcntl.h>

#include "engine/exec/lane_executor.hpp"
#include "counting_sink.hpp"
#include "quiet_stderr.hpp"
#include "nodes/node_dispatch.hpp"

namespace kx {
namespace {

// Must stay a multiple of 2 * kLookupRows. The main keys then go through whole cycles (five of
// 200,000), and exactly half the rows match, which is the count both benchmarks check.
constexpr std::int64_t kMainRows = 1000000;
constexpr std::int64_t kLookupRows = 100000;
constexpr std::size_t kBatch = 256;  // as a file source sends them

// Main row i carries key i mod 200,000: keys below 100,000 find their lookup row.
void generate(const RowSender& out, std::int64_t count, bool lookup, std::stop_token stop) {
  // One template row fixes the fields and their order; every generated row is a copy with only the
  // numbers replaced. The order of these calls matters, because id and k are overwritten below by
  // position, as values[0] and values[1].
  Row row = row_new();
  row_set(row, "id", Value(std::int64_t{0}));
  row_set(row, "k", Value(std::int64_t{0}));
  row_set(row, lookup ? "name" : "amount", lookup ? Value(std::string("name")) : Value(1.5));
  std::vector<Row> batch;
  // The inner loop advances i, so this one has no step of its own. The last batch is shorter: 64
  // rows for the main input, 160 for a lookup.
  for (std::int64_t i = 0; i < count;) {
    batch.clear();
    for (std::size_t n = 0; n < kBatch && i < count; ++n, ++i) {
      batch.push_back(row);
      batch.back().values[0] = Value(i);
      // Lookup keys are unique, so a main row finds at most one partner. Main row 250,000 gets key
      // 50,000 and matches; row 350,000 gets 150,000 and doesn't.
      batch.back().values[1] = Value(lookup ? i : i % (2 * kLookupRows));
    }
    if (send_rows(out, std::move(batch), stop) != SendStatus::Sent) return;
    // The vector was moved from, so a fresh one replaces it before reuse.
    batch = {};
  }
}

// Handles the generators and the counting sink itself and passes every other type to the real
// dispatcher, so the join and the TMap run as in a normal lane. The generators return default
// statistics; the check in run_lane uses only those of the sink.
NodeOutcome bench_dispatch(NodeCall call) {
  NodeStats stats;
  if (call.node_type == "gen_main" || call.node_type == "gen_lookup") {
    const bool lookup = call.node_type == "gen_lookup";
    generate(*take_main_output(call.outputs), lookup ? kLookupRows : kMainRows, lookup, call.ctx.cancel);
    return stats;
  }
  if (call.node_type == "count") return count_input_rows(call);
  return node_dispatch(std::move(call));
}

NodePlan plan_node(std::string id, std::string type, Json props = Json::object(), Json config = Json()) {
  Json spec{{"props", std::move(props)}};
  // A null config leaves the key out of the spec altogether. The copy has to be made before config
  // is moved into the plan on the next line.
  if (!config.is_null()) spec["config"] = config;
  return NodePlan{id, std::move(type), id, std::move(config), std::move(spec)};
}

// Writing 5 makes Linux reset VmHWM to the current resident size, so memory still held from an
// earlier run counts in the next peak.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The value is in kB. std::stod skips the leading blanks and stops at the unit, so "VmHWM:
    // 204800 kB" gives 200 MiB.
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Every lane given here needs a node with the id "sink", because its rows_in is compared with
// expected_out. A fast run with wrong output is thus reported as an error, not as a result.
void run_lane(benchmark::State& state, const LanePlan& lane, std::uint64_t expected_out) {
  QuietStderr quiet;
  double peak = 0;
  for (auto _ : state) {
    reset_peak_rss();
    LaneOutcome outcome = execute_lane("bench-combine", lane, {}, {}, StopSignal(), bench_dispatch);
    if (!outcome || outcome->at("sink").rows_in != expected_out) state.SkipWithError("lane failed");
    // The counter shows the worst iteration, not the last or the average.
    peak = std::max(peak, peak_rss_mb());
  }
  // Only main rows count, so the rates of the join and the TMap can be compared although the TMap
  // reads two lookups.
  state.SetItemsProcessed(state.iterations() * kMainRows);
  state.counters["peak_rss_mb"] = peak;
}

void BM_InnerJoinMillionByHundredThousand(benchmark::State& state) {
  LanePlan lane;
  lane.lane_id = "bench";
  lane.nodes = {plan_node("main", "gen_main"), plan_node("lookup", "gen_lookup"),
                plan_node("j", "join", Json{{"join_type", "inner"}, {"leftKey", "k"}, {"rightKey", "k"}}),
                plan_node("sink", "count")};
  // The main rows enter on the left and the lookup rows on the right, matching leftKey and
  // rightKey.
  lane.edges = {EdgePlan{"e1", "main", "output", "j", "input_left"}, EdgePlan{"e2", "lookup", "output", "j", "input_right"},
                EdgePlan{"e3", "j", "output", "sink", "input"}};
  run_lane(state, lane, kMainRows / 2);
}
BENCHMARK(BM_InnerJoinMillionByHundredThousand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The first lookup is a left join and keeps every main row, matched or not. The second is an inner
// join and drops the half without a partner, so 500,000 rows reach the sink, as in the plain join.
void BM_TmapTwoLookups(benchmark::State& state) {
  const Json plan = Json::parse(R"({
    "main_input_id": "orders",
    "lookups": [
      {"input_id": "first", "label": "First", "join_type": "left", "join_pairs": [
        {"src_key_expr": {"kind":"DirectFieldRef","field":"k"}, "dst_field": "k"}]},
      {"input_id": "second", "label": "Second", "join_type": "inner", "join_pairs": [
        {"src_key_expr": {"kind":"DirectFieldRef","field":"k"}, "dst_field": "k"}]}],
    "transforms": [],
    "outputs": [{"output_id": "output", "label": "Out", "fields": [
      {"name":"id","type":"integer","expr":{"kind":"FieldRef","input":"orders","field":"id"}},
      {"name":"amount","type":"number","expr":{"kind":"FieldRef","input":"orders","field":"amount"}},
      {"name":"name1","type":"string","expr":{"kind":"FieldRef","input":"first","field":"name"}},
      {"name":"name2","type":"string","expr":{"kind":"FieldRef","input":"second","field":"name"}}]}],
    "lane_variables": []})");
  LanePlan lane;
  lane.lane_id = "bench";
  lane.nodes = {plan_node("main", "gen_main"), plan_node("first", "gen_lookup"), plan_node("second", "gen_lookup"),
                plan_node("t", "tmap", Json::object(), plan), plan_node("sink", "count")};
  // Lookup ports carry the input_id of their lookup, while the main rows enter at "input_main"
  // although the expressions call them "orders". Renaming a lookup means changing the plan, the
  // expressions and the edge together.
  lane.edges = {EdgePlan{"e1", "main", "output", "t", "input_main"}, EdgePlan{"e2", "first", "output", "t", "first"},
                EdgePlan{"e3", "second", "output", "t", "second"}, EdgePlan{"e4", "t", "output", "sink", "input"}};
  run_lane(state, lane, kMainRows / 2);
}
BENCHMARK(BM_TmapTwoLookups)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace kx
