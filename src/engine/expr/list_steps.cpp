/*
 * Walks JSON lists one element at a time, turning each into a Value or a text. The two lambda maps
 * share one rhythm: bind the element in the work row, evaluate the body against that row, store
 * the result as JSON. They differ only in evaluating a tree or a compiled body.
 */
#include "engine/expr/list_steps.hpp"

#include "engine/expr/compiled.hpp"
#include "engine/expr/evaluate.hpp"
#include "engine/values/value_json.hpp"

namespace kx {

std::vector<Value> json_list_to_values(const Json& array) {
  std::vector<Value> out;
  out.reserve(array.size());
  for (const Json& e : array) out.push_back(json_to_value(e));
  return out;
}

Json lambda_map_tree(const Json& array, const LambdaTreeContext& ctx) {
  Json out = Json::array();
  // One inner scope serves the whole loop, since row_set changes the row that the scope was built
  // over.
  EvalScope inner = scope_with_lambda(ctx.scope, ctx.work_row);
  for (const Json& e : array) {
    row_set(ctx.work_row, ctx.var_name, json_to_value(e));
    out.push_back(value_to_json(eval_expr(ctx.body, inner)));
  }
  return out;
}

Json lambda_map_compiled(const Json& array, const LambdaCompiledContext& ctx) {
  Json out = Json::array();
  EvalScope inner = scope_with_lambda(ctx.scope, ctx.work_row);
  for (const Json& e : array) {
    row_set(ctx.work_row, ctx.var_name, json_to_value(e));
    out.push_back(value_to_json(eval_compiled(ctx.body, inner).get()));
  }
  return out;
}

std::expected<std::vector<std::string>, std::string> variable_allowed_texts(std::string_view name,
                                                                           const Json& allowed) {
  std::vector<std::string> out;
  for (const Json& e : allowed) {
    if (!e.is_string()) return std::unexpected("variable " + std::string(name) + ": \"allowed\" must contain texts");
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace kx
