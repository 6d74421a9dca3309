// Rows: building from JSON objects, field lookup, row copies and sorting.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

#include "engine/rows/row.hpp"
#include "engine/rows/row_json.hpp"
#include "engine/rows/row_sort.hpp"
#include "engine/rows/sort_key.hpp"

namespace {

using namespace kx;

// Measures the basic costs of rows: turning JSON objects into rows, finding a field by name,
// copying a row and sorting a million of them. Two helpers build deterministic inputs, one a JSON
// object of mixed value types and the other a row of integers, so runs are repeatable. Where the
// measured step consumes or reorders its input, the loop restores it from an untouched source with
// the clock paused.
Json object_with_keys(int keys, int seed) {
  Json obj = Json::object();
  for (int k = 0; k < keys; ++k) {
    const std::string name = fmt::format("field_{}", k);
    // Types rotate, so 20 keys hold five of each. With seed 2, field_0 is 62, field_1 "text value
    // 3", field_2 1.0 and field_3 false.
    switch (k % 4) {
      case 0: obj[name] = seed * 31 + k; break;
      case 1: obj[name] = fmt::format("text value {}", seed + k); break;
      case 2: obj[name] = (seed + k) * 0.25; break;
      default: obj[name] = (k + seed) % 2 == 0; break;
    }
  }
  return obj;
}

Row wide_row(int columns) {
  Row row = row_new();
  for (int c = 0; c < columns; ++c) row_set(row, fmt::format("column_{}", c), std::int64_t{c});
  return row;
}

void BM_RowFromJsonObject(benchmark::State& state) {
  constexpr int kBatch = 1000;
  std::vector<Json> source;
  for (int i = 0; i < kBatch; ++i) source.push_back(object_with_keys(20, i));
  std::vector<Json> batch;
  for (auto _ : state) {
    state.PauseTiming();
    // The conversion below is given the objects as rvalues, so each iteration needs a fresh copy
    // of the batch.
    batch = source;
    state.ResumeTiming();
    for (auto& obj : batch) benchmark::DoNotOptimize(row_from_json_object(std::move(obj)));
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_RowFromJsonObject);

void BM_RowGet(benchmark::State& state) {
  const int columns = static_cast<int>(state.range(0));
  const Row row = wide_row(columns);
  std::vector<std::string> names;
  // Names must match those wide_row gives its columns, or the lookups would measure misses. They
  // are formatted up front to keep that cost out of the loop.
  for (int c = 0; c < columns; ++c) names.push_back(fmt::format("column_{}", c));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(row_get(row, names[i]));
    // Cycling through all names averages the lookup over every column position, first to last.
    if (++i == names.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RowGet)->Arg(5)->Arg(50);

void BM_RowCopy20(benchmark::State& state) {
  Row row = row_new();
  for (int c = 0; c < 20; ++c) {
    const std::string name = fmt::format("c{}", c);
    switch (c % 4) {
      case 0: row_set(row, name, std::int64_t{c}); break;
      case 1: row_set(row, name, fmt::format("a text of some length {}", c)); break;
      case 2: row_set(row, name, *decimal_parse("1234.56")); break;
      default: row_set(row, name, c * 0.5); break;
    }
  }
  for (auto _ : state) {
    // The copy is destroyed at the end of each iteration, so its release is timed too.
    Row copy = row;
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RowCopy20);

// 1,000,000 rows sorted on two keys; arg 0: Int then Decimal, arg 1: text then numeric text.
void BM_SortRows1M(benchmark::State& state) {
  constexpr int kRows = 1'000'000;
  const bool texts = state.range(0) == 1;
  // A fixed seed gives the same rows on every run.
  std::mt19937_64 rng(12345);
  std::vector<Row> source;
  source.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    Row row = row_new();
    row_set(row, "id", std::int64_t{i});
    if (texts) {
      // With 1,000 possible groups, about 1,000 rows share each one, so the second key has to
      // decide many comparisons.
      row_set(row, "group", fmt::format("g{}", rng() % 1000));
      row_set(row, "amount", fmt::format("{}.{}", rng() % 100000, rng() % 100));
    } else {
      row_set(row, "group", static_cast<std::int64_t>(rng() % 1000));
      row_set(row, "amount", decimal_from_parts(rng() % 10000000, 2, false));
    }
    row_set(row, "note", std::string("x"));
    source.push_back(std::move(row));
  }
  const auto keys = parse_order_by("group, amount desc", "");
  std::vector<Row> rows;
  for (auto _ : state) {
    state.PauseTiming();
    // Without this reset, every iteration after the first would sort rows already in order.
    rows = source;
    state.ResumeTiming();
    sort_rows(rows, keys);
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SortRows1M)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
