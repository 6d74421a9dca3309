// explain_expr: the value of an expression and of every sub-expression that
// contributed to it, as a JSON tree of {"v": value, "c": [children or null]}. A
// node whose own operation overflowed (arith_overflow.hpp), rather than one of the
// children it explains, has a third member "w" saying so. Never fails; runs on
// the calling thread.
#pragma once

#include "engine/expr/eval_scope.hpp"
#include "engine/expr/expr_tree.hpp"
#include "engine/json/json.hpp"

namespace kx {

Json explain_expr(const ExprNode& tree, const EvalScope& scope);

}  // namespace kx
