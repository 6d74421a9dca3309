// Rows per second of the delimited-text reader alone. The first benchmark reads a
// generated file of 1,000,000 rows and 10 columns (some fields quoted); the second
// reads the orders workload file (bench/data/make_orders.py, path in
// KX_BENCH_ORDERS, default bench/data/orders-1000000.csv; skipped when missing)
// with its field types, in blocks on worker threads and on one thread. Rows go to a
// consumer thread in batches. Each reports heap allocations per row in all threads
// and on the reading thread.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "allocation_counter.hpp"
#include "nodes/file/csv_block_reader.hpp"
#include "nodes/file/file_reading_task.hpp"
#include "engine/rows/spent_rows.hpp"

namespace {

constexpr int kRows = 1'000'000;
constexpr int kColumns = 10;

struct CsvFile {
  std::filesystem::path folder;
  std::string path;
  CsvFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kx-bench-csv-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
    path = (folder / "rows.csv").string();
    std::ofstream out(path, std::ios::binary);
    for (int c = 0; c < kColumns; ++c) out << (c ? "," : "") << "column_" << c;
    out << '\n';
    for (int r = 0; r < kRows; ++r) {
      out << r << ",name " << r << ',' << (r % 977) * 1.25 << ",\"Street " << r % 313 << ", Town\",2024-05-"
          << (r % 28 + 1) << ",true,abc,-" << r % 10007 << ",x" << r % 7 << ",last value\n";
    }
  }
  ~CsvFile() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

// Reads the file once per iteration, handing rows in batches of 256 to a thread
// that gives them back for reuse, as the sinks at a lane's end do; rows/s and
// allocations per row as counters.
void read_file(benchmark::State& state, const std::string& path, const kx::FileReadOptions& options,
               std::int64_t expected_rows, const kx::CsvBlockTuning& tuning = kx::csv_default_block_tuning()) {
  std::int64_t rows = 0;
  std::size_t all_allocations = 0;
  std::size_t reading_allocations = 0;
  for (auto _ : state) {
    auto [sender, receiver] = kx::file_batch_channel();
    std::int64_t count = 0;
    std::thread consumer([&count, rx = std::move(receiver)]() mutable {
      while (auto item = rx.recv()) {
        auto& rows = std::get<std::vector<kx::Row>>(*item);
        count += static_cast<std::int64_t>(rows.size());
        kx::give_back_rows(rows);
      }
    });
    std::uint64_t remaining = kx::kNoRowLimit;
    kx::ReadWarnings warnings;
    std::vector<kx::Row> batch;
    const std::size_t all_before = g_allocations.load();
    const std::size_t reading_before = t_allocations;
    auto status = kx::read_delimited_tuned(
        path, options, remaining,
        [&](kx::Row&& row) {
          batch.push_back(std::move(row));
          if (batch.size() < kx::kFileBatchRows) return true;
          std::vector<kx::Row> full = std::move(batch);
          batch = {};
          batch.reserve(kx::kFileBatchRows);
          return sender.send(std::move(full));
        },
        warnings, tuning);
    if (!batch.empty()) sender.send(std::move(batch));
    reading_allocations += t_allocations - reading_before;
    sender = {};
    consumer.join();
    all_allocations += g_allocations.load() - all_before;
    if (!status) state.SkipWithError(status.error().c_str());
    if (status && expected_rows > 0 && count != expected_rows) state.SkipWithError("rows are missing");
    rows += count;
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  const double per_row = rows > 0 ? 1.0 / static_cast<double>(rows) : 0.0;
  state.counters["allocs/row"] = static_cast<double>(all_allocations) * per_row;
  state.counters["reading thread allocs/row"] = static_cast<double>(reading_allocations) * per_row;
}

void BM_CsvReaderRows(benchmark::State& state) {
  static const CsvFile file;
  read_file(state, file.path, kx::FileReadOptions{}, kRows);
}
BENCHMARK(BM_CsvReaderRows)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void read_orders(benchmark::State& state, const kx::CsvBlockTuning& tuning) {
  const char* env = std::getenv("KX_BENCH_ORDERS");
  const std::string path = env != nullptr ? env : std::string(KX_SOURCE_DIR) + "/bench/data/orders-1000000.csv";
  if (!std::filesystem::exists(path)) {
    state.SkipWithError("no orders file: run bench/data/make_orders.py");
    return;
  }
  kx::FileReadOptions options;
  const char* types[][2] = {{"id", "integer"}, {"date", "string"},  {"customer", "string"}, {"email", "string"},
                            {"city", "string"}, {"status", "string"}, {"qty", "integer"},     {"price", "decimal"},
                            {"amount", "decimal"}, {"note", "string"}};
  for (const auto& [name, type] : types) options.fields.push_back(kx::FieldType{name, "", type, ""});
  read_file(state, path, options, 0, tuning);
}

// KX_BENCH_WORKERS overrides the number of parsing threads.
void BM_CsvReaderOrders(benchmark::State& state) {
  kx::CsvBlockTuning tuning = kx::csv_default_block_tuning();
  if (const char* workers = std::getenv("KX_BENCH_WORKERS")) tuning.workers = std::strtoul(workers, nullptr, 10);
  read_orders(state, tuning);
}
BENCHMARK(BM_CsvReaderOrders)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CsvReaderOrdersOneThread(benchmark::State& state) { read_orders(state, kx::CsvBlockTuning{}); }
BENCHMARK(BM_CsvReaderOrdersOneThread)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
