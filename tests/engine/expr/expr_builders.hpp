// Small builders of expression trees, rows and scopes for the expression tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/expr/eval_scope.hpp"
#include "engine/expr/expr_tree.hpp"
#include "engine/rows/row.hpp"
#include "engine/values/value.hpp"

namespace kx::test {

inline ExprNode lit_null() { return make_literal(Null{}); }
inline ExprNode lit(bool b) { return make_literal(b); }
// Without this overload lit(1) would not compile: an int converts equally well to bool,
// std::int64_t and double.
inline ExprNode lit(int v) { return make_literal(std::int64_t{v}); }
inline ExprNode lit(std::int64_t v) { return make_literal(v); }
inline ExprNode lit(double v) { return make_literal(v); }
// Without this overload a string literal would pick lit(bool), since a pointer converts to bool,
// and silently become true.
inline ExprNode lit(const char* s) { return make_literal(std::string(s)); }
inline ExprNode field(std::string input, std::string name) { return make_field_ref(std::move(input), std::move(name)); }
inline ExprNode bare(std::string name) { return make_direct_field(std::move(name)); }
inline ExprNode bin(BinaryOperator op, ExprNode l, ExprNode r) { return make_binary(op, std::move(l), std::move(r)); }
inline ExprNode un(UnaryOperator op, ExprNode e) { return make_unary(op, std::move(e)); }

template <class... A>
std::vector<ExprNode> nodes(A&&... a) {
  // push_back moves each temporary in, which a braced list could not do. The comma fold runs from
  // left to right, so arguments keep their written order.
  std::vector<ExprNode> out;
  (out.push_back(std::forward<A>(a)), ...);
  return out;
}
template <class... A>
ExprNode call(std::string name, A&&... a) {
  return make_call(std::move(name), nodes(std::forward<A>(a)...));
}
// A lambda is an ordinary call named "lambda", holding the parameter name as a text literal and
// then the body. larg refers to the parameter by the same name.
inline ExprNode lambda(const char* param, ExprNode body) { return call("lambda", lit(param), std::move(body)); }
inline ExprNode larg(const char* param) { return call("lambda_arg", lit(param)); }

// The default is moved out of the caller's node, which must not be used afterwards. A null pointer
// leaves the CASE without a default.
inline ExprNode case_when(std::vector<std::pair<ExprNode, ExprNode>> branches, ExprNode* dflt = nullptr) {
  ExprNode::CaseWhen cw;
  for (auto& [c, v] : branches)
    cw.branches.push_back({std::make_unique<ExprNode>(std::move(c)), std::make_unique<ExprNode>(std::move(v))});
  if (dflt) cw.default_ = std::make_unique<ExprNode>(std::move(*dflt));
  return ExprNode{std::move(cw)};
}
inline ExprNode coalesce(std::vector<ExprNode> args) { return ExprNode{ExprNode::Coalesce{std::move(args)}}; }
inline ExprNode cast(ExprNode e, std::string type) {
  return ExprNode{ExprNode::Cast{std::make_unique<ExprNode>(std::move(e)), std::move(type)}};
}
inline ExprNode access(ExprNode e, std::string member) {
  return ExprNode{ExprNode::FieldAccess{std::make_unique<ExprNode>(std::move(e)), std::move(member)}};
}
inline ExprNode is_null_node(ExprNode e) { return ExprNode{ExprNode::IsNull{std::make_unique<ExprNode>(std::move(e))}}; }

inline Row make_row(std::vector<std::pair<std::string, Value>> cols) {
  Row r = row_new();
  for (auto& [k, v] : cols) row_set(r, k, std::move(v));
  return r;
}

// The parse result is dereferenced unchecked, so the text must be a valid decimal.
inline Value dec(const char* text) { return *decimal_parse(text); }
inline Value json_value(const char* text) { return Json::parse(text); }

}  // namespace kx::test
