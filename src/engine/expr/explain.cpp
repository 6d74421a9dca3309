#include "engine/expr/explain.hpp"

#include "engine/expr/evaluate.hpp"
#include "engine/expr/truth.hpp"
#include "engine/values/value_json.hpp"

namespace kx {

namespace {

bool is_lambda_list_call(const ExprNode::FunctionCall& call) {
  return is_lambda_list_function(call.name) && call.args.size() >= 2 && lambda_parts(call.args[1]).has_value();
}

Json explain_children(const ExprNode& tree, const EvalScope& scope) {
  using N = ExprNode;
  Json c = Json::array();
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, N::BinaryOp>) {
          c.push_back(explain_expr(*n.left, scope));
          c.push_back(explain_expr(*n.right, scope));
        } else if constexpr (std::is_same_v<T, N::UnaryOp> || std::is_same_v<T, N::Cast> ||
                             std::is_same_v<T, N::FieldAccess> || std::is_same_v<T, N::IsNull> ||
                             std::is_same_v<T, N::IsNotNull>) {
          c.push_back(explain_expr(*n.expr, scope));
        } else if constexpr (std::is_same_v<T, N::FunctionCall>) {
          if (n.name == "lambda" || n.name == "lambda_arg") return;
          if (n.name == "decode_map") {
            c.push_back(n.args.empty() ? Json() : explain_expr(n.args[0], scope));
            c.push_back(nullptr);
            for (std::size_t i = 2; i < n.args.size(); ++i) c.push_back(explain_expr(n.args[i], scope));
            return;
          }
          bool with_lambda = is_lambda_list_call(n);
          for (std::size_t i = 0; i < n.args.size(); ++i)
            c.push_back(with_lambda && i == 1 ? Json() : explain_expr(n.args[i], scope));
        } else if constexpr (std::is_same_v<T, N::CaseWhen>) {
          bool chosen = false;
          for (const auto& b : n.branches) {
            if (chosen) {
              c.push_back(nullptr);
              c.push_back(nullptr);
              continue;
            }
            c.push_back(explain_expr(*b.condition, scope));
            if (is_truthy(eval_expr(*b.condition, scope))) {
              chosen = true;
              c.push_back(explain_expr(*b.value, scope));
            } else {
              c.push_back(nullptr);
            }
          }
          if (n.default_) c.push_back(chosen ? Json() : explain_expr(*n.default_, scope));
        } else if constexpr (std::is_same_v<T, N::Coalesce>) {
          bool found = false;
          for (const ExprNode& a : n.args) {
            if (found) {
              c.push_back(nullptr);
              continue;
            }
            c.push_back(explain_expr(a, scope));
            found = !is_null(eval_expr(a, scope));
          }
        }
      },
      tree.kind);
  return c;
}

}  // namespace

Json explain_expr(const ExprNode& tree, const EvalScope& scope) {
  Json node = Json::object();
  node["v"] = value_to_json(eval_expr(tree, scope));
  node["c"] = explain_children(tree, scope);
  return node;
}

}  // namespace kx
