/*
 * Walks the tree and gives false at the first call that is not an accepted library function, true
 * when there is none. FunctionCall is the one kind that can refuse by itself; the others pass on
 * the answer of their operands, and leaves are accepted.
 */
#include "engine/expr/expr_row_local.hpp"

#include <type_traits>

#include "engine/expr/functions.hpp"

namespace kx {

bool expr_is_row_local(const ExprNode& tree) {
  using N = ExprNode;
  auto all = [](const std::vector<ExprNode>& nodes) {
    for (const ExprNode& n : nodes) {
      if (!expr_is_row_local(n)) return false;
    }
    return true;
  };
  return std::visit(
      [&](const auto& n) -> bool {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, N::BinaryOp>) {
          return expr_is_row_local(*n.left) && expr_is_row_local(*n.right);
        } else if constexpr (std::is_same_v<T, N::FunctionCall>) {
          const std::string name = builtin_lookup_name(n.name);
          return !is_counter_function(name) && find_builtin(name) != nullptr && all(n.args);
        } else if constexpr (std::is_same_v<T, N::CaseWhen>) {
          // Branches are checked whether or not they would be taken, since different rows can
          // choose different ones.
          for (const auto& b : n.branches) {
            if (!expr_is_row_local(*b.condition) || !expr_is_row_local(*b.value)) return false;
          }
          return !n.default_ || expr_is_row_local(*n.default_);
        } else if constexpr (std::is_same_v<T, N::Coalesce>) {
          return all(n.args);
        } else if constexpr (requires { n.expr; }) {  // UnaryOp, Cast, FieldAccess, IsNull, IsNotNull
          return expr_is_row_local(*n.expr);
        } else {  // Literal, FieldRef, DirectFieldRef
          // A new node kind without an expr member ends up here and counts as row-local unless it
          // gets its own branch.
          return true;
        }
      },
      tree.kind);
}

}  // namespace kx
