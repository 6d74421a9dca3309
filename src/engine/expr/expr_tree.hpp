// ExprNode: the in-memory expression tree that the designer writes as JSON into
// node settings, and its two readers (from a parsed Json value, and from JSON text).
// Trees own their children and are immutable once read; a tree may be read from
// many threads at once.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/json/json.hpp"
#include "engine/values/value.hpp"

namespace kx {

// The constant of a `Literal` node. No decimal, date or JSON case.
using LiteralValue = std::variant<Null, bool, std::int64_t, double, std::string>;

enum class BinaryOperator : std::uint8_t {
  ADD, SUB, MUL, DIV, MOD, EQ, NE, LT, LTE, GT, GTE, AND, OR, CONCAT, COALESCE
};
enum class UnaryOperator : std::uint8_t { NOT, NEG };

struct ExprNode;
using ExprPtr = std::unique_ptr<ExprNode>;

struct ExprNode {
  struct Literal { LiteralValue value; };
  struct FieldRef { std::string input; std::string field; };
  struct DirectFieldRef { std::string field; };
  struct BinaryOp { BinaryOperator op; ExprPtr left; ExprPtr right; };
  struct UnaryOp { UnaryOperator op; ExprPtr expr; };
  struct FunctionCall { std::string name; std::vector<ExprNode> args; };
  struct CaseBranch { ExprPtr condition; ExprPtr value; };
  struct CaseWhen { std::vector<CaseBranch> branches; ExprPtr default_; };  // default_ may be null
  struct Cast { ExprPtr expr; std::string target_type; };
  struct FieldAccess { ExprPtr expr; std::string field; };
  struct IsNull { ExprPtr expr; };
  struct IsNotNull { ExprPtr expr; };
  struct Coalesce { std::vector<ExprNode> args; };

  // Alternatives in kind order (index = kind position 0..11).
  using Kind = std::variant<Literal, FieldRef, DirectFieldRef, BinaryOp, UnaryOp, FunctionCall, CaseWhen,
                            Cast, FieldAccess, IsNull, IsNotNull, Coalesce>;
  Kind kind;
};
using CaseBranch = ExprNode::CaseBranch;

std::string_view binary_operator_name(BinaryOperator op);  // "ADD", ...
std::string_view unary_operator_name(UnaryOperator op);    // "NOT", "NEG"

// The constant as a Value: null -> Null, boolean -> Bool, integer -> Int, float -> Float, text -> String.
Value literal_to_value(const LiteralValue& literal);

// Reads one tree from a parsed JSON value; the error is the reader's text.
std::expected<ExprNode, std::string> expr_node_from_json(const Json& value);
// Reads one complete JSON document holding a tree; errors carry " at line {} column {}".
std::expected<ExprNode, std::string> expr_node_from_text(std::string_view text);

// Convenience builders (tests, compiled folding and callers that make trees by hand).
ExprNode make_literal(LiteralValue value);
ExprNode make_field_ref(std::string input, std::string field);
ExprNode make_direct_field(std::string field);
ExprNode make_binary(BinaryOperator op, ExprNode left, ExprNode right);
ExprNode make_unary(UnaryOperator op, ExprNode expr);
ExprNode make_call(std::string name, std::vector<ExprNode> args);

}  // namespace kx
