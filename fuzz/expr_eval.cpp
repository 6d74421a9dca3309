// Expression and script trees evaluated both ways: a tree read from JSON text is
// evaluated directly and compiled, over the same rows and variables, and both give
// the same value. A script (a JSON array of statements) has each of its expressions
// checked the same way, is compiled and, when it holds no loop (whose run time the
// input does not bound), run on a row.
// Calls of the clock functions are evaluated but not compared.
#include <algorithm>
#include <cctype>
#include <string>
#include <variant>
#include <vector>

#include "engine/expr/compiled.hpp"
#include "engine/expr/evaluate.hpp"
#include "engine/expr/script_compile.hpp"
#include "engine/expr/script_exec.hpp"
#include "engine/expr/script_tree.hpp"
#include "engine/json/json_reader.hpp"
#include "engine/rows/row.hpp"
#include "engine/values/decimal.hpp"
#include "engine/values/value_text.hpp"
#include "fuzz_support.hpp"

namespace kx {
namespace {

Row make_row(std::vector<std::pair<std::string, Value>> cols) {
  Row r = row_new();
  for (auto& [k, v] : cols) row_set(r, k, std::move(v));
  return r;
}

// The columns cover many kinds of value, Null and nested JSON included. The column n is in both
// rows, 7 in one and -1 in the other, so two evaluations that resolve it to different rows give
// different values.
struct Fixture {
  Row row = make_row({{"n", std::int64_t{7}},
                      {"f", 2.5},
                      {"s", std::string("Ab c,d")},
                      {"d", *decimal_parse("1.50")},
                      {"b", true},
                      {"z", Null{}},
                      {"day", Date{"2024-02-29"}},
                      {"at", DateTime{"2024-02-29T12:30:00"}},
                      {"j", Json::parse(R"({"a":[1,2.5,"x"],"b":{"c":null}})")},
                      {"xs", Json::parse("[3,1,2]")}});
  Row other = make_row({{"x", std::string("7")}, {"n", std::int64_t{-1}}});
  Variables variables{{"v", std::int64_t{3}}, {"name", std::string("x")}, {"rate", *decimal_parse("0.25")}};
};

// Built on the first call and shared by every later input of the process, so it is handed out
// const.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// A plain substring test on the lowercased text, not a parse, so it errs towards skipping the
// comparison: "KNOWN" becomes "known", which contains "now", and the input is then evaluated
// without being compared.
bool reads_the_clock(std::string_view text) {
  std::string lower(text);
  // The lambda takes unsigned char because std::tolower is undefined for most negative values,
  // which a byte above 127 would give where char is signed.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("now") != std::string::npos || lower.find("today") != std::string::npos ||
         lower.find("current_") != std::string::npos;
}

void check_both_ways(const ExprNode& tree, const EvalScope& scope, bool compare) {
  const Value direct = eval_expr(tree, scope);
  const CompiledExpr compiled = compile_expr(tree);
  const Value prepared = eval_compiled(compiled, scope).get();
  // Returns only after both evaluations, so an expression that reads the clock still goes through
  // both paths; two readings of the clock can differ without either being wrong.
  if (!compare) return;
  KX_FUZZ_CHECK(fuzz::same_value(direct, prepared),
                "tree and compiled evaluation agree: tree " + value_to_text(direct) + ", compiled " +
                    value_to_text(prepared));
}

void check_expressions(const ScriptList& list, const EvalScope& scope, bool compare, bool& loops);

void check_expr(const ExprPtr& e, const EvalScope& scope, bool compare) {
  if (e) check_both_ways(*e, scope, compare);
}

// Walks the statements without running them, so each expression sees the scope as the caller gave
// it, whatever an earlier statement would assign. Nothing here resets loops, so the caller starts
// it at false and a nested loop still reaches it.
void check_expressions(const ScriptList& list, const EvalScope& scope, bool compare, bool& loops) {
  for (const auto& stmt : list) {
    std::visit(
        [&](const auto& s) {
          using S = std::decay_t<decltype(s)>;
          // Each requires test is false for a statement kind without that member, so one lambda
          // serves every kind. An expression held under a member name not tested here is passed
          // over without a compile error.
          if constexpr (requires { s.expr; }) check_expr(s.expr, scope, compare);
          if constexpr (requires { s.cond; }) check_expr(s.cond, scope, compare);
          if constexpr (requires { s.reason; }) check_expr(s.reason, scope, compare);
          if constexpr (requires { s.message; }) check_expr(s.message, scope, compare);
          if constexpr (requires { s.count; }) check_expr(s.count, scope, compare);
          if constexpr (requires { s.list; }) check_expr(s.list, scope, compare);
          if constexpr (requires { s.then; }) check_expressions(s.then, scope, compare, loops);
          if constexpr (requires { s.else_; }) check_expressions(s.else_, scope, compare, loops);
          if constexpr (requires { s.body; }) check_expressions(s.body, scope, compare, loops);
          // A statement kind that can repeat has to be named here, or check_script would run it.
          if constexpr (std::is_same_v<S, ScriptStmt::Repeat> || std::is_same_v<S, ScriptStmt::For>) loops = true;
        },
        stmt.kind);
  }
}

void check_script(const Json& json, bool compare) {
  const auto list = script_list_from_json(json);
  if (!list) return;
  const Fixture& f = fixture();
  Row local = row_new();
  EvalScope scope;
  scope.add_input("row", f.row).add_input("__local", local);
  scope.variables = &f.variables;
  bool loops = false;
  check_expressions(*list, scope, compare, loops);
  const auto compiled = compile_script(*list);
  if (!compiled || loops) return;
  Row row = f.row;
  Variables variables = f.variables;
  std::vector<Row> emitted;
  std::vector<ExpectLabel> expectations = compiled->expectations;
  const ScriptLogFn log = [](std::string_view, std::uint64_t, std::string) {};
  ScriptRowState state{row, local, variables, 1, emitted, expectations, log};
  (void)exec_script(compiled->statements, state);
}

}  // namespace
}  // namespace kx

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kx;
  const std::string_view text = fuzz::as_text(data, size);
  // Decided once from the whole text: one clock word anywhere in a script turns off the comparison
  // for all its expressions.
  const bool compare = !reads_the_clock(text);
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && text[first] == '[') {
    if (auto json = parse_json(text)) check_script(*json, compare);
    return 0;
  }
  const auto tree = expr_node_from_text(text);
  if (!tree) return 0;
  const Fixture& f = fixture();
  EvalScope scope;
  scope.add_input("row", f.row).add_input("a", f.other);
  scope.variables = &f.variables;
  check_both_ways(*tree, scope, compare);
  // The same tree again with "a" named as the main input, while both rows stay in scope.
  EvalScope with_main = scope;
  with_main.main_input = "a";
  check_both_ways(*tree, with_main, compare);
  return 0;
}
