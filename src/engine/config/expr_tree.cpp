/*
 * Reads an expression tree by checking just its outer shape, an object with a text "kind", and
 * keeping the JSON whole; nested nodes are not checked here.
 */
#include "engine/config/expr_tree.hpp"

#include "engine/json/record_reader.hpp"

namespace kx {

bool JsonCodec<ExprTree>::read(JsonSource& src, ExprTree& out) {
  JsonType type{};
  if (!src.peek(type)) return false;
  // The type is peeked first, so a value of another kind is refused before the tree is taken from
  // the source.
  if (type != JsonType::Object) return src.fail_invalid_type("internally tagged enum ExprNode");
  Json tree;
  if (!src.take_json(tree)) return false;
  auto kind = tree.find("kind");
  if (kind == tree.end()) return src.fail(msg_missing_field("kind"));
  if (!kind->is_string()) return src.fail(msg_invalid_type(describe_json(*kind), "variant identifier"));
  // Stored only once every check has passed, so a failed read leaves the caller's value as it was.
  // The move comes last because the kind iterator points into the tree.
  out.json = std::move(tree);
  return true;
}

std::expected<ExprTree, std::string> read_expr_tree(Json value) { return read_json_value<ExprTree>(value); }

}  // namespace kx
