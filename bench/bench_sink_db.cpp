// The database sink in a lane against the test servers (scripts/services/db start; export
// its variables): the orders workload CSV (bench/data/make_orders.py, 1,000,000 rows of 10
// columns; path in KX_BENCH_ORDERS, else generated into a temporary folder) read by
// source_file and written by sink_db in mode "insert", against the servers' own loaders of
// the same file in the same run: psql's \copy for PostgreSQL, the mariadb client's LOAD
// DATA LOCAL INFILE for MariaDB. Counters: rows/s, and for the sink its time relative to
// the loader.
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

// Times how long a lane from a CSV source to a database sink takes to insert the orders file, next
// to the database's own client loading the same file. Every timed run starts from a newly created
// table, and the sink's run counts only if it reports exactly this many rows. The loader
// benchmarks leave their seconds in globals that the sink benchmarks read, so each loader must run
// before its sink for the ratio to appear. Both dialects share the lane builder and the two run
// functions; only the client command, the text column type and the environment variables differ.
constexpr std::uint64_t kRows = 1'000'000;

using bench::env;
using bench::psql;

// Owns the generated CSV for as long as the object lives. A path from KX_BENCH_ORDERS leaves
// folder empty, and that is how the destructor knows the file belongs to the caller and must stay.
struct OrdersFile {
  std::filesystem::path folder;
  std::string path;
  OrdersFile() {
    path = env("KX_BENCH_ORDERS");
    if (!path.empty()) return;
    // mkdtemp replaces the six X characters in place, so it needs a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "kx-bench-sink-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
    path = (folder / "orders.csv").string();
    std::system(fmt::format("python3 {}/bench/data/make_orders.py {} {}", KX_SOURCE_DIR, path, kRows).c_str());
  }
  ~OrdersFile() {
    // The error_code overload reports a failed removal without throwing, which matters in a
    // destructor.
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }
};

// The file is made on the first call, shared by all benchmarks in the process and removed at exit
// when it was generated.
const OrdersFile& orders() {
  static const OrdersFile file;
  return file;
}

// The command ends up inside double quotes in a shell line, so any double quote in it must arrive
// escaped.
std::string mariadb(const std::string& command) {
  return fmt::format("mariadb --no-defaults --local-infile=1 -h {} -P {} -u {} -p{} {} -e \"{}\"",
                     env("KX_TEST_MY_HOST"), env("KX_TEST_MY_PORT"), env("KX_TEST_MY_USER"),
                     env("KX_TEST_MY_PASSWORD"), env("KX_TEST_MY_DATABASE"), command);
}

// Anything other than "mysql" goes to psql.
std::string client(const std::string& dialect, const std::string& command) {
  return dialect == "mysql" ? mariadb(command) : psql(command);
}

// Dropping first keeps the primary key from clashing with rows of an earlier run, since each run
// inserts the same ids.
void fresh_table(const std::string& dialect, const std::string& table) {
  const std::string text = dialect == "mysql" ? "VARCHAR(64)" : "TEXT";
  std::system(client(dialect, "DROP TABLE IF EXISTS " + table).c_str());
  std::system(client(dialect, fmt::format("CREATE TABLE {} (id BIGINT PRIMARY KEY, date DATE, customer {}, email {}, "
                                          "city {}, status {}, qty INT, price NUMERIC(10,2), amount NUMERIC(12,2), "
                                          "note {})",
                                          table, text, text, text, text, text))
                  .c_str());
}

// The id doubles as the label, and edges and outcomes refer to the node by it.
NodePlan node(std::string id, std::string type, Json spec) {
  NodePlan n;
  n.node_id = id;
  n.node_type = std::move(type);
  n.label = id;
  n.spec = std::move(spec);
  return n;
}

LanePlan lane(const std::string& csv, const std::string& dialect, std::uint64_t batch = 1000) {
  // The column order and names follow the table made by fresh_table. The date is read as a string
  // although its column is a DATE.
  const Json fields = Json::parse(R"([
    {"name":"id","type":"integer"},{"name":"date","type":"string"},{"name":"customer","type":"string"},
    {"name":"email","type":"string"},{"name":"city","type":"string"},{"name":"status","type":"string"},
    {"name":"qty","type":"integer"},{"name":"price","type":"decimal"},{"name":"amount","type":"decimal"},
    {"name":"note","type":"string"}])");
  const std::string v = dialect == "mysql" ? "KX_TEST_MY_" : "KX_TEST_PG_";
  Json resource{{"dialect", dialect},          {"host", env((v + "HOST").c_str())},
                {"port", env((v + "PORT").c_str())}, {"database", env((v + "DATABASE").c_str())},
                {"user", env((v + "USER").c_str())}, {"password", env((v + "PASSWORD").c_str())}};
  LanePlan plan;
  plan.lane_id = "bench";
  plan.label = "bench";
  plan.nodes = {
      node("src", "source_file", Json{{"props", {{"format", "csv"}, {"path", csv}, {"fields", fields}}}}),
      node("sink", "sink_db",
           Json{{"props", {{"table", "kx_bench_sink"}, {"mode", "insert"}, {"batchSize", batch}}},
                {"resource", resource},
                {"resourceId", "pg"}}),
  };
  // The edge ties the two nodes by their ids; run_sink also looks up the outcome under "sink", so
  // renaming a node means changing all of these places.
  plan.edges = {EdgePlan{"src-sink", "src", "output", "sink", "input"}};
  return plan;
}

// Seconds of the latest loader run per database. Zero means the loader hasn't run, for example
// when a filter left it out, and the sink then reports no relative time.
double g_copy_seconds = 0;
double g_load_data_seconds = 0;

// The loader's time for the file, or an error for the state.
void run_loader(benchmark::State& state, const std::string& dialect, const std::string& command, double& seconds) {
  for (auto _ : state) {
    // Creating the table stays before t0, so the manual time covers only the client process and
    // its load.
    fresh_table(dialect, "kx_bench_copy");
    const auto t0 = std::chrono::steady_clock::now();
    int rc = std::system(client(dialect, command).c_str());
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0) return state.SkipWithError("the loader failed");
    state.SetIterationTime(seconds);
    state.counters["rows_per_s"] = static_cast<double>(kRows) / seconds;
  }
}

void run_sink(benchmark::State& state, const std::string& dialect, double loader_seconds, std::uint64_t batch = 1000) {
  for (auto _ : state) {
    fresh_table(dialect, "kx_bench_sink");
    QuietStderr quiet;
    const auto t0 = std::chrono::steady_clock::now();
    const LaneOutcome outcome = execute_lane("bench-sink-db", lane(orders().path, dialect, batch), {}, {}, StopSignal{},
                                             NodeDispatcher(node_dispatch));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!outcome) return state.SkipWithError(outcome.error().c_str());
    const std::uint64_t written = outcome->at("sink").rows_out;
    // A partial write fails the benchmark, so no rate is published for fewer rows than the loader
    // handled.
    if (written != kRows) return state.SkipWithError(fmt::format("{} rows written", written).c_str());
    state.SetIterationTime(seconds);
    state.counters["rows_per_s"] = static_cast<double>(written) / seconds;
    // A value above 1 means the sink is slower: 3 s against a loader's 2 s gives 1.5.
    if (loader_seconds > 0) state.counters["x_loader_time"] = seconds / loader_seconds;
  }
}

void BM_PsqlCopyOrders(benchmark::State& state) {
  if (env("KX_TEST_PG_PORT").empty()) return state.SkipWithError("KX_TEST_PG_* not set (scripts/services/db start)");
  // The argument is evaluated before run_loader starts its clock, so generating the file isn't
  // counted. The literal's four backslashes reach psql() as two.
  run_loader(state, "postgresql", fmt::format("\\\\copy kx_bench_copy FROM '{}' CSV HEADER", orders().path),
             g_copy_seconds);
}
BENCHMARK(BM_PsqlCopyOrders)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_SinkDbLaneOrders(benchmark::State& state) {
  if (env("KX_TEST_PG_PORT").empty()) return state.SkipWithError("KX_TEST_PG_* not set (scripts/services/db start)");
  run_sink(state, "postgresql", g_copy_seconds);
}
BENCHMARK(BM_SinkDbLaneOrders)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The same with other chunk sizes (`batchSize`): what a chunk costs beyond its rows.
void BM_SinkDbLaneOrdersChunks(benchmark::State& state) {
  if (env("KX_TEST_PG_PORT").empty()) return state.SkipWithError("KX_TEST_PG_* not set (scripts/services/db start)");
  // At 1,000,000 rows, sizes of 10,000 and 100,000 mean 100 and 10 chunks, against 1,000 chunks at
  // the default of 1,000.
  run_sink(state, "postgresql", g_copy_seconds, static_cast<std::uint64_t>(state.range(0)));
}
BENCHMARK(BM_SinkDbLaneOrdersChunks)->Arg(10'000)->Arg(100'000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_MariadbLoadDataOrders(benchmark::State& state) {
  if (env("KX_TEST_MY_PORT").empty()) return state.SkipWithError("KX_TEST_MY_* not set (scripts/services/db start)");
  // The enclosing quote passes two layers: the C++ literal yields a backslash and a quote, and the
  // shell's double quotes reduce that to a plain quote for the server. IGNORE 1 LINES skips the
  // header row, as HEADER does for psql.
  run_loader(state, "mysql",
             fmt::format("LOAD DATA LOCAL INFILE '{}' INTO TABLE kx_bench_copy FIELDS TERMINATED BY ',' "
                         "OPTIONALLY ENCLOSED BY '\\\"' IGNORE 1 LINES",
                         orders().path),
             g_load_data_seconds);
}
BENCHMARK(BM_MariadbLoadDataOrders)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Compares with the LOAD DATA time, so it belongs after BM_MariadbLoadDataOrders; benchmarks run
// in the order they are registered by default.
void BM_SinkDbLaneOrdersMariadb(benchmark::State& state) {
  if (env("KX_TEST_MY_PORT").empty()) return state.SkipWithError("KX_TEST_MY_* not set (scripts/services/db start)");
  run_sink(state, "mysql", g_load_data_seconds);
}
BENCHMARK(BM_SinkDbLaneOrdersMariadb)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kx
