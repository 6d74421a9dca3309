// List steps shared by the list functions: JSON elements to values, mapping a
// lambda body over a list (tree and compiled forms), and reading the "allowed"
// texts of a declared variable. Run on the calling thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/eval_scope.hpp"
#include "engine/expr/expr_tree.hpp"
#include "engine/json/json.hpp"
#include "engine/rows/row.hpp"

namespace kx {

struct CompiledExpr;

// The elements of a JSON array as values (json_to_value), in order.
std::vector<Value> json_list_to_values(const Json& array);

// What a lambda mapping needs: the work row (the lambda's variable is set in it,
// other fields stay), the variable name, the enclosing scope and the body.
struct LambdaTreeContext {
  Row& work_row;
  std::string_view var_name;
  const EvalScope& scope;
  const ExprNode& body;
};
struct LambdaCompiledContext {
  Row& work_row;
  std::string_view var_name;
  const EvalScope& scope;
  const CompiledExpr& body;
};

// One JSON result (value_to_json of the body's value) per element, in order.
Json lambda_map_tree(const Json& array, const LambdaTreeContext& ctx);
Json lambda_map_compiled(const Json& array, const LambdaCompiledContext& ctx);

// Each element must be a JSON string; else 'variable {}: "allowed" must contain texts'.
std::expected<std::vector<std::string>, std::string> variable_allowed_texts(std::string_view name,
                                                                           const Json& allowed);

}  // namespace kx
