// Copy and text-rendering costs of the common Value variants.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/values/regex_cache.hpp"
#include "engine/values/value_json.hpp"
#include "engine/values/value_text.hpp"

namespace {

using kx::Value;

// Members alternate by index: an even i stores the integer i, an odd i a string, so n = 10 gives
// five of each under field_0 to field_9.
Value json_with_members(int n) {
  kx::Json j = kx::Json::object();
  for (int i = 0; i < n; ++i) j["field_" + std::to_string(i)] = i % 2 ? kx::Json("text value") : kx::Json(i);
  return j;
}

// The copy is destroyed at the end of each iteration, so the measured time covers the clone and
// its release. DoNotOptimize keeps the compiler from dropping the unused result.
void copy_value(benchmark::State& state, const Value& v) {
  for (auto _ : state) {
    Value copy = kx::clone_value(v);
    benchmark::DoNotOptimize(copy);
  }
}

void render_value(benchmark::State& state, const Value& v) {
  for (auto _ : state) {
    std::string text = kx::value_to_text(v);
    benchmark::DoNotOptimize(text);
  }
}

void BM_CloneInt(benchmark::State& s) { copy_value(s, Value(std::int64_t{123456789})); }
// The text has 42 characters, more than common std::string implementations keep inside the object,
// so it lives on the heap.
void BM_CloneString(benchmark::State& s) { copy_value(s, Value(std::string("a text longer than the small-string buffer"))); }
void BM_CloneJson10(benchmark::State& s) { copy_value(s, json_with_members(10)); }

void BM_TextInt(benchmark::State& s) { render_value(s, Value(std::int64_t{-1234567890123})); }
void BM_TextFloat(benchmark::State& s) { render_value(s, Value(12345.678901)); }
// The argument is built once before the timed loop, so parsing the decimal is not part of the
// measurement.
void BM_TextDecimal(benchmark::State& s) { render_value(s, Value(*kx::decimal_parse("1234567.8900"))); }
void BM_TextString(benchmark::State& s) { render_value(s, Value(std::string("short"))); }
void BM_TextJson10(benchmark::State& s) { render_value(s, json_with_members(10)); }

void BM_CachedRegexHit(benchmark::State& state) {
  // This call takes the first-use cost of the pattern, leaving the loop to time repeated lookups
  // only.
  kx::cached_regex("^[A-Z]{2}[0-9]{4}$");
  for (auto _ : state) benchmark::DoNotOptimize(kx::cached_regex("^[A-Z]{2}[0-9]{4}$"));
}

}  // namespace

BENCHMARK(BM_CloneInt);
BENCHMARK(BM_CloneString);
BENCHMARK(BM_CloneJson10);
BENCHMARK(BM_TextInt);
BENCHMARK(BM_TextFloat);
BENCHMARK(BM_TextDecimal);
BENCHMARK(BM_TextString);
BENCHMARK(BM_TextJson10);
BENCHMARK(BM_CachedRegexHit);
