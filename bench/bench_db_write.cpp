// Row writers against the test databases (scripts/services/db start; export its
// variables): pg_write_rows of KX_BENCH_DB_ROWS (default 1,000,000) ten-column rows
// against psql's \copy of the same rows as CSV in the same run, then the MySQL and
// SQLite writers. Counters: rows/s, and for PostgreSQL the time relative to COPY.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "connect/pools/db_pools.hpp"
#include "connect/writes/row_writers.hpp"
#include "db_bench_env.hpp"

namespace kx {
namespace {

using bench::env;
using bench::psql;
using bench::row_count;

// Times bulk loads of one generated row set through the PostgreSQL, MySQL and SQLite writers, with
// a psql CSV load as the yardstick. The set is built on first use and then shared, so the
// benchmarks load equal data. The psql run leaves its time in g_copy_seconds, which run_writer
// reads for PostgreSQL, so it has to run first for the ratio to appear. Dropping and creating
// tables and preparing the requests stay outside the measured time.
const std::vector<Json>& rows() {
  static const std::vector<Json> all = [] {
    std::vector<Json> out;
    out.reserve(row_count());
    for (std::size_t i = 0; i < row_count(); ++i) {
      Json r = Json::object();
      r["id"] = i;
      r["name"] = fmt::format("customer {}", i);
      r["qty"] = static_cast<int>(i % 1000);
      // The price is a one-key object holding decimal text, so no digits pass through a double;
      // the CSV code reads the text back by the same key. Row 12345 gets "12345.45", which fits
      // NUMERIC(12,2).
      r["price"] = Json{{"$kx_decimal", fmt::format("{}.{:02}", i % 100000, i % 100)}};
      // Days stop at 28, so the date is valid for any i: row 3725 gives "2024-03-02 10:05:02".
      r["ts"] = fmt::format("2024-03-{:02} 10:{:02}:{:02}", 1 + i % 28, i % 60, (i / 60) % 60);
      r["flag"] = i % 2 == 0;
      r["ratio"] = static_cast<double>(i) / 7.0;
      r["code"] = fmt::format("C{:06}", i % 999999);
      r["note"] = "a short note";
      r["day"] = fmt::format("2024-04-{:02}", 1 + i % 30);
      out.push_back(std::move(r));
    }
    return out;
  }();
  return all;
}

// Dialects other than postgresql and mysql fall through to the SQLite types. The column order must
// stay that of the CSV lines, because the \copy command names no columns.
std::string ddl(const std::string& table, const std::string& dialect) {
  std::string text = dialect == "mysql" ? "VARCHAR(64)" : "TEXT";
  std::string ts = dialect == "postgresql" ? "TIMESTAMP" : dialect == "mysql" ? "DATETIME" : "TEXT";
  std::string flag = dialect == "postgresql" ? "BOOLEAN" : "INT";
  std::string ratio = dialect == "postgresql" ? "DOUBLE PRECISION" : dialect == "mysql" ? "DOUBLE" : "REAL";
  return fmt::format(
      "CREATE TABLE {} (id BIGINT PRIMARY KEY, name {}, qty INT, price NUMERIC(12,2), ts {}, flag {}, ratio {}, "
      "code {}, note {}, day DATE)",
      table, text, ts, flag, ratio, text, text);
}

// Only the dialect is set on the connection here; the URL goes to the pool instead. With "stop" on
// constraint errors, a duplicate id is not meant to be skipped quietly.
DbWriteRequest request(const std::string& dialect, const std::string& table) {
  DbWriteRequest r;
  r.connection.dialect = dialect;
  r.table = table;
  r.mode = "insert";
  r.batch_size = 1000;
  r.on_constraint_error = "stop";
  r.rows = rows();
  return r;
}

std::string pg_url() {
  return fmt::format("postgresql://{}:{}@{}:{}/{}?sslmode=disable", env("KX_TEST_PG_USER"), env("KX_TEST_PG_PASSWORD"),
                     env("KX_TEST_PG_HOST"), env("KX_TEST_PG_PORT"), env("KX_TEST_PG_DATABASE"));
}


// Stays 0 when the psql benchmark is filtered out, and run_writer then omits x_copy_time.
double g_copy_seconds = 0;

// Needs UseManualTime on the benchmark, which makes the library report the seconds passed here.
// 1,000,000 rows in 2 s give 500,000 rows_per_s.
void set_rates(benchmark::State& state, double seconds) {
  state.SetIterationTime(seconds);
  state.counters["rows_per_s"] = static_cast<double>(row_count()) / seconds;
}

void BM_PsqlCopyCsv(benchmark::State& state) {
  if (env("KX_TEST_PG_PORT").empty()) return state.SkipWithError("KX_TEST_PG_* not set (scripts/services/db start)");
  auto csv = std::filesystem::temp_directory_path() / fmt::format("kx_bench_{}.csv", ::getpid());
  {
    // The inner block closes and so flushes the file before psql opens it. Fields are written
    // unquoted, which works because no generated value contains a comma, quote or newline.
    std::ofstream out(csv);
    for (const Json& r : rows())
      out << r["id"].get<std::uint64_t>() << ',' << r["name"].get<std::string>() << ',' << r["qty"].get<int>() << ','
          << r["price"]["$kx_decimal"].get<std::string>() << ',' << r["ts"].get<std::string>() << ','
          << (r["flag"].get<bool>() ? "t" : "f") << ',' << fmt::format("{}", r["ratio"].get<double>()) << ','
          << r["code"].get<std::string>() << ',' << r["note"].get<std::string>() << ',' << r["day"].get<std::string>()
          << '\n';
  }
  for (auto _ : state) {
    std::system(psql("DROP TABLE IF EXISTS kx_bench_copy").c_str());
    std::system(psql(ddl("kx_bench_copy", "postgresql")).c_str());
    auto t0 = std::chrono::steady_clock::now();
    // The time includes starting a shell and the psql client, not just the load. The text carries
    // two backslashes because the shell can consume one as an escape.
    int rc = std::system(psql(fmt::format("\\\\copy kx_bench_copy FROM '{}' CSV", csv.string())).c_str());
    g_copy_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0) state.SkipWithError("psql \\copy failed");
    set_rates(state, g_copy_seconds);
  }
  std::filesystem::remove(csv);
}

template <class Pool, class Write>
void run_writer(benchmark::State& state, const std::string& dialect, const std::string& url, Write write) {
  PoolRequest req{dialect, url, 30, 5};
  auto handle = open_resource_pool(req);
  if (!handle) return state.SkipWithError(handle.error().c_str());
  // The Pool argument must be the pool type opened for this dialect; std::get throws on a
  // mismatch.
  auto pool = std::get<std::shared_ptr<Pool>>(handle->pool);
  const std::string table = "kx_bench_write";
  auto req_rows = request(dialect, table);
  for (auto _ : state) {
    {
      // The table is rebuilt for each iteration since a second insert of the same ids would
      // violate the primary key. The block ends the lease before the clock starts.
      auto lease = pool->acquire();
      (void)(*lease)->exec("DROP TABLE IF EXISTS " + table);
      (void)(*lease)->exec(ddl(table, dialect));
    }
    auto t0 = std::chrono::steady_clock::now();
    // A default stop_token has no stop source, so this write can't be cancelled.
    auto result = write(WriteClock::now(), pool, req_rows, std::stop_token{});
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!result) return state.SkipWithError(result.error().c_str());
    // Without this check a short write would be reported as a fast one.
    if (result->rows_written != row_count()) return state.SkipWithError("not every row was written");
    set_rates(state, secs);
    // A value of 1.5 means the writer took one and a half times as long as psql.
    if (dialect == "postgresql" && g_copy_seconds > 0) state.counters["x_copy_time"] = secs / g_copy_seconds;
  }
}

void BM_PgWriteRows(benchmark::State& state) {
  if (env("KX_TEST_PG_PORT").empty()) return state.SkipWithError("KX_TEST_PG_* not set (scripts/services/db start)");
  run_writer<PgPool>(state, "postgresql", pg_url(), pg_write_rows);
}

void BM_MysqlWriteRows(benchmark::State& state) {
  if (env("KX_TEST_MY_PORT").empty()) return state.SkipWithError("KX_TEST_MY_* not set (scripts/services/db start)");
  run_writer<MysqlPool>(state, "mysql",
                        fmt::format("mysql://{}:{}@{}:{}/{}?ssl-mode=PREFERRED", env("KX_TEST_MY_USER"),
                                    env("KX_TEST_MY_PASSWORD"), env("KX_TEST_MY_HOST"), env("KX_TEST_MY_PORT"),
                                    env("KX_TEST_MY_DATABASE")),
                        mysql_write_rows);
}

// Needs no server: the database file lives in a directory named after the process id, which keeps
// concurrent runs apart.
void BM_SqliteWriteRows(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / fmt::format("kx_bench_{}", ::getpid());
  std::filesystem::create_directories(dir);
  run_writer<SqlitePool>(state, "sqlite", "sqlite:" + (dir / "bench.db").string() + "?mode=rwc", sqlite_write_rows);
  // Runs after run_writer has returned, when its own pool and handle objects are gone.
  std::filesystem::remove_all(dir);
}

// Registered ahead of the writers so that g_copy_seconds is filled before BM_PgWriteRows reads it.
BENCHMARK(BM_PsqlCopyCsv)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgWriteRows)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MysqlWriteRows)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteWriteRows)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kx
