// The analytics nodes on large inputs, run through the dispatcher: aggregate of
// 1,000,000 rows into 10,000 groups (sum, avg, count_distinct); window functions
// (lag, moving_avg, rank) over 1,000,000 rows in 1,000 partitions ordered by a
// date; pivot of the same rows into 12 month columns; materialize of 1,000,000
// rows; data quality on 100,000 rows with 10 rules against a 100,000-row dataset.
// Each reports rows/s, the process's peak resident memory and its resident
// memory before the node ran; run one benchmark per process for a clean peak.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/exec/lane_datasets.hpp"
#include "engine/exec/row_channel.hpp"
#include "nodes/node_dispatch.hpp"
#include "engine/rows/keyed_rows.hpp"

namespace {

using namespace kx;

// Linux gives ru_maxrss in KiB, so dividing by 1024 yields MiB. The value is a high-water mark for
// the whole process: it never falls, and a benchmark run later in the same process reports at
// least the peak of the earlier ones.
double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The second field of statm is the resident size in pages, so it is scaled by the page size:
// 25,600 pages of 4,096 bytes are 100 MiB. Both numbers start at 0, so an unreadable file reports
// 0.
double current_rss_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The node finds its configuration both in ctx.config and under "config" in the spec. The copy
// into ctx.config has to come before the move into the spec, or it would take a moved-from value.
NodeContext context(const char* type, Json props, Json config) {
  NodeContext ctx;
  ctx.node.run_id = std::string("bench-") + type;
  ctx.node.lane_id = "lane";
  ctx.node.node_id = type;
  ctx.node.label = type;
  ctx.config = config;
  ctx.spec = Json{{"props", std::move(props)}, {"config", std::move(config)}};
  return ctx;
}

// Runs the node with `rows` fed to its input the way a file source feeds it, in
// 256-row batches through a channel of the usual capacity, from another thread;
// the output discards.
void run_node(benchmark::State& state, const char* type, Json props, Json config, std::vector<Row> (*make_rows)(),
              std::shared_ptr<DatasetRegistry> datasets = nullptr) {
  // The last batch may be shorter: 1,000,000 rows make 3,906 full batches and one of 64 rows.
  constexpr std::size_t kBatch = 256;
  for (auto _ : state) {
    // Building the input and the channel stays outside the measured time, since making a million
    // rows would otherwise be counted as work of the node.
    state.PauseTiming();
    std::vector<Row> rows = make_rows();
    const std::size_t n = rows.size();
    auto [tx, rx] = row_channel(kRowChannelCapacity);
    // props and config are copied here because context() consumes its arguments and the next
    // iteration needs them again.
    NodeContext ctx = context(type, props, config);
    ctx.datasets = datasets;
    NodeCall call{std::move(ctx), type, {}, {}, std::nullopt, std::nullopt};
    call.inputs.emplace("input", std::move(rx));
    call.outputs.emplace("output", discard_output());
    // Taken after the input rows exist, so this baseline already holds them. The difference to the
    // peak is therefore closer to what the node itself needs.
    const double before = current_rss_mb();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    // The closure owns the sender, so it is destroyed when the feeder ends and not at the end of
    // the iteration. The rows are only referenced: they are declared before the thread, and the
    // jthread joins on destruction, so they outlive it on every path.
    std::jthread feeder([&rows, sender = std::move(tx)]() mutable {
      for (std::size_t i = 0; i < rows.size(); i += kBatch) {
        const auto from = rows.begin() + static_cast<std::ptrdiff_t>(i);
        const auto to = rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), i + kBatch));
        // Rows are moved out of the source vector, not copied; its size stays the same, which
        // keeps the loop bound valid. A status other than Sent ends the feeding early, so a node
        // that stops reading doesn't leave this thread sending.
        if (send_rows(sender, std::vector<Row>(std::make_move_iterator(from), std::make_move_iterator(to))) !=
            SendStatus::Sent)
          return;
      }
    });
    // The node runs on this thread while the feeder fills its input. The clock stops only after
    // both are done, so rows_per_s covers the feeding as well.
    NodeOutcome outcome = node_dispatch(std::move(call));
    feeder.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Checked after the join, so the feeder has finished when a failed node ends the benchmark.
    if (!outcome) {
      state.SkipWithError(outcome.error().c_str());
      return;
    }
    state.counters["rows_per_s"] = static_cast<double>(n) / seconds;
    state.counters["rss_before_mb"] = before;
    state.counters["peak_rss_mb"] = peak_rss_mb();
  }
}

// Each customer gets exactly 100 rows, spread 10,000 rows apart, so every group stays open until
// near the end of the input. Row 12,345 is customer C02345 with amount 381 and product P24.
// Because 37 shares no factor with 10,000, each customer meets all 37 products, and a distinct
// count per group is 37.
std::vector<Row> sales_rows() {
  std::vector<Row> rows;
  rows.reserve(1'000'000);
  for (std::int64_t i = 0; i < 1'000'000; ++i) {
    Row r = row_new();
    row_set(r, "customer", Value(fmt::format("C{:05}", i % 10'000)));
    row_set(r, "amount", Value(static_cast<std::int64_t>(i % 997)));
    row_set(r, "product", Value(fmt::format("P{}", i % 37)));
    rows.push_back(std::move(r));
  }
  return rows;
}

// The issue's measure: count, sum, min, max and avg per group.
void BM_AggregateFiveFunctions1MInto10kGroups(benchmark::State& state) {
  const Json config = Json::parse(R"({"functions":[
      {"fn":"count","field":"","alias":"rows"},
      {"fn":"sum","field":"amount","alias":"total"},
      {"fn":"min","field":"amount","alias":"smallest"},
      {"fn":"max","field":"amount","alias":"largest"},
      {"fn":"avg","field":"amount","alias":"mean"}]})");
  run_node(state, "aggregate", Json{{"group_by", "customer"}}, config, sales_rows);
}

// Unlike the five-function run over the same rows, count_distinct has to tell the product values
// of each group apart, which a running number can't do.
void BM_Aggregate1MInto10kGroups(benchmark::State& state) {
  const Json config = Json::parse(R"({"functions":[
      {"fn":"sum","field":"amount","alias":"total"},
      {"fn":"avg","field":"amount","alias":"mean"},
      {"fn":"count_distinct","field":"product","alias":"products"}]})");
  run_node(state, "aggregate", Json{{"group_by", "customer"}}, config, sales_rows);
}

// 1,000 accounts get 1,000 rows each, and neighbouring rows belong to different accounts, so a
// partition is complete only in the last 1,000 rows.
std::vector<Row> dated_rows() {
  std::vector<Row> rows;
  rows.reserve(1'000'000);
  for (std::int64_t i = 0; i < 1'000'000; ++i) {
    Row r = row_new();
    row_set(r, "account", Value(fmt::format("A{:04}", i % 1'000)));
    // Dates arrive out of order inside each partition.
    const std::int64_t day = (i * 7919) % 1'000;
    // Months have 28 days here, so a year is 336 days and each value from 0 to 999 gives its own
    // valid date. Day 700 becomes 2002-02-01: 700 / 336 is 2, 700 / 28 is 25 and 25 % 12 is 1, 700
    // % 28 is 0. The fixed width makes text order equal to date order.
    row_set(r, "day", Value(Date{fmt::format("{:04}-{:02}-{:02}", 2000 + day / 336, 1 + day / 28 % 12, 1 + day % 28)}));
    // Quarters are exact in binary floating point, so sums of these amounts carry no rounding
    // error.
    row_set(r, "amount", Value(static_cast<double>(i % 1'013) / 4.0));
    rows.push_back(std::move(r));
  }
  return rows;
}

void BM_Window1MIn1kPartitions(benchmark::State& state) {
  const Json config = Json::parse(R"({"windows":[
      {"fn":"lag","field":"amount","output_field":"previous"},
      {"fn":"moving_avg","field":"amount","output_field":"avg3","n":3},
      {"fn":"rank","field":"day","output_field":"rank"}]})");
  run_node(state, "window", Json{{"partitionBy", "account"}, {"orderBy", "day"}}, config, dated_rows);
}

void BM_Pivot1MInto12Months(benchmark::State& state) {
  const Json props{{"identityField", "account"}, {"pivotField", "month"}, {"valueField", "amount"}, {"aggFn", "sum"},
                   {"pivotType", "dynamic"}};
  // The lambda captures nothing, which lets it convert to the plain function pointer run_node
  // takes. It runs while timing is paused, so adding the month costs the result nothing.
  run_node(state, "pivot", props, Json::object(), [] {
    std::vector<Row> rows = dated_rows();
    // Characters 5 and 6 of the date text are the month: "2002-02-01" gives "02". This needs every
    // row to hold a Date in "day", as dated_rows writes it.
    for (Row& row : rows) row_set(row, "month", Value(std::get<Date>(*row_get(row, "day")).text.substr(5, 2)));
    return rows;
  });
}

// Materialize holding 1,000,000 rows keyed by a unique id, passing them on as they come.
void BM_Materialize1M(benchmark::State& state) {
  // The name declared here has to match matName in the props below.
  auto datasets = dataset_registry_new({"held"});
  run_node(state, "materialize", Json{{"matName", "held"}, {"keyField", "id"}}, Json::object(),
           [] {
             std::vector<Row> rows = sales_rows();
             // No column of sales_rows is unique (a customer repeats 100 times), so the row index
             // is added as the key; otherwise far fewer than 1,000,000 keys would be held.
             for (std::size_t i = 0; i < rows.size(); ++i) row_set(rows[i], "id", Value(static_cast<std::int64_t>(i)));
             return rows;
           },
           datasets);
}

// The columns fail the quality rules at fixed rates. For 100,000 rows, 2,000 emails are "broken",
// 3,226 names are null and 11,112 countries are "XX". Ages run from 0 to 119, so 82 of every 120
// lie within 18 to 99. Codes have 7 characters, which just fits the length rule.
std::vector<Row> customers(std::int64_t n) {
  std::vector<Row> rows;
  rows.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    Row r = row_new();
    row_set(r, "id", Value(i));
    row_set(r, "code", Value(fmt::format("K{:06}", i)));
    row_set(r, "email", Value(i % 50 == 0 ? std::string("broken") : fmt::format("user{}@example.org", i)));
    row_set(r, "age", Value(static_cast<std::int64_t>(i % 120)));
    row_set(r, "country", Value(std::string(i % 9 == 0 ? "XX" : "IT")));
    row_set(r, "name", i % 31 == 0 ? Value(Null{}) : Value(fmt::format("Name {}", i)));
    // References go past the codes on purpose: with 100,000 rows the codes end at K099999, but
    // references reach K109999. Row 35,000 points to K105000, which doesn't exist; row 40,000
    // wraps to K010000, which does. In all 6,667 references find nothing.
    row_set(r, "ref", Value(fmt::format("K{:06}", (i * 3) % 110'000)));
    row_set(r, "joined", Value(std::string("2024-03-01")));
    rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<Row> dq_rows() { return customers(100'000); }

void BM_DataQuality100kWith10Rules(benchmark::State& state) {
  // The raw string keeps both backslashes in the pattern, and JSON parsing then turns each pair
  // into one. With single backslashes the text would not be valid JSON.
  const Json config = Json::parse(R"({"rules":[
      {"id":"r1","field":"name","dimension":"completeness","check_type":"not_null","repair":"set_default","repair_default":"unknown"},
      {"id":"r2","field":"email","dimension":"conformity","check_type":"pattern","pattern":"^[\\w.+-]+@[\\w-]+\\.[\\w.]+$"},
      {"id":"r3","field":"age","dimension":"accuracy","check_type":"range","min":"18","max":"99"},
      {"id":"r4","field":"ref","dimension":"consistency","check_type":"referential","mat_name":"codes","ref_field":"code"},
      {"id":"r5","field":"country","dimension":"conformity","check_type":"in_list","list":"IT, FR, DE"},
      {"id":"r6","field":"email","dimension":"conformity","check_type":"is_email"},
      {"id":"r7","field":"code","dimension":"conformity","check_type":"max_length","max":"7"},
      {"id":"r8","field":"joined","dimension":"accuracy","check_type":"is_date"},
      {"id":"r9","field":"name","dimension":"completeness","check_type":"not_empty"},
      {"id":"r10","field":"age","dimension":"accuracy","check_type":"custom","severity":"warning",
       "expression":{"kind":"BinaryOp","op":"GTE","left":{"kind":"DirectFieldRef","field":"age"},"right":{"kind":"Literal","value":0}}}
    ]})");
  auto datasets = dataset_registry_new({"codes"});
  // Rule r4 looks up this dataset by the name "codes" and its field "code", so it is published
  // before the node runs. It is keyed by that same field and built outside the measured loop.
  dataset_publish(*datasets, "codes", std::make_shared<const KeyedRows>(index_rows_by_key("codes", customers(100'000), "code")));
  run_node(state, "data_quality", Json::object(), config, dq_rows, datasets);
}

// Wall-clock time is used because the feeder works on another thread, whose CPU time the main
// thread's clock would miss. One iteration is enough for inputs of this size, and keeps the peak
// memory that of a single run.
BENCHMARK(BM_AggregateFiveFunctions1MInto10kGroups)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Aggregate1MInto10kGroups)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Window1MIn1kPartitions)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pivot1MInto12Months)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Materialize1M)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DataQuality100kWith10Rules)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
