// ODBC reading through psqlodbc against the PostgreSQL test server (scripts/services/db
// start; export its variables): KX_BENCH_ODBC_ROWS (default 200,000) rows of a narrow
// pair of columns (integer and VARCHAR(20): 1000 rows a fetch) against the same rows with
// a 100-character text column besides, reported as LONGVARCHAR (undeclared size: 64 rows
// a fetch, 128 KiB of buffer per cell). Counters: rows/s, cells/s, rows per fetch.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "db_bench_env.hpp"
#include "connect/odbc/odbc_connection.hpp"
#include "connect/odbc/odbc_statement.hpp"

namespace kx {
namespace {

using bench::env;

std::size_t row_count() { return bench::row_count("KX_BENCH_ODBC_ROWS", 200'000); }

std::string conn_string() {
  return fmt::format(
      "DRIVER={{PG}};Server={};Port={};Database={};Uid={};Pwd={};Protocol=7.4-0;BoolsAsChar=0;TextAsLongVarchar=1;"
      "UseDeclareFetch=1;Fetch=10000;",
      env("KX_TEST_PG_HOST"), env("KX_TEST_PG_PORT"), env("KX_TEST_PG_DATABASE"), env("KX_TEST_PG_USER"),
      env("KX_TEST_PG_PASSWORD"));
}

void read(benchmark::State& state, const char* select, std::size_t columns) {
  if (env("KX_TEST_PG_PORT").empty()) return state.SkipWithError("KX_TEST_PG_* not set (scripts/services/db start)");
  auto conn = odbc_open_connection(conn_string(), 10, "odbc");
  if (!conn) return state.SkipWithError(conn.error().c_str());
  static bool made = false;
  if (!made) {
    (void)(*conn)->exec_direct("DROP TABLE IF EXISTS kx_bench_odbc");
    auto ok = (*conn)->exec_direct(fmt::format(
        "CREATE TABLE kx_bench_odbc AS SELECT g AS id, 'customer ' || g AS name, "
        "repeat(md5(g::text), 3) || 'abcd' AS note FROM generate_series(1, {}) g",
        row_count()));
    if (!ok) return state.SkipWithError(ok.error().c_str());
    made = true;
  }
  auto batch = odbc_describe_query(**conn, select);
  if (!batch) return state.SkipWithError(batch.error().c_str());
  for (auto _ : state) {
    std::size_t rows = 0;
    auto t0 = std::chrono::steady_clock::now();
    auto done = odbc_stream_rows(**conn, select, {}, 0, [&](Row&& row) {
      benchmark::DoNotOptimize(row);
      ++rows;
      return true;
    });
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!done) return state.SkipWithError(done.error().c_str());
    if (rows != row_count()) return state.SkipWithError("not every row was read");
    state.SetIterationTime(secs);
    state.counters["rows_per_s"] = static_cast<double>(rows) / secs;
    state.counters["cells_per_s"] = static_cast<double>(rows * columns) / secs;
    state.counters["rows_per_fetch"] = static_cast<double>(odbc_batch_size(*batch));
  }
}

void BM_OdbcReadNarrow(benchmark::State& state) { read(state, "SELECT id, CAST(name AS VARCHAR(20)) FROM kx_bench_odbc", 2); }
void BM_OdbcReadWithText(benchmark::State& state) {
  read(state, "SELECT id, CAST(name AS VARCHAR(20)), note FROM kx_bench_odbc", 3);
}

BENCHMARK(BM_OdbcReadNarrow)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OdbcReadWithText)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kx
