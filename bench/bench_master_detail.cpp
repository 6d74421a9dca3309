// Master-detail pass-through against the test databases (scripts/services/db start; export
// its variables): KX_BENCH_MD_MASTERS (default 10,000) master rows, half of them repeating
// an earlier master, written row by row with their generated keys read back and sent on.
// Insert mode looks each new master up first; upsert mode writes without a lookup.
// Counters: input rows/s, writes, and identity-map hits.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "connect/writes/master_detail_pass.hpp"
#include "engine/rows/row_json.hpp"

namespace kx {
namespace {

// Measures writing master rows to PostgreSQL, MySQL and SQLite while the rows are passed on with
// their keys. For each run the table is built anew, a feeder thread sends the sample rows into one
// channel, master_detail_pass_rows writes them and sends them on, and a drain thread counts what
// comes out of the other. The run fails unless as many rows come out as went in. The insert and
// upsert variants share one table name, so they depend on the rebuild.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::size_t masters() {
  std::string n = env("KX_BENCH_MD_MASTERS");
  return n.empty() ? 10'000 : std::stoul(n);
}

// Row i repeats master i/2 when i is odd: half the rows are repeats.
std::vector<Row> input_rows() {
  std::vector<Row> out;
  out.reserve(masters());
  for (std::size_t i = 0; i < masters(); ++i) {
    // Rounds odd indexes down to the even one before: rows 6 and 7 both carry ORD-000006. 10,000
    // rows thus hold 5,000 distinct masters, and a repeat follows directly after its first row.
    std::size_t m = i % 2 == 0 ? i : i - 1;
    Json r = Json::object();
    r["order_no"] = fmt::format("ORD-{:06}", m);
    // Customer and total derive from m, so a repeat brings the same values for the table's
    // columns; "line" alone tells the two rows apart and is not mapped to a column.
    r["customer"] = fmt::format("customer {}", m % 977);
    r["total"] = static_cast<double>(m % 1000) / 4.0;
    r["line"] = i;
    out.push_back(row_from_json_object(std::move(r)));
  }
  return out;
}

// The database generates id in all three dialects; in SQLite an INTEGER PRIMARY KEY does so
// without a further keyword.
std::string ddl(const std::string& table, const std::string& dialect) {
  std::string id = dialect == "postgresql" ? "id BIGSERIAL PRIMARY KEY"
                   : dialect == "mysql"    ? "id BIGINT AUTO_INCREMENT PRIMARY KEY"
                                           : "id INTEGER PRIMARY KEY";
  // MySQL cannot put a UNIQUE index on a TEXT column without a prefix length, hence the bounded
  // type there.
  std::string text = dialect == "mysql" ? "VARCHAR(64)" : "TEXT";
  return fmt::format("CREATE TABLE {} ({}, order_no {} NOT NULL UNIQUE, customer {}, total DOUBLE PRECISION)", table,
                     id, text, text);
}

SinkDbConfig config(const std::string& dialect, const std::string& table, const std::string& mode) {
  SinkDbConfig c;
  c.connection.dialect = dialect;
  c.table = table;
  c.mode = mode;
  c.passthroughMasterDetail = true;
  c.hashKeyColumns = {"order_no"};
  c.mappedColumns = {MappedColumn{"order_no", "", "", false, false}, MappedColumn{"customer", "", "", true, false},
                     MappedColumn{"total", "", "", true, false}};
  // Key fields are set for upsert alone; insert mode works from hashKeyColumns.
  if (mode == "upsert") c.keyFields = std::vector<std::string>{"order_no"};
  return c;
}

// Pool must be the pool type that the dialect opens, as std::get throws when the variant holds
// another one.
template <class Pool>
void run(benchmark::State& state, const std::string& dialect, const std::string& url, const std::string& mode) {
  auto handle = open_resource_pool(PoolRequest{dialect, url, 30, 5});
  if (!handle) return state.SkipWithError(handle.error().c_str());
  auto pool = std::get<std::shared_ptr<Pool>>(handle->pool);
  const std::string table = "kx_bench_md";
  const auto c = config(dialect, table, mode);
  const std::vector<Row> rows = input_rows();
  for (auto _ : state) {
    {
      // Dropping the table first means that masters written by an earlier iteration or benchmark
      // cannot be found again. The block ends the lease before the pass starts.
      auto lease = pool->acquire();
      (void)(*lease)->exec("DROP TABLE IF EXISTS " + table);
      (void)(*lease)->exec(ddl(table, dialect));
    }
    auto [in_tx, in_rx] = row_channel();
    auto [out_tx, out_rx] = row_channel();
    // The thread owns the sender, which is destroyed when the loop ends; that tells the pass that
    // the input is complete.
    std::jthread feed([&, tx = std::move(in_tx)] {
      for (const Row& r : rows) tx.send(r);
    });
    std::size_t received = 0;
    // Runs beside the pass so that the output does not have to fit into the channel.
    std::jthread drain([&, rx = std::move(out_rx)]() mutable {
      while (rx.recv()) ++received;
    });
    NodeIdentity node{"bench", "lane", "master", "Master"};
    auto t0 = std::chrono::steady_clock::now();
    auto result = master_detail_pass_rows(node, *handle, c, in_rx, &out_tx, WriteClock::now(), {});
    { auto done = std::move(out_tx); }
    // The block above destroys the last output sender, which lets recv() come to an end; without
    // it this join would wait for ever. Joining first also makes it valid to read received here,
    // and the time includes delivery of the last row.
    drain.join();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!result) return state.SkipWithError(result.error().c_str());
    if (received != rows.size()) return state.SkipWithError("not every row was sent on");
    state.SetIterationTime(secs);
    state.counters["rows_per_s"] = static_cast<double>(rows.size()) / secs;
    state.counters["writes"] = result->query_count;
    // Derived, not counted: rows that cost no query. 10,000 rows with a query count of 5,000 give
    // 5,000 hits.
    state.counters["map_hits"] = static_cast<double>(rows.size() - result->query_count);
  }
}

std::string pg_url() {
  return fmt::format("postgresql://{}:{}@{}:{}/{}?sslmode=disable", env("KX_TEST_PG_USER"), env("KX_TEST_PG_PASSWORD"),
                     env("KX_TEST_PG_HOST"), env("KX_TEST_PG_PORT"), env("KX_TEST_PG_DATABASE"));
}

std::string my_url() {
  return fmt::format("mysql://{}:{}@{}:{}/{}?ssl-mode=PREFERRED", env("KX_TEST_MY_USER"), env("KX_TEST_MY_PASSWORD"),
                     env("KX_TEST_MY_HOST"), env("KX_TEST_MY_PORT"), env("KX_TEST_MY_DATABASE"));
}

void BM_PgMasterDetail(benchmark::State& state, const char* mode) {
  if (env("KX_TEST_PG_PORT").empty()) return state.SkipWithError("KX_TEST_PG_* not set (scripts/services/db start)");
  run<PgPool>(state, "postgresql", pg_url(), mode);
}

void BM_MysqlMasterDetail(benchmark::State& state, const char* mode) {
  if (env("KX_TEST_MY_PORT").empty()) return state.SkipWithError("KX_TEST_MY_* not set (scripts/services/db start)");
  run<MysqlPool>(state, "mysql", my_url(), mode);
}

void BM_SqliteMasterDetail(benchmark::State& state, const char* mode) {
  auto dir = std::filesystem::temp_directory_path() / fmt::format("kx_bench_md_{}", ::getpid());
  std::filesystem::create_directories(dir);
  // mode=rwc lets SQLite create the database file, which does not exist yet in the new folder.
  run<SqlitePool>(state, "sqlite", "sqlite:" + (dir / "bench.db").string() + "?mode=rwc", mode);
  // The pool is local to run, so it has been released before its folder is deleted.
  std::filesystem::remove_all(dir);
}

// Manual time reports what run measured around the pass, leaving out the table rebuild and the
// sample rows.
BENCHMARK_CAPTURE(BM_PgMasterDetail, insert, "insert")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PgMasterDetail, upsert, "upsert")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MysqlMasterDetail, insert, "insert")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MysqlMasterDetail, upsert, "upsert")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SqliteMasterDetail, insert, "insert")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SqliteMasterDetail, upsert, "upsert")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kx
