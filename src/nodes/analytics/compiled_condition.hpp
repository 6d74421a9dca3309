// Conditions of the aggregate node (`filter`, `having`) and the data-quality
// rules: an expression tree from the settings compiled once, then evaluated on
// one row (bound as "row") with the lane variables. Used by one thread.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "engine/config/expr_tree.hpp"
#include "engine/expr/compiled.hpp"
#include "engine/rows/row.hpp"
#include "engine/values/value.hpp"

namespace kx {

// The compiled tree, none for an absent one, or the tree reader's message.
std::expected<std::optional<CompiledExpr>, std::string> compile_setting_expr(const std::optional<ExprTree>& tree);

// The expression's value on `row`.
Value eval_on_row(const CompiledExpr& expr, const Row& row, const Variables& variables);

// Truth of the expression's value on `row` (is_truthy).
bool holds_on_row(const CompiledExpr& expr, const Row& row, const Variables& variables);

}  // namespace kx
