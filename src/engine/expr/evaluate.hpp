// eval_expr: the direct (tree-walking) evaluator. It never fails: every undefined
// case yields Null. Evaluation runs on the calling thread and only reads the tree
// and the scope (the lane counter functions excepted, which guard themselves).
#pragma once

#include "engine/expr/eval_scope.hpp"
#include "engine/expr/expr_tree.hpp"
#include "engine/values/value.hpp"

namespace kx {

Value eval_expr(const ExprNode& tree, const EvalScope& scope);

// The member `field` of a Json object value as a Value; Null for anything else.
Value field_access_value(const Value& v, std::string_view field);

}  // namespace kx
