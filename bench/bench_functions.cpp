// Built-in functions per row through call_builtin: date formatting with a user
// pattern, regex matching with the pattern cached, LIKE, and a time-zone conversion.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/expr/functions.hpp"
#include "engine/values/value.hpp"

namespace {

using namespace kx;

// Times single calls of built-in functions by name, one row of arguments per iteration. The
// benchmarks build 4,096 argument lists up front and pass them to run_per_row, which goes round
// them for as long as the library asks. The time includes copying the arguments, which
// BM_ArgumentCopyOnly measures alone.
constexpr std::size_t kRows = 4096;

std::string fmt_date(int month, int day, int hour) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "2024-%02d-%02d %02d:15:30", month, day, hour);
  return buf;
}

// Days stop at 28 so that the date exists in every month. Index 45 gives month 10, day 18 and hour
// 21: "2024-10-18 21:15:30".
std::vector<std::string> make_dates() {
  std::vector<std::string> out;
  out.reserve(kRows);
  for (std::size_t i = 0; i < kRows; ++i) {
    const int month = 1 + static_cast<int>(i % 12), day = 1 + static_cast<int>(i % 28);
    out.push_back(fmt_date(month, day, static_cast<int>(i % 24)));
  }
  return out;
}

void run_per_row(benchmark::State& state, std::string_view name, std::vector<std::vector<Value>> rows) {
  std::size_t i = 0;
  for (auto _ : state) {
    // A fresh copy per call leaves the prepared rows as they were built, whatever the call does
    // with its arguments.
    std::vector<Value> args = rows[i];
    benchmark::DoNotOptimize(call_builtin(name, args));
    if (++i == rows.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

// The per-row argument copy alone, to subtract from the figures below.
void BM_ArgumentCopyOnly(benchmark::State& state) {
  std::vector<std::vector<Value>> rows;
  // The same arguments as in BM_DateFormatYearMonth, so the subtraction fits that benchmark most
  // closely.
  for (auto& d : make_dates()) rows.push_back({Value(d), Value(std::string("yyyy-MM"))});
  std::size_t i = 0;
  for (auto _ : state) {
    std::vector<Value> args = rows[i];
    benchmark::DoNotOptimize(args);
    if (++i == rows.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ArgumentCopyOnly);

void BM_DateFormatYearMonth(benchmark::State& state) {
  std::vector<std::vector<Value>> rows;
  for (auto& d : make_dates()) rows.push_back({Value(d), Value(std::string("yyyy-MM"))});
  run_per_row(state, "date_format", std::move(rows));
}
BENCHMARK(BM_DateFormatYearMonth);

void BM_DateFormatFull(benchmark::State& state) {
  std::vector<std::vector<Value>> rows;
  for (auto& d : make_dates()) rows.push_back({Value(d), Value(std::string("dd/MM/yyyy HH:mm:ss"))});
  run_per_row(state, "date_format", std::move(rows));
}
BENCHMARK(BM_DateFormatFull);

void BM_RegexMatchCached(benchmark::State& state) {
  std::vector<std::vector<Value>> rows;
  for (std::size_t i = 0; i < kRows; ++i)
    rows.push_back({Value("order " + std::to_string(i * 7919)), Value(std::string("^order \\d+$"))});
  run_per_row(state, "regex_match", std::move(rows));
}
BENCHMARK(BM_RegexMatchCached);

// One pattern for all rows, met by the numbers that begin with 1 (1, 10 to 19, 100 to 199, 1000 to
// 1999): 1,111 of 4,096.
void BM_LikeCached(benchmark::State& state) {
  std::vector<std::vector<Value>> rows;
  for (std::size_t i = 0; i < kRows; ++i)
    rows.push_back({Value("customer-" + std::to_string(i)), Value(std::string("customer-1%"))});
  run_per_row(state, "like", std::move(rows));
}
BENCHMARK(BM_LikeCached);

void BM_ToUtcEuropeRome(benchmark::State& state) {
  std::vector<std::vector<Value>> rows;
  // The dates span all twelve months, so both the winter and the summer offset of the zone come
  // up.
  for (auto& d : make_dates()) rows.push_back({Value(d), Value(std::string("Europe/Rome"))});
  run_per_row(state, "to_utc", std::move(rows));
}
BENCHMARK(BM_ToUtcEuropeRome);

}  // namespace
