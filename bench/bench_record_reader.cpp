// Reading records from JSON text and from parsed values: a list of 500 rules, the
// same list with large unknown entries to skip, and plain parsing.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/json/json_reader.hpp"
#include "engine/json/record_reader.hpp"

namespace {

// Measures how fast a list of 500 rules becomes C++ records, and what the JSON parsing alone
// costs. The record and its field declaration drive the typed readers, while a generator writes
// the matching text, optionally with an extra undeclared entry per rule. Each benchmark prepares
// its input before the timed loop and hands every result to DoNotOptimize, so the work can't be
// dropped.
struct BenchRule {
  std::string id;
  std::string field;
  std::string dimension;
  std::string check_type;
  bool enabled = true;
  double weight = 1.0;
  std::optional<std::int64_t> min_len;
  std::vector<std::string> allowed;
  kx::Json params;
};

// The unnamed Tag argument carries only a type, which selects this overload for BenchRule. The
// declaration has static storage because callers get a reference to it.
const kx::RecordDecl& json_record(kx::Tag<BenchRule>) {
  static constexpr kx::FieldDecl fields[] = {
      kx::required<&BenchRule::id>("id"),
      kx::required<&BenchRule::field>("field"),
      kx::defaulted<&BenchRule::dimension>("dimension"),
      kx::required<&BenchRule::check_type>("check_type"),
      kx::defaulted<&BenchRule::enabled>("enabled"),
      kx::defaulted<&BenchRule::weight>("weight"),
      kx::optional<&BenchRule::min_len>("min_len"),
      kx::defaulted<&BenchRule::allowed>("allowed"),
      kx::defaulted<&BenchRule::params>("params"),
  };
  static constexpr kx::RecordDecl decl{"BenchRule", fields};
  return decl;
}

// Commas go before every rule but the first, so n = 0 gives a valid "[]". Ids run from r0 to
// r(n-1).
std::string rules_text(int n, bool with_unknown) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ",";
    // All nine declared fields are present, including the optional min_len, so no default value is
    // exercised here.
    out += R"({"id":"r)" + std::to_string(i) +
           R"(","field":"customer_name","dimension":"completeness","check_type":"not_null",)"
           R"("enabled":true,"weight":0.75,"min_len":3,"allowed":["a","b","c"],"params":{"x":1,"y":[1,2,3]})";
    if (with_unknown) {
      out += R"(,"ui":{"position":{"x":120.5,"y":88},"notes":"some longer text to pass over \u00e9",)"
             R"("history":[1,2,3,4,5,6,7,8,9,10,{"a":[true,false,null]}]})";
    }
    out += "}";
  }
  out += "]";
  return out;
}

void BM_RulesFromText(benchmark::State& state) {
  const std::string text = rules_text(500, false);
  for (auto _ : state) {
    auto r = kx::read_json_text<std::vector<BenchRule>>(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RulesFromText);

// The byte count includes the skipped entries, so compare the time per iteration with
// BM_RulesFromText to see what skipping costs; the byte rates cover different texts.
void BM_RulesFromTextSkippingUnknown(benchmark::State& state) {
  const std::string text = rules_text(500, true);
  for (auto _ : state) {
    auto r = kx::read_json_text<std::vector<BenchRule>>(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RulesFromTextSkippingUnknown);

void BM_RulesFromValue(benchmark::State& state) {
  // Parsing happens once, before timing, so the loop measures only the step from value to records.
  // No byte rate is set, as no text is read in the loop.
  const kx::Json value = *kx::parse_json(rules_text(500, false));
  for (auto _ : state) {
    auto r = kx::read_json_value<std::vector<BenchRule>>(value);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RulesFromValue);

void BM_ParseJson(benchmark::State& state) {
  const std::string text = rules_text(500, true);
  for (auto _ : state) {
    auto r = kx::parse_json(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseJson);

// Uses the same text as BM_ParseJson, so the two results can be compared directly.
void BM_NlohmannParse(benchmark::State& state) {
  const std::string text = rules_text(500, true);
  for (auto _ : state) {
    auto r = kx::Json::parse(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse);

}  // namespace
