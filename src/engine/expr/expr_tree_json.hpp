// Declarations that make ExprNode a field kind of the record reader, for records
// that hold expression trees (script statements, node settings). Pure; any thread.
#pragma once

#include "engine/expr/expr_tree.hpp"
#include "engine/json/record_reader.hpp"

namespace kx {

// The tagged-union declaration of ExprNode (tag "kind", 24 spellings).
const TaggedDecl& json_tagged(Tag<ExprNode>);

// A child node held by owning pointer.
struct ExprPtrCodec {
  using value_type = ExprPtr;
  static bool read(JsonSource& src, ExprPtr& out);
};
// An optional child: absent or null gives none.
struct OptionalExprPtrCodec {
  using value_type = ExprPtr;
  static bool read(JsonSource& src, ExprPtr& out);
};
using ExprListCodec = ListCodec<JsonCodec<ExprNode>>;

}  // namespace kx
