// A whole lane on a generated 1,000,000-row, 10-column CSV file: file source →
// filter (two branches and reject) → transform on one branch → three file sinks
// (CSV, JSON Lines, CSV). Reports rows per second through the lane and the
// process's peak resident memory and heap allocations per source row.
// The CSV sink alone: 1,000,000 order rows (texts, integers, decimals) already in
// memory written by the file sink body on the calling thread; reports rows per
// second of the sink's CPU time and the sink thread's allocations per row. The
// rows are made on another thread, so the sink frees them across threads.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "allocation_counter.hpp"
#include "engine/exec/lane_executor.hpp"
#include "engine/exec/row_channel.hpp"
#include "nodes/file/sink_file.hpp"
#include "nodes/node_dispatch.hpp"

namespace kx {
namespace {

// Measures file processing in two ways: a whole lane from CSV source to three sinks, and the CSV
// sink body alone. Both use a temporary workspace that lasts until the program exits. The lane is
// timed by wall clock, as execute_lane runs it, with allocations taken from g_allocations. The
// sink gets its rows from memory through a channel that is filled and closed beforehand, and is
// judged by the CPU time and allocations of the calling thread. Both report their own times, so
// they need UseManualTime.
constexpr std::int64_t kRows = 1'000'000;

// Owns a fresh directory and the generated CSV in it; the destructor removes both, along with any
// output written there.
struct Workspace {
  std::filesystem::path dir;
  std::string input;
  Workspace() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
    // string.
    std::string pattern = (std::filesystem::temp_directory_path() / "kx-bench-files-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    input = (dir / "orders.csv").string();
    std::ofstream out(input, std::ios::binary);
    out << "id,country,amount,customer,email,city,product,quantity,price,note\n";
    static const char* const kCountries[] = {"IT", "FR", "DE", "ES", "NL"};
    // Row 1 has country FR and amount 37. The note is quoted because it contains a comma, so the
    // reader has to handle quoted fields too.
    for (std::int64_t i = 1; i <= kRows; ++i) {
      out << i << ',' << kCountries[i % 5] << ',' << (i * 37) % 200 << ",Customer " << i % 9973 << ",user" << i
          << "@example.com,City " << i % 311 << ",Product " << i % 127 << ',' << i % 13 << ',' << (i % 1000) / 10.0
          << ",\"note " << i << ", with comma\"\n";
    }
  }
  ~Workspace() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

NodePlan node(std::string id, std::string type, Json props, Json config = Json::object()) {
  NodePlan n;
  n.node_id = id;
  n.node_type = std::move(type);
  n.label = id;
  // Must copy before the next statement moves config into spec; swapped, n.config would be left
  // with a moved-from value.
  n.config = config;
  n.spec = Json{{"props", std::move(props)}, {"config", std::move(config)}};
  return n;
}

// The edge id joins its parts, as in "flt-big-calc"; the target port is always "input".
EdgePlan edge(std::string from, std::string port, std::string to) {
  return EdgePlan{from + "-" + port + "-" + to, from, port, to, "input"};
}

LanePlan pipeline(const Workspace& ws) {
  const Json fields = Json::parse(R"([
    {"name":"id","type":"integer"},{"name":"country","type":"string"},{"name":"amount","type":"integer"},
    {"name":"customer","type":"string"},{"name":"email","type":"string"},{"name":"city","type":"string"},
    {"name":"product","type":"string"},{"name":"quantity","type":"integer"},{"name":"price","type":"string"},
    {"name":"note","type":"string"}])");
  // Amounts cycle evenly through 0 to 199, so 245,000 of the million rows exceed 150, and 200,000
  // are from IT. 45,000 satisfy both conditions and 600,000 neither.
  const Json conditions = Json::parse(R"({"conditions": [
    {"id": "big", "label": "Big", "mode": "visual",
     "clauses": [{"field": "amount", "operator": ">", "value": "150"}]},
    {"id": "italy", "label": "Italy", "mode": "visual",
     "clauses": [{"field": "country", "operator": "==", "value": "IT"}]}]})");
  // Row 5 has amount 185, so it gets doubled 370 and the tag "big-5".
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
  // The filter's ports are named after the condition ids, plus "reject", so renaming a condition
  // means changing its edge too.
  lane.edges = {edge("src", "output", "flt"), edge("flt", "big", "calc"), edge("calc", "output", "big_out"),
                edge("flt", "italy", "italy_out"), edge("flt", "reject", "reject_out")};
  return lane;
}

void BM_FilePipeline(benchmark::State& state) {
  // Static, so the input is generated before the clock and the allocation count start, and is
  // deleted at program exit.
  static Workspace ws;
  std::uint64_t rows_in = 0;
  const std::size_t allocations_before = g_allocations.load();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Building the plan, including parsing its JSON, falls inside the measured time.
    const LaneOutcome outcome =
        execute_lane("bench-file-pipeline", pipeline(ws), {}, {}, StopSignal{}, NodeDispatcher(node_dispatch));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!outcome) {
      state.SkipWithError(outcome.error().c_str());
      return;
    }
    // The source's own output count is the basis for the per-row figures, rather than kRows.
    rows_in = outcome->at("src").rows_out;
    state.SetIterationTime(seconds);
  }
  const double allocations = static_cast<double>(g_allocations.load() - allocations_before);
  // Allocations accumulate over all iterations, so the divisor is rows times iterations: 2,000,000
  // for two full runs.
  state.counters["allocs_per_row"] =
      allocations / (static_cast<double>(rows_in) * static_cast<double>(state.iterations()));
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // kIsRate divides the total by the measured time, which here is the manual one.
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(rows_in) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["source_rows"] = static_cast<double>(rows_in);
  // Linux gives ru_maxrss in KiB. It is the peak since the process started, so benchmarks run
  // earlier in the same process can raise it.
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_FilePipeline)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);

// Counts only CPU time used by the calling thread; time spent blocked, or work on other threads,
// is left out.
double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Rows shaped as the orders workload reaches its CSV sink: the file's ten columns
// (price and amount as decimals, the city upper-cased) and the computed total.
std::vector<Row> order_rows(std::int64_t count) {
  static const char* const kFirst[] = {"Anna", "Marco", "Lucia", "Jonas", "Sofia", "Pierre", "Elena"};
  static const char* const kLast[] = {"Rossi", "Muller", "Dubois", "Novak", "Garcia", "Bianchi"};
  static const char* const kCities[] = {"MILANO", "BERLIN", "PARIS", "PRAHA", "MADRID", "TORINO", "ZAGREB"};
  static const char* const kNotes[] = {
      "", "", "gift wrap", "leave at door", "fragile, handle with care", "call first", "no bag, thanks"};
  // One schema serves all rows, and each row's values must follow the order of these eleven names.
  const SchemaRef schema = schema_new(
      {"id", "date", "customer", "email", "city", "status", "qty", "price", "amount", "note", "total"});
  std::vector<Row> rows;
  rows.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 1; i <= count; ++i) {
    const std::string first = kFirst[i % 7];
    const std::string last = kLast[i % 6];
    const std::int64_t qty = 1 + i % 20;
    // Prices run from 0.99 to 249.99. Row 1 has 99 + 7919 = 8018 cents and quantity 2, so its
    // price is 80.18 and its amount 160.36.
    const std::int64_t cents = 99 + (i * 7919) % 24901;
    Row row;
    row.schema = schema;
    // The month gets a leading zero up to September, and the day stays between 10 and 18: row 1 is
    // "2024-02-11". Some notes contain commas, which makes the sink quote them.
    row.values = {Value(i),
                  Value(std::string("2024-") + (i % 12 < 9 ? "0" : "") + std::to_string(1 + i % 12) + "-1" +
                        std::to_string(i % 9)),
                  Value(first + " " + last),
                  Value(first + "." + last + std::to_string(i % 99) + "@mail.eu"),
                  Value(std::string(kCities[i % 7])),
                  Value(std::string("paid")),
                  Value(qty),
                  Value(decimal_from_parts(static_cast<unsigned __int128>(cents), 2, false)),
                  Value(decimal_from_parts(static_cast<unsigned __int128>(qty * cents), 2, false)),
                  Value(std::string(kNotes[i % 7])),
                  Value(decimal_from_parts(static_cast<unsigned __int128>(qty * cents), 2, false))};
    rows.push_back(std::move(row));
  }
  return rows;
}

void BM_CsvSink(benchmark::State& state) {
  static Workspace ws;
  const std::string output = (ws.dir / "sink.csv").string();
  double allocations = 0;
  for (auto _ : state) {
    std::vector<Row> rows;
    // Joined at once: the extra thread is there to own the allocations, not to run in parallel.
    std::thread([&rows] { rows = order_rows(kRows); }).join();
    // The same thread fills the channel and later drains it, so every row must fit before the
    // first receive; a smaller capacity could block the sends for good.
    auto [tx, rx] = row_channel(rows.size() + 1);
    for (std::size_t i = 0; i < rows.size(); i += 256) {
      const std::size_t end = std::min(rows.size(), i + 256);
      send_rows(tx,
                std::vector<Row>(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(i)),
                                 std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(end))));
    }
    // Closes the channel so that the sink finishes after the last row instead of waiting for more.
    tx = RowSender();
    // Frees the vector of moved-from rows before measuring starts.
    rows = {};
    NodeContext ctx;
    ctx.node.run_id = "bench-sink";
    ctx.node.lane_id = "lane";
    ctx.node.node_id = "sink";
    ctx.spec = Json{{"props", Json{{"path", output}, {"format", "csv"}}}};
    // Both readings are taken right around the sink call, leaving channel filling and context
    // setup out.
    const std::size_t allocations_before = t_allocations;
    const double cpu_before = thread_cpu_seconds();
    // Must run on this thread, since the CPU clock read before and after covers no other.
    const NodeOutcome outcome = run_sink_file(ctx, std::move(rx), std::nullopt);
    const double cpu = thread_cpu_seconds() - cpu_before;
    allocations += static_cast<double>(t_allocations - allocations_before);
    if (!outcome) {
      state.SkipWithError(outcome.error().c_str());
      return;
    }
    // Reports CPU seconds as the iteration time, so rows_per_second below means rows per CPU
    // second.
    state.SetIterationTime(cpu);
  }
  const double rows = static_cast<double>(kRows) * static_cast<double>(state.iterations());
  state.counters["allocs_per_row"] = allocations / rows;
  state.counters["rows_per_second"] = benchmark::Counter(rows, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CsvSink)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kx
