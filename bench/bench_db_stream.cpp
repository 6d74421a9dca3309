// The streamed query of the studio against the test PostgreSQL (scripts/services/db start;
// export its variables): db_query_stream's body sending every row of a five-column
// table as a window event through the studio's event hub to a reader thread that drains
// it as the page's event stream does, for 100,000 and 1,000,000 rows, against psql's
// COPY of the same query to /dev/null in the same run. Counters: rows/s, the time
// relative to COPY, and the process's peak resident memory during the stream (it
// should not grow with the row count: rows are never gathered).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "commands/db_stream.hpp"
#include "db_bench_env.hpp"
#include "studio/event_hub.hpp"

namespace kx {
namespace {

using bench::env;
using bench::psql;

constexpr std::int64_t kMostRows = 1'000'000;

bool make_table() {
  static const bool made = [] {
    std::system(psql("DROP TABLE IF EXISTS kx_bench_stream").c_str());
    return std::system(psql(fmt::format("CREATE TABLE kx_bench_stream AS SELECT g::int8 AS id, 'customer ' || g AS "
                                        "name, (g % 1000)::int4 AS qty, ((g % 100000) / 100.0)::numeric(12,2) AS "
                                        "price, timestamp '2024-03-01' + g * interval '1 second' AS ts "
                                        "FROM generate_series(1, {}) g",
                                        kMostRows))
                           .c_str()) == 0;
  }();
  return made;
}

std::string query_of(std::int64_t rows) {
  return fmt::format("SELECT * FROM kx_bench_stream WHERE id <= {} ORDER BY id", rows);
}

// Peak resident memory since the last reset, in MiB (Linux: VmHWM, reset by clear_refs 5).
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peak_memory_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

std::map<std::int64_t, double> g_copy_seconds;

void BM_PsqlCopyTo(benchmark::State& state) {
  if (env("KX_TEST_PG_PORT").empty()) return state.SkipWithError("KX_TEST_PG_* not set (scripts/services/db start)");
  if (!make_table()) return state.SkipWithError("could not create the table");
  const std::int64_t rows = state.range(0);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    int rc = std::system(psql(fmt::format("\\\\copy ({}) TO '/dev/null'", query_of(rows))).c_str());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    g_copy_seconds[rows] = s;
    if (rc != 0) state.SkipWithError("psql \\copy failed");
    state.SetIterationTime(s);
    state.counters["rows_per_s"] = static_cast<double>(rows) / s;
  }
}

void BM_DbQueryStream(benchmark::State& state) {
  if (env("KX_TEST_PG_PORT").empty()) return state.SkipWithError("KX_TEST_PG_* not set (scripts/services/db start)");
  if (!make_table()) return state.SkipWithError("could not create the table");
  const std::int64_t rows = state.range(0);
  DbStreamRequest request;
  request.connection.dialect = "postgresql";
  request.connection.host = env("KX_TEST_PG_HOST");
  request.connection.port = static_cast<std::uint16_t>(std::stoi(env("KX_TEST_PG_PORT")));
  request.connection.user = env("KX_TEST_PG_USER");
  request.connection.password = env("KX_TEST_PG_PASSWORD");
  request.connection.database = env("KX_TEST_PG_DATABASE");
  request.query = query_of(rows);
  request.stream_id = "bench";
  for (auto _ : state) {
    EventHub hub;
    auto page = hub.open_stream();
    std::atomic<std::uint64_t> received{0};
    std::atomic<bool> closed{false};
    std::thread reader([&] {
      while (!page->closed()) {
        auto event = page->next(std::chrono::milliseconds(200));
        if (!event) continue;
        received.fetch_add(1, std::memory_order_relaxed);
        if (event->find("\"db_stream_done_bench\"") != std::string::npos) {
          closed = true;
          break;
        }
      }
    });
    reset_peak_memory();
    auto t0 = std::chrono::steady_clock::now();
    StreamDone done = db_stream_rows([&](std::string_view name, const Json& payload) { return hub.emit(name, payload); },
                                     request);
    reader.join();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    hub.close_all();
    if (done.error || done.rows_read != static_cast<std::uint64_t>(rows) ||
        received != static_cast<std::uint64_t>(rows) + 1 || !closed)
      state.SkipWithError(done.error.value_or("the page did not receive every row and one closing event").c_str());
    state.SetIterationTime(s);
    state.counters["rows_per_s"] = static_cast<double>(rows) / s;
    state.counters["peak_rss_mib"] = peak_memory_mib();
    if (g_copy_seconds.contains(rows)) state.counters["x_copy_time"] = s / g_copy_seconds[rows];
  }
}

BENCHMARK(BM_PsqlCopyTo)->Arg(100'000)->Arg(kMostRows)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DbQueryStream)->Arg(100'000)->Arg(kMostRows)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kx
