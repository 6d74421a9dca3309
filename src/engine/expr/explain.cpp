/*
 * Builds the JSON explanation of an expression by evaluating a node, then descending into its
 * children and evaluating those afresh. explain_node reads the overflow counters around its own
 * evaluation and compares the difference with what the children report, which tells an overflow of
 * the node itself from one passed up. A node is computed again for each ancestor explained, so the
 * cost grows with depth.
 */
#include "engine/expr/explain.hpp"

#include "engine/expr/arith_overflow.hpp"
#include "engine/expr/evaluate.hpp"
#include "engine/expr/truth.hpp"
#include "engine/values/value_json.hpp"

namespace kx {

namespace {

// A node's explanation, and the overflows met while its value was computed.
struct Explained {
  Json node;
  OverflowCounts overflows;
};

Explained explain_node(const ExprNode& tree, const EvalScope& scope);

bool is_lambda_list_call(const ExprNode::FunctionCall& call) {
  return is_lambda_list_function(call.name) && call.args.size() >= 2 && lambda_parts(call.args[1]).has_value();
}

// The children's explanations; `met` gathers the overflows their values met.
Json explain_children(const ExprNode& tree, const EvalScope& scope, OverflowCounts& met) {
  using N = ExprNode;
  // Slots follow the order of the operands, with null for an operand that is not explained, so
  // positions keep their meaning. Literals and field references leave the list empty.
  Json c = Json::array();
  auto explain_child = [&](const ExprNode& child, const EvalScope& in) {
    Explained e = explain_node(child, in);
    // A child's total already covers everything below it, so adding the direct children is enough.
    met.ints += e.overflows.ints;
    met.decimals += e.overflows.decimals;
    return std::move(e.node);
  };
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, N::BinaryOp>) {
          c.push_back(explain_child(*n.left, scope));
          c.push_back(explain_child(*n.right, scope));
        } else if constexpr (std::is_same_v<T, N::UnaryOp> || std::is_same_v<T, N::Cast> ||
                             std::is_same_v<T, N::FieldAccess> || std::is_same_v<T, N::IsNull> ||
                             std::is_same_v<T, N::IsNotNull>) {
          c.push_back(explain_child(*n.expr, scope));
        } else if constexpr (std::is_same_v<T, N::FunctionCall>) {
          if (n.name == "lambda" || n.name == "lambda_arg") return;
          if (n.name == "decode_map") {
            c.push_back(n.args.empty() ? Json() : explain_child(n.args[0], scope));
            c.push_back(nullptr);
            for (std::size_t i = 2; i < n.args.size(); ++i) c.push_back(explain_child(n.args[i], scope));
            return;
          }
          // The lambda's slot is null and its body is not explained, so overflows inside the body
          // count as the list call's own.
          bool with_lambda = is_lambda_list_call(n);
          for (std::size_t i = 0; i < n.args.size(); ++i)
            c.push_back(with_lambda && i == 1 ? Json() : explain_child(n.args[i], scope));
        } else if constexpr (std::is_same_v<T, N::CaseWhen>) {
          // Two slots per branch, then one for a default if there is one. With two branches, the
          // first one true, and a default, the list is condition, value, null, null, null.
          bool chosen = false;
          for (const auto& b : n.branches) {
            if (chosen) {
              c.push_back(nullptr);
              c.push_back(nullptr);
              continue;
            }
            c.push_back(explain_child(*b.condition, scope));
            // Evaluated directly rather than through explain_child, so the condition's overflows
            // enter met only once.
            if (is_truthy(eval_expr(*b.condition, scope))) {
              chosen = true;
              c.push_back(explain_child(*b.value, scope));
            } else {
              c.push_back(nullptr);
            }
          }
          if (n.default_) c.push_back(chosen ? Json() : explain_child(*n.default_, scope));
        } else if constexpr (std::is_same_v<T, N::Coalesce>) {
          bool found = false;
          for (const ExprNode& a : n.args) {
            if (found) {
              c.push_back(nullptr);
              continue;
            }
            c.push_back(explain_child(a, scope));
            found = !is_null(eval_expr(a, scope));
          }
        }
      },
      tree.kind);
  return c;
}

Explained explain_node(const ExprNode& tree, const EvalScope& scope) {
  const OverflowCounts before = overflow_counts();
  Json node = Json::object();
  node["v"] = value_to_json(eval_expr(tree, scope));
  // Read before explain_children runs, because its repeated evaluations raise the same counters
  // and would inflate total.
  const OverflowCounts after = overflow_counts();
  const OverflowCounts total{after.ints - before.ints, after.decimals - before.decimals};
  // If a product overflows once inside a sum that does not overflow itself, the product compares 1
  // with 0 and gets "w", while the sum compares 1 with 1 and gets none.
  OverflowCounts in_children;
  node["c"] = explain_children(tree, scope, in_children);
  // The overflows of this node itself, not of the children it explains.
  if (total.ints > in_children.ints) node["w"] = "Int overflow: a result beyond 64 bits is null";
  else if (total.decimals > in_children.decimals) node["w"] = "Decimal overflow: a result beyond 96 bits is null";
  return {std::move(node), total};
}

}  // namespace

Json explain_expr(const ExprNode& tree, const EvalScope& scope) { return explain_node(tree, scope).node; }

}  // namespace kx
