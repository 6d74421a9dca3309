// Filter condition evaluation per row: single visual clauses (number, text with
// and without case, list, pattern), a template, a code condition, and the
// first-match decision over a three-branch filter.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "engine/config/filter_plan.hpp"
#include "nodes/transform/filter_conditions.hpp"
#include "engine/rows/row.hpp"
#include "allocation_counter.hpp"


namespace {

using namespace kx;

// Times how long it takes to find the first condition of a prepared filter that a row meets, and
// counts heap allocations per row. The benchmarks hand a JSON config to run_condition, which
// builds the sample rows and the prepared filter once, then tests one row per iteration, condition
// by condition, until one is met. The allocation figure is the difference between two readings of
// the shared g_allocations, taken before and after the loop.
constexpr std::size_t kRows = 4096;

// Values cycle with the row index, so matches are spread over the set: amount runs from 0 to
// 249.75 in steps of 0.25 and starts again after 1,000 rows, country after 4. Row 1402 gets amount
// 100.5 and country "de".
std::vector<Row> make_rows() {
  const char* countries[] = {"IT", "FR", "de", "Es"};
  std::vector<Row> rows;
  rows.reserve(kRows);
  for (std::size_t i = 0; i < kRows; ++i) {
    Row r = row_new();
    row_set(r, "id", static_cast<std::int64_t>(i));
    row_set(r, "name", "Customer-" + std::to_string(i));
    row_set(r, "amount", static_cast<double>(i % 1000) / 4.0);
    row_set(r, "country", std::string(countries[i % 4]));
    row_set(r, "code", "ORD-" + std::to_string(100000 + i));
    rows.push_back(std::move(r));
  }
  return rows;
}

// Aborts when the config cannot be read or prepared, so a bad config ends the run instead of
// yielding a figure.
PreparedFilter prepare(const char* config) {
  auto plan = read_filter_plan(Json::parse(config));
  if (!plan) std::abort();
  auto prepared = filter_prepare_conditions(*plan);
  if (!prepared) std::abort();
  return std::move(*prepared);
}

void run_condition(benchmark::State& state, const char* config) {
  std::vector<Row> rows = make_rows();
  PreparedFilter filter = prepare(config);
  const std::size_t n = filter.conditions.size();
  std::size_t i = 0;
  std::size_t matched = 0;
  // Read after the rows and the filter are built, which keeps their allocations out of the per-row
  // count.
  std::size_t before = g_allocations.load();
  for (auto _ : state) {
    const Row& row = rows[i++ % kRows];
    for (std::size_t c = 0; c < n; ++c) {
      // An evaluation error counts as not met, and the search goes on with the next condition.
      auto met = filter_condition_matches(filter, c, row, nullptr);
      if (met && *met) {
        ++matched;
        break;
      }
    }
  }
  benchmark::DoNotOptimize(matched);
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs/row"] = benchmark::Counter(static_cast<double>(g_allocations.load() - before) /
                                                    static_cast<double>(state.iterations()));
}

void BM_NumberGreater(benchmark::State& state) {
  run_condition(state, R"({"conditions":[{"id":"a","mode":"visual",
      "clauses":[{"field":"amount","operator":">","value":"100"}]}]})");
}
void BM_TextEquals(benchmark::State& state) {
  run_condition(state, R"({"conditions":[{"id":"a","mode":"visual",
      "clauses":[{"field":"country","operator":"==","value":"IT"}]}]})");
}
void BM_TextEqualsIgnoringCase(benchmark::State& state) {
  run_condition(state, R"({"case_sensitive":false,"conditions":[{"id":"a","mode":"visual",
      "clauses":[{"field":"country","operator":"==","value":"it"}]}]})");
}
void BM_InList(benchmark::State& state) {
  run_condition(state, R"({"conditions":[{"id":"a","mode":"visual",
      "clauses":[{"field":"country","operator":"in","value":"ES, PT, IT, GR"}]}]})");
}
// JSON turns \\d into \d. With no end anchor, the pattern asks for a 7 in the tens place:
// ORD-100070 matches, ORD-100007 does not.
void BM_Regex(benchmark::State& state) {
  run_condition(state, R"({"conditions":[{"id":"a","mode":"visual",
      "clauses":[{"field":"code","operator":"regex","value":"^ORD-1\\d{3}7"}]}]})");
}
void BM_IntAsText(benchmark::State& state) {
  run_condition(state, R"({"conditions":[{"id":"a","mode":"visual",
      "clauses":[{"field":"id","operator":"ends","value":"7"}]}]})");
}
void BM_TemplateBetween(benchmark::State& state) {
  run_condition(state, R"({"conditions":[{"id":"a","mode":"template","templateId":"num_between",
      "templateParams":{"field":"amount","min":"10","max":"50"}}]})");
}
void BM_CodeCondition(benchmark::State& state) {
  run_condition(state, R"({"conditions":[{"id":"a","mode":"code","expr":
      {"kind":"binaryOp","op":"gt","left":{"kind":"fieldRef","input":"row","field":"amount"},
       "right":{"kind":"Literal","value":100}}}]})");
}
// Rows stop at different depths: row 2 (de) meets a, row 5 (ORD-100005) fails a and meets b, row 0
// (IT) fails both and meets c, and row 1 (FR) goes through all three without a match.
void BM_ThreeBranchFirstMatch(benchmark::State& state) {
  run_condition(state, R"({"conditions":[
      {"id":"a","mode":"visual","clauses":[{"field":"amount","operator":">","value":"200","logic":"OR"},
                                           {"field":"country","operator":"==","value":"de"}]},
      {"id":"b","mode":"visual","clauses":[{"field":"code","operator":"regex","value":"5$"}]},
      {"id":"c","mode":"code","expr":{"kind":"binaryOp","op":"eq",
          "left":{"kind":"fieldRef","input":"row","field":"country"},"right":{"kind":"Literal","value":"IT"}}}]})");
}

BENCHMARK(BM_NumberGreater);
BENCHMARK(BM_TextEquals);
BENCHMARK(BM_TextEqualsIgnoringCase);
BENCHMARK(BM_InList);
BENCHMARK(BM_Regex);
BENCHMARK(BM_IntAsText);
BENCHMARK(BM_TemplateBetween);
BENCHMARK(BM_CodeCondition);
BENCHMARK(BM_ThreeBranchFirstMatch);

}  // namespace
