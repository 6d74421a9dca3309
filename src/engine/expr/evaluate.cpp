/*
 * Computes the Value of an expression tree by recursion over its node kinds. eval_expr hands calls
 * to eval_call, which picks out the lambda and variable forms first and leaves the rest to
 * call_builtin. A list function with a lambda goes to tree_list_function, which runs the lambda
 * body through eval_expr with the current element placed in a row named kInputLambda.
 */
#include "engine/expr/evaluate.hpp"

#include <vector>

#include "engine/expr/compiled.hpp"
#include "engine/expr/conversions.hpp"
#include "engine/expr/functions.hpp"
#include "engine/expr/list_steps.hpp"
#include "engine/expr/list_truth.hpp"
#include "engine/expr/operators.hpp"
#include "engine/expr/truth.hpp"
#include "engine/text/case_mapping.hpp"
#include "engine/values/value_json.hpp"
#include "engine/values/value_text.hpp"

namespace kx {

namespace {

Value copy_or_null(const Value* v) { return v ? *v : Value{Null{}}; }

// Anything but a Json array gives Null, for count too; an empty array gives an empty list for
// filter and 0 for count.
Value tree_list_function(std::string_view name, const Value& list, const LambdaParts& lambda,
                         const EvalScope& scope) {
  const auto* array = std::get_if<Json>(&list);
  if (!array || !array->is_array()) return Null{};
  const Row* outer = scope_lookup(scope, kInputLambda);
  // Starts from a copy of the enclosing lambda's row, so a lambda over y nested in one over x can
  // read both. An inner parameter of the same name replaces the outer one in this copy only.
  Row work = outer ? *outer : row_new();
  // inner keeps the address of work, so one scope serves all elements: each row_set in body shows
  // through it.
  EvalScope inner = scope_with_lambda(scope, work);
  auto body = [&](const Json& element) {
    row_set(work, lambda.param, json_to_value(element));
    return eval_expr(*lambda.body, inner);
  };
  if (name == "filter") {
    // Keeps the original elements; the body's result only decides.
    Json out = Json::array();
    for (const Json& e : *array)
      if (is_truthy(body(e))) out.push_back(e);
    return out;
  }
  if (name == "map") return lambda_map_tree(*array, LambdaTreeContext{work, lambda.param, scope, *lambda.body});
  if (name == "count") {
    std::int64_t n = 0;
    for (const Json& e : *array)
      if (is_truthy(body(e))) ++n;
    return n;
  }
  if (name == "any") return any_truthy_by(*array, body);
  if (name == "all") return all_truthy_by(*array, body);
  // Reached for sum, the one name of is_lambda_list_function not handled above.
  std::vector<Value> results;
  results.reserve(array->size());
  for (const Json& e : *array) results.push_back(body(e));
  return sum_values(results);
}

Value eval_call(const ExprNode::FunctionCall& call, const EvalScope& scope) {
  const std::string& name = call.name;
  if (name == "lambda") return Null{};
  // Reads the lambda row only when the first argument is a text literal; other shapes go on to the
  // tests below.
  if (name == "lambda_arg" && !call.args.empty()) {
    if (const auto* lit = std::get_if<ExprNode::Literal>(&call.args[0].kind)) {
      if (const auto* field = std::get_if<std::string>(&lit->value)) {
        const Row* row = scope_lookup(scope, kInputLambda);
        return row ? copy_or_null(row_get(*row, *field)) : Value{Null{}};
      }
    }
  }
  // Tested before arguments are evaluated, since the body has to run per element. Without a lambda
  // as second argument the same name continues to call_builtin with plain values. Arguments after
  // the second are not evaluated here.
  if (is_lambda_list_function(name) && call.args.size() >= 2) {
    if (auto lambda = lambda_parts(call.args[1])) {
      Value list = eval_expr(call.args[0], scope);
      return tree_list_function(name, list, *lambda, scope);
    }
  }
  if (is_var_name(name)) {
    if (call.args.empty()) return Null{};
    std::string var = value_to_text(eval_expr(call.args[0], scope));
    return copy_or_null(scope_variable(scope, var));
  }
  // Arguments are all evaluated, left to right, before the call, so a builtin cannot skip one.
  std::vector<Value> args;
  args.reserve(call.args.size());
  for (const ExprNode& a : call.args) args.push_back(eval_expr(a, scope));
  return call_builtin(name, args);
}

}  // namespace

Value field_access_value(const Value& v, std::string_view field) {
  const auto* j = std::get_if<Json>(&v);
  if (!j || !j->is_object()) return Null{};
  auto it = j->find(std::string(field));
  if (it == j->end()) return Null{};
  return json_to_value(*it);
}

Value eval_expr(const ExprNode& tree, const EvalScope& scope) {
  using N = ExprNode;
  return std::visit(
      [&](const auto& n) -> Value {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, N::Literal>) {
          return literal_to_value(n.value);
        } else if constexpr (std::is_same_v<T, N::FieldRef>) {
          const Row* row = scope_lookup(scope, n.input);
          return row ? copy_or_null(row_get(*row, n.field)) : Value{Null{}};
        } else if constexpr (std::is_same_v<T, N::DirectFieldRef>) {
          return copy_or_null(resolve_scope_field(scope, n.field));
        } else if constexpr (std::is_same_v<T, N::BinaryOp>) {
          // Both sides are evaluated whatever the operator, AND, OR and COALESCE included.
          Value l = eval_expr(*n.left, scope);
          Value r = eval_expr(*n.right, scope);
          return apply_binary_op(n.op, l, r);
        } else if constexpr (std::is_same_v<T, N::UnaryOp>) {
          Value v = eval_expr(*n.expr, scope);
          return n.op == UnaryOperator::NEG ? negate_value(v) : not_value(v);
        } else if constexpr (std::is_same_v<T, N::FunctionCall>) {
          return eval_call(n, scope);
        } else if constexpr (std::is_same_v<T, N::CaseWhen>) {
          // Conditions after the first truthy one, and the values of branches not chosen, are not
          // evaluated.
          for (const auto& b : n.branches)
            if (is_truthy(eval_expr(*b.condition, scope))) return eval_expr(*b.value, scope);
          return n.default_ ? eval_expr(*n.default_, scope) : Value{Null{}};
        } else if constexpr (std::is_same_v<T, N::Cast>) {
          return cast_value(eval_expr(*n.expr, scope), n.target_type);
        } else if constexpr (std::is_same_v<T, N::FieldAccess>) {
          return field_access_value(eval_expr(*n.expr, scope), n.field);
        } else if constexpr (std::is_same_v<T, N::IsNull>) {
          return is_null(eval_expr(*n.expr, scope));
        } else if constexpr (std::is_same_v<T, N::IsNotNull>) {
          return !is_null(eval_expr(*n.expr, scope));
        } else {
          // Coalesce: arguments after the first non-null one are not evaluated. A new node kind
          // without a branch of its own would land here.
          for (const ExprNode& a : n.args) {
            Value v = eval_expr(a, scope);
            if (!is_null(v)) return v;
          }
          return Null{};
        }
      },
      tree.kind);
}

}  // namespace kx
