// The database sink in a lane against the PostgreSQL test server (scripts/services/db
// start; export its variables): the orders workload CSV (bench/data/make_orders.py,
// 1,000,000 rows of 10 columns; path in KX_BENCH_ORDERS, else generated into a temporary
// folder) read by source_file and written by sink_db, against psql's \copy of the same
// file in the same run. Counters: rows/s, and for the sink its time relative to COPY.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "db_bench_env.hpp"
#include "engine/exec/lane_executor.hpp"
#include "nodes/node_dispatch.hpp"
#include "quiet_stderr.hpp"

namespace kx {
namespace {

constexpr std::uint64_t kRows = 1'000'000;

using bench::env;
using bench::psql;

struct OrdersFile {
  std::filesystem::path folder;
  std::string path;
  OrdersFile() {
    path = env("KX_BENCH_ORDERS");
    if (!path.empty()) return;
    std::string pattern = (std::filesystem::temp_directory_path() / "kx-bench-sink-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
    path = (folder / "orders.csv").string();
    std::system(fmt::format("python3 {}/bench/data/make_orders.py {} {}", KX_SOURCE_DIR, path, kRows).c_str());
  }
  ~OrdersFile() {
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }
};

const OrdersFile& orders() {
  static const OrdersFile file;
  return file;
}

void fresh_table(const std::string& table) {
  std::system(psql("DROP TABLE IF EXISTS " + table).c_str());
  std::system(psql(fmt::format("CREATE TABLE {} (id BIGINT PRIMARY KEY, date DATE, customer TEXT, email TEXT, city "
                               "TEXT, status TEXT, qty INT, price NUMERIC(10,2), amount NUMERIC(12,2), note TEXT)",
                               table))
                  .c_str());
}

NodePlan node(std::string id, std::string type, Json spec) {
  NodePlan n;
  n.node_id = id;
  n.node_type = std::move(type);
  n.label = id;
  n.spec = std::move(spec);
  return n;
}

LanePlan lane(const std::string& csv) {
  const Json fields = Json::parse(R"([
    {"name":"id","type":"integer"},{"name":"date","type":"string"},{"name":"customer","type":"string"},
    {"name":"email","type":"string"},{"name":"city","type":"string"},{"name":"status","type":"string"},
    {"name":"qty","type":"integer"},{"name":"price","type":"decimal"},{"name":"amount","type":"decimal"},
    {"name":"note","type":"string"}])");
  Json resource{{"dialect", "postgresql"},       {"host", env("KX_TEST_PG_HOST")},
                {"port", env("KX_TEST_PG_PORT")}, {"database", env("KX_TEST_PG_DATABASE")},
                {"user", env("KX_TEST_PG_USER")}, {"password", env("KX_TEST_PG_PASSWORD")}};
  LanePlan plan;
  plan.lane_id = "bench";
  plan.label = "bench";
  plan.nodes = {
      node("src", "source_file", Json{{"props", {{"format", "csv"}, {"path", csv}, {"fields", fields}}}}),
      node("sink", "sink_db",
           Json{{"props", {{"table", "kx_bench_sink"}, {"mode", "insert"}}},
                {"resource", resource},
                {"resourceId", "pg"}}),
  };
  plan.edges = {EdgePlan{"src-sink", "src", "output", "sink", "input"}};
  return plan;
}

double g_copy_seconds = 0;

void BM_PsqlCopyOrders(benchmark::State& state) {
  if (env("KX_TEST_PG_PORT").empty()) return state.SkipWithError("KX_TEST_PG_* not set (scripts/services/db start)");
  for (auto _ : state) {
    fresh_table("kx_bench_copy");
    const auto t0 = std::chrono::steady_clock::now();
    int rc = std::system(psql(fmt::format("\\\\copy kx_bench_copy FROM '{}' CSV HEADER", orders().path)).c_str());
    g_copy_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0) return state.SkipWithError("psql \\copy failed");
    state.SetIterationTime(g_copy_seconds);
    state.counters["rows_per_s"] = static_cast<double>(kRows) / g_copy_seconds;
  }
}
BENCHMARK(BM_PsqlCopyOrders)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_SinkDbLaneOrders(benchmark::State& state) {
  if (env("KX_TEST_PG_PORT").empty()) return state.SkipWithError("KX_TEST_PG_* not set (scripts/services/db start)");
  for (auto _ : state) {
    fresh_table("kx_bench_sink");
    QuietStderr quiet;
    const auto t0 = std::chrono::steady_clock::now();
    const LaneOutcome outcome =
        execute_lane("bench-sink-db", lane(orders().path), {}, {}, StopSignal{}, NodeDispatcher(node_dispatch));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!outcome) return state.SkipWithError(outcome.error().c_str());
    const std::uint64_t written = outcome->at("sink").rows_out;
    if (written != kRows) return state.SkipWithError(fmt::format("{} rows written", written).c_str());
    state.SetIterationTime(seconds);
    state.counters["rows_per_s"] = static_cast<double>(written) / seconds;
    if (g_copy_seconds > 0) state.counters["x_copy_time"] = seconds / g_copy_seconds;
  }
}
BENCHMARK(BM_SinkDbLaneOrders)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kx
