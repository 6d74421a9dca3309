// The database source against the test PostgreSQL (scripts/services/db start; export its
// variables): source_db reading KX_BENCH_DB_ROWS (default 1,000,000) ten-column rows
// into a draining thread, against psql's COPY TO of the same table in the same run;
// then the source feeding a filter that keeps 1% of the rows (qty < 10), with the
// filter pushed into the query and with pushdown off. Counters: rows/s, the time
// relative to COPY, and the rows that left the database.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "db_bench_env.hpp"
#include "engine/exec/resource_pools.hpp"
#include "nodes/db/source_db.hpp"
#include "nodes/transform/filter.hpp"
#include "quiet_stderr.hpp"

namespace kx {
namespace {

using bench::env;
using bench::psql;
using bench::row_count;


// The table read by every benchmark, made once per process.
bool make_table() {
  // The static result is computed on the first call and kept, also when it is false: a failed
  // creation is not tried again in this process.
  static const bool made = [] {
    // Removes the table of an earlier run, which would make the CREATE fail and might have another
    // row count.
    std::system(psql("DROP TABLE IF EXISTS kx_bench_read").c_str());
    // qty takes each value from 0 to 999 once per 1,000 rows, so qty < 10 keeps exactly 1%. Row
    // 12,345 has qty 345, price 12345.45 and code C012345.
    return std::system(psql(fmt::format(
                                "CREATE TABLE kx_bench_read AS SELECT g::int8 AS id, 'customer ' || g AS name, "
                                "(g % 1000)::int4 AS qty, ((g % 100000) + (g % 100) / 100.0)::numeric(12,2) AS price, "
                                "timestamp '2024-03-01' + g * interval '1 second' AS ts, g % 2 = 0 AS flag, "
                                "g / 7.0::float8 AS ratio, 'C' || lpad((g % 999999)::text, 6, '0') AS code, "
                                "'a short note'::text AS note, date '2024-04-01' + (g % 30)::int AS day "
                                "FROM generate_series(1, {}) g; ANALYZE kx_bench_read",
                                row_count()))
                           .c_str()) == 0;
  }();
  return made;
}

// Set by BM_PsqlCopyTo and read by BM_SourceDbRead. It stays 0 when the copy benchmark has not
// run, for example because a name filter left it out.
double g_copy_seconds = 0;

void BM_PsqlCopyTo(benchmark::State& state) {
  if (env("KX_TEST_PG_PORT").empty()) return state.SkipWithError("KX_TEST_PG_* not set (scripts/services/db start)");
  if (!make_table()) return state.SkipWithError("could not create the table");
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    int rc = std::system((psql("\\\\copy kx_bench_read TO '/dev/null'")).c_str());
    g_copy_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0) state.SkipWithError("psql \\copy failed");
    // The benchmark is registered with manual time, so the measured seconds have to be handed over
    // in each iteration.
    state.SetIterationTime(g_copy_seconds);
    state.counters["rows_per_s"] = static_cast<double>(row_count()) / g_copy_seconds;
  }
}

// The config goes into the context and into the spec; it is copied into the spec first and moved
// afterwards. Each context gets its own pool registry, so two reads share no pool.
NodeContext source_context(Json props, Json config) {
  NodeContext ctx;
  ctx.node = {"bench-run", "lane", "src", "Source"};
  Json spec = {{"props", std::move(props)},
               {"config", config},
               {"resourceId", "pg"},
               {"resource",
                {{"dialect", "postgresql"},
                 {"host", env("KX_TEST_PG_HOST")},
                 {"port", env("KX_TEST_PG_PORT")},
                 {"user", env("KX_TEST_PG_USER")},
                 {"password", env("KX_TEST_PG_PASSWORD")},
                 {"database", env("KX_TEST_PG_DATABASE")}}}};
  ctx.config = std::move(config);
  ctx.spec = std::move(spec);
  ctx.pools = std::make_shared<ResourcePoolRegistry>(ConnectionTable{});
  return ctx;
}

// The same clause is repeated in the filter node's own config in read_once. Both have to change
// together, or the pushed and the unpushed run would keep different rows.
const char* const kOnePercent = R"({"mode":"visual","clauses":[{"field":"qty","operator":"<","value":"10"}]})";

struct ReadResult {
  std::uint64_t read = 0;  // rows out of the source
  std::uint64_t kept = 0;  // rows out of the filter (or the source without one)
  double seconds = 0;
};

// The source alone into a draining thread, or the source into a 1% filter.
std::expected<ReadResult, std::string> read_once(bool with_filter, bool pushed) {
  Json config = Json::object();
  if (with_filter) {
    config["pushdown"] = {{"filter", "one percent"}, {"conditions", Json::array({Json::parse(kOnePercent)})}};
  }
  // The conditions are in the config in both filter runs; only this property differs between them.
  NodeContext src = source_context(Json{{"table", "kx_bench_read"}, {"pushdown", pushed ? "auto" : "off"}}, config);
  QuietStderr quiet;
  auto [tx, rx] = row_channel();
  ReadResult result;
  auto t0 = std::chrono::steady_clock::now();
  // Starts as a success so that a run without a filter passes the check at the end. The filter
  // thread overwrites it, and it is read only after that thread is joined.
  std::expected<NodeStats, std::string> filter_outcome = NodeStats{};
  std::thread downstream;
  // Holds the last receiver of the chain: the filter's output, or the source's own output when
  // there is no filter. The drainer can then stay the same for both.
  std::optional<RowReceiver> kept_rx;
  if (with_filter) {
    auto [ktx, krx] = row_channel();
    kept_rx.emplace(std::move(krx));
    NodeContext flt;
    flt.node = {"bench-run", "lane", "flt", "Filter"};
    flt.config = Json{{"conditions", Json::array({Json::parse(R"({"id":"keep","mode":"visual","clauses":[{"field":"qty","operator":"<","value":"10"}]})")})}};
    flt.spec = Json{{"props", Json::object()}, {"config", flt.config}};
    // The port name has to equal the id of the condition, "keep", for the rows that pass to reach
    // this channel.
    OutputPorts ports;
    ports.emplace("keep", std::move(ktx));
    downstream = std::thread([&, f = std::move(flt), in = std::move(rx), p = std::move(ports)]() mutable {
      filter_outcome = run_filter(f, std::move(in), std::move(p));
    });
  } else {
    kept_rx.emplace(std::move(rx));
  }
  // Started before the source, which runs on this thread: with nobody receiving, a full channel
  // would block the source for good.
  std::thread drainer([&] {
    while (kept_rx->recv()) ++result.kept;
  });
  auto outcome = run_source_db(src, std::nullopt, std::move(tx));
  // Both threads are joined before any error is returned, since destroying a joinable std::thread
  // ends the program. The joins also make result.kept and filter_outcome ready to read, and put
  // the draining of the last rows within the measured time.
  if (downstream.joinable()) downstream.join();
  drainer.join();
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!outcome) return std::unexpected(outcome.error());
  if (!filter_outcome) return std::unexpected(filter_outcome.error());
  result.read = outcome->rows_out;
  return result;
}

void BM_SourceDbRead(benchmark::State& state) {
  if (env("KX_TEST_PG_PORT").empty()) return state.SkipWithError("KX_TEST_PG_* not set (scripts/services/db start)");
  if (!make_table()) return state.SkipWithError("could not create the table");
  for (auto _ : state) {
    auto r = read_once(false, false);
    if (!r) return state.SkipWithError(r.error().c_str());
    // A short read would look like a faster one, so the count must be exact.
    if (r->read != row_count()) return state.SkipWithError("not every row was read");
    state.SetIterationTime(r->seconds);
    state.counters["rows_per_s"] = static_cast<double>(r->read) / r->seconds;
    // Left out when there is no COPY time to compare with. A value of 2 means the source took
    // twice as long as psql.
    if (g_copy_seconds > 0) state.counters["x_copy_time"] = r->seconds / g_copy_seconds;
  }
}

void BM_SourceDbFilter1Percent(benchmark::State& state) {
  if (env("KX_TEST_PG_PORT").empty()) return state.SkipWithError("KX_TEST_PG_* not set (scripts/services/db start)");
  if (!make_table()) return state.SkipWithError("could not create the table");
  // The argument 1 allows the pushdown and 0 turns it off.
  const bool pushed = state.range(0) == 1;
  state.SetLabel(pushed ? "pushed" : "not pushed");
  for (auto _ : state) {
    auto r = read_once(true, pushed);
    if (!r) return state.SkipWithError(r.error().c_str());
    // Both variants must keep the same rows: 10,000 of 1,000,000. The division is exact only when
    // the row count is a multiple of 1,000, which a custom KX_BENCH_DB_ROWS has to respect.
    if (r->kept != row_count() / 100) return state.SkipWithError("the filter kept another number of rows");
    state.SetIterationTime(r->seconds);
    // This counter tells the variants apart: it shows how many rows left the database before the
    // filter node saw them.
    state.counters["rows_read"] = static_cast<double>(r->read);
    state.counters["rows_kept"] = static_cast<double>(r->kept);
  }
}

// Benchmarks run in the order of registration, so COPY comes first and its time is there for the
// source benchmark. Manual time keeps the creation of the table out of the results.
BENCHMARK(BM_PsqlCopyTo)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SourceDbRead)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SourceDbFilter1Percent)->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kx
