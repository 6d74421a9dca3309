// Compiled expression evaluation per row: an integer comparison, decimal
// arithmetic, nested function calls and a three-branch CASE.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/expr/compiled.hpp"
#include "engine/expr/expr_tree.hpp"
#include "engine/rows/row.hpp"
#include "allocation_counter.hpp"


namespace {

using namespace kx;
using B = BinaryOperator;

// Measures the evaluation of compiled expressions, one row per iteration, along with heap
// allocations. Each benchmark builds an expression tree and hands it to run, which compiles it
// once and then cycles through 4096 prepared rows, so a long run keeps reusing the same data while
// values still vary. Row building and compilation stay outside both the clock and the allocation
// count.
constexpr std::size_t kRows = 4096;

// The amount is negative while i % 1000 is at most 218, so abs meets both signs; qty runs from 1
// to 7.
std::vector<Row> make_rows() {
  std::vector<Row> rows;
  rows.reserve(kRows);
  for (std::size_t i = 0; i < kRows; ++i) {
    Row r = row_new();
    row_set(r, "id", static_cast<std::int64_t>(i));
    row_set(r, "name", "customer-" + std::to_string(i));
    row_set(r, "price", *decimal_parse(std::to_string(10 + i % 90) + ".25"));
    row_set(r, "qty", static_cast<std::int64_t>(1 + i % 7));
    row_set(r, "fee", *decimal_parse("1.50"));
    row_set(r, "amount", static_cast<double>(i % 1000) * 1.37 - 300.0);
    rows.push_back(std::move(r));
  }
  return rows;
}

ExprNode lit_i(std::int64_t v) { return make_literal(v); }

void run(benchmark::State& state, const ExprNode& tree) {
  std::vector<Row> rows = make_rows();
  CompiledExpr compiled = compile_expr(tree);
  std::size_t i = 0;
  // Read after the rows and the compiled form exist, so their allocations don't count.
  const std::size_t allocations_before = g_allocations.load();
  for (auto _ : state) {
    // A new scope for each row means its setup is part of the reported time and allocations.
    EvalScope scope;
    scope.add_input("row", rows[i]);
    ValueRef v = eval_compiled(compiled, scope);
    benchmark::DoNotOptimize(v.get());
    i = (i + 1) % kRows;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_row"] =
      static_cast<double>(g_allocations.load() - allocations_before) / static_cast<double>(state.iterations());
}

void BM_IntCompare(benchmark::State& state) {
  // Ids run from 0 to 4095, so 2095 of the 4096 rows compare true.
  run(state, make_binary(B::GT, make_direct_field("id"), lit_i(2000)));
}

void BM_DecimalPriceQtyFee(benchmark::State& state) {
  // Row 3 gives 13.25 * 4 + 1.50 = 54.50.
  run(state, make_binary(B::ADD, make_binary(B::MUL, make_direct_field("price"), make_direct_field("qty")),
                         make_direct_field("fee")));
}

// Nested built-in calls (number functions stand in for the text functions).
void BM_NestedCalls(benchmark::State& state) {
  std::vector<ExprNode> inner;
  inner.push_back(make_direct_field("amount"));
  std::vector<ExprNode> outer;
  outer.push_back(make_call("abs", std::move(inner)));
  outer.push_back(lit_i(1));
  // Row 0 has amount -300, so abs yields 300 before rounding.
  run(state, make_call("round", std::move(outer)));
}

void BM_CaseThreeBranches(benchmark::State& state) {
  ExprNode::CaseWhen cw;
  auto branch = [&](std::int64_t bound, const char* label) {
    cw.branches.push_back({std::make_unique<ExprNode>(make_binary(B::LT, make_direct_field("qty"), lit_i(bound))),
                           std::make_unique<ExprNode>(make_literal(std::string(label)))});
  };
  // Bounds must rise, since the first match wins: qty 1-2 is small, 3-4 medium, 5-6 large, and 7
  // falls to the default.
  branch(3, "small");
  branch(5, "medium");
  branch(7, "large");
  cw.default_ = std::make_unique<ExprNode>(make_literal(std::string("huge")));
  // The branches are held by unique_ptr, so the CASE can only be moved.
  run(state, ExprNode{std::move(cw)});
}

void BM_UpperSubstring(benchmark::State& state) {
  std::vector<ExprNode> sub;
  sub.push_back(make_direct_field("name"));
  sub.push_back(lit_i(0));
  sub.push_back(lit_i(3));
  std::vector<ExprNode> up;
  up.push_back(make_call("substring", std::move(sub)));
  run(state, make_call("upper", std::move(up)));
}

BENCHMARK(BM_IntCompare);
BENCHMARK(BM_DecimalPriceQtyFee);
BENCHMARK(BM_UpperSubstring);
BENCHMARK(BM_NestedCalls);
BENCHMARK(BM_CaseThreeBranches);

}  // namespace
