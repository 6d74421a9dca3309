// ExprTree: an expression tree as the configuration records hold it, the tree's
// JSON object kept as written. Reading checks the tagged shape (an object whose
// "kind" entry is a text); the expression area reads the full tree from `json`.
// A plain value type; distinct values may be used from distinct threads freely.
#pragma once

#include <expected>
#include <string>

#include "engine/config/reading_hooks.hpp"
#include "engine/json/json.hpp"

namespace kx {

struct ExprTree {
  Json json;
  friend bool operator==(const ExprTree&, const ExprTree&) = default;
};

// Errors: "invalid type: {}, expected internally tagged enum ExprNode",
// "missing field `kind`", "invalid type: {}, expected variant identifier".
template <>
struct JsonCodec<ExprTree> {
  using value_type = ExprTree;
  static bool read(JsonSource& src, ExprTree& out);
};

std::expected<ExprTree, std::string> read_expr_tree(Json value);

}  // namespace kx
