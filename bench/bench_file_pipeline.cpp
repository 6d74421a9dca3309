// A whole lane on a generated 1,000,000-row, 10-column CSV file: file source →
// filter (two branches and reject) → transform on one branch → three file sinks
// (CSV, JSON Lines, CSV). Reports rows per second through the lane and the
// process's peak resident memory and heap allocations per source row.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "allocation_counter.hpp"
#include "engine/exec/lane_executor.hpp"
#include "engine/nodes/node_dispatch.hpp"

namespace kx {
namespace {

constexpr std::int64_t kRows = 1'000'000;

struct Workspace {
  std::filesystem::path dir;
  std::string input;
  Workspace() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kx-bench-files-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    input = (dir / "orders.csv").string();
    std::ofstream out(input, std::ios::binary);
    out << "id,country,amount,customer,email,city,product,quantity,price,note\n";
    static const char* const kCountries[] = {"IT", "FR", "DE", "ES", "NL"};
    for (std::int64_t i = 1; i <= kRows; ++i) {
      out << i << ',' << kCountries[i % 5] << ',' << (i * 37) % 200 << ",Customer " << i % 9973 << ",user" << i
          << "@example.com,City " << i % 311 << ",Product " << i % 127 << ',' << i % 13 << ',' << (i % 1000) / 10.0
          << ",\"note " << i << ", with comma\"\n";
    }
  }
  ~Workspace() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

NodePlan node(std::string id, std::string type, Json props, Json config = Json::object()) {
  NodePlan n;
  n.node_id = id;
  n.node_type = std::move(type);
  n.label = id;
  n.config = config;
  n.spec = Json{{"props", std::move(props)}, {"config", std::move(config)}};
  return n;
}

EdgePlan edge(std::string from, std::string port, std::string to) {
  return EdgePlan{from + "-" + port + "-" + to, from, port, to, "input"};
}

LanePlan pipeline(const Workspace& ws) {
  const Json fields = Json::parse(R"([
    {"name":"id","type":"integer"},{"name":"country","type":"string"},{"name":"amount","type":"integer"},
    {"name":"customer","type":"string"},{"name":"email","type":"string"},{"name":"city","type":"string"},
    {"name":"product","type":"string"},{"name":"quantity","type":"integer"},{"name":"price","type":"string"},
    {"name":"note","type":"string"}])");
  const Json conditions = Json::parse(R"({"conditions": [
    {"id": "big", "label": "Big", "mode": "visual",
     "clauses": [{"field": "amount", "operator": ">", "value": "150"}]},
    {"id": "italy", "label": "Italy", "mode": "visual",
     "clauses": [{"field": "country", "operator": "==", "value": "IT"}]}]})");
  const Json transform = Json::parse(R"({"mode": "add", "fields": [
    {"name": "doubled", "expr": {"kind": "BinaryOp", "op": "MUL",
      "left": {"kind": "DirectFieldRef", "field": "amount"}, "right": {"kind": "Literal", "value": 2}}},
    {"name": "tag", "expr": {"kind": "BinaryOp", "op": "CONCAT",
      "left": {"kind": "Literal", "value": "big-"}, "right": {"kind": "DirectFieldRef", "field": "id"}}}]})");
  LanePlan lane;
  lane.lane_id = "bench";
  lane.label = "bench";
  lane.nodes = {
      node("src", "source_file", Json{{"format", "csv"}, {"path", ws.input}, {"fields", fields}}),
      node("flt", "filter", Json::object(), conditions),
      node("calc", "transform", Json::object(), transform),
      node("big_out", "sink_file", Json{{"path", (ws.dir / "big.csv").string()}}),
      node("italy_out", "sink_file", Json{{"path", (ws.dir / "italy.jsonl").string()}, {"format", "jsonl"}}),
      node("reject_out", "sink_file", Json{{"path", (ws.dir / "reject.csv").string()}}),
  };
  lane.edges = {edge("src", "output", "flt"), edge("flt", "big", "calc"), edge("calc", "output", "big_out"),
                edge("flt", "italy", "italy_out"), edge("flt", "reject", "reject_out")};
  return lane;
}

void BM_FilePipeline(benchmark::State& state) {
  static Workspace ws;
  std::uint64_t rows_in = 0;
  const std::size_t allocations_before = g_allocations.load();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const LaneOutcome outcome =
        execute_lane("bench-file-pipeline", pipeline(ws), {}, {}, StopSignal{}, NodeDispatcher(node_dispatch));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!outcome) {
      state.SkipWithError(outcome.error().c_str());
      return;
    }
    rows_in = outcome->at("src").rows_out;
    state.SetIterationTime(seconds);
  }
  const double allocations = static_cast<double>(g_allocations.load() - allocations_before);
  state.counters["allocs_per_row"] =
      allocations / (static_cast<double>(rows_in) * static_cast<double>(state.iterations()));
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(rows_in) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["source_rows"] = static_cast<double>(rows_in);
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_FilePipeline)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kx
