// Rows per second of the delimited-text reader alone, on a generated file of
// 1,000,000 rows and 10 columns (some fields quoted).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/nodes/csv_reader.hpp"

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

void BM_CsvReaderRows(benchmark::State& state) {
  static const CsvFile file;
  kx::FileReadOptions options;
  std::int64_t rows = 0;
  for (auto _ : state) {
    std::uint64_t remaining = kx::kNoRowLimit;
    kx::ReadWarnings warnings;
    std::int64_t count = 0;
    auto status = kx::read_delimited(
        file.path, options, remaining,
        [&](kx::Row&& row) {
          benchmark::DoNotOptimize(row);
          ++count;
          return true;
        },
        warnings);
    if (!status || count != kRows) state.SkipWithError("the reader failed");
    rows += count;
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CsvReaderRows)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
