/*
 * Compiles an optional settings tree once and evaluates it on single rows through a scope that
 * lives for one call.
 */
#include "nodes/analytics/compiled_condition.hpp"

#include "engine/expr/eval_scope.hpp"
#include "engine/expr/expr_tree.hpp"
#include "engine/expr/truth.hpp"

namespace kx {

// Absent and unreadable differ: no tree is a success holding none, while a bad tree is an error.
std::expected<std::optional<CompiledExpr>, std::string> compile_setting_expr(const std::optional<ExprTree>& tree) {
  if (!tree) return std::optional<CompiledExpr>();
  auto node = expr_node_from_json(tree->json);
  if (!node) return std::unexpected(std::move(node.error()));
  return std::optional<CompiledExpr>(compile_expr(*node));
}

Value eval_on_row(const CompiledExpr& expr, const Row& row, const Variables& variables) {
  EvalScope scope;
  scope.add_input(kInputRow, row);
  scope.variables = &variables;
  return eval_compiled(expr, scope).take();
}

bool holds_on_row(const CompiledExpr& expr, const Row& row, const Variables& variables) {
  EvalScope scope;
  scope.add_input(kInputRow, row);
  scope.variables = &variables;
  // Reads the result in place, as only its truth leaves this function.
  return is_truthy(eval_compiled(expr, scope).get());
}

}  // namespace kx
