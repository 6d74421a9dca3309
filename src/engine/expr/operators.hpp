// Operators of the expression language: arithmetic (Int wraps, Int with Decimal is
// exact Decimal, anything with Float is Float), text concatenation, the one equality
// and ordering of values shared by operators and functions, three-valued logic and
// the numeric MIN/MAX of value lists. Operators never fail: no meaning gives Null.
// Pure functions, callable from any thread.
#pragma once

#include <compare>
#include <optional>
#include <span>
#include <vector>

#include "engine/expr/expr_tree.hpp"
#include "engine/values/value.hpp"

namespace kx {

Value apply_binary_op(BinaryOperator op, const Value& left, const Value& right);

bool values_equal(const Value& a, const Value& b);
// Null first; numbers by value; texts by bytes; unordered for incomparable pairs.
std::partial_ordering compare_operands(const Value& a, const Value& b);
std::partial_ordering compare_numeric(const Value& a, const Value& b);

Value logic_and(const Value& a, const Value& b);
Value logic_or(const Value& a, const Value& b);
Value not_value(const Value& a);
// NEG: Int negated with wrap-around, Float sign flipped, anything else Null.
Value negate_value(const Value& a);

// MIN (want_max false) or MAX of a value list; Nulls and NaNs are skipped.
Value numeric_extreme(std::span<const Value> values, bool want_max);

struct DecimalList {
  std::vector<Decimal> values;
  bool all_int = true;
};
std::optional<DecimalList> values_as_decimals(std::span<const Value> values);

// Int arithmetic with two's complement wrap-around and no undefined behaviour.
std::int64_t wrapping_add(std::int64_t a, std::int64_t b);
std::int64_t wrapping_sub(std::int64_t a, std::int64_t b);
std::int64_t wrapping_mul(std::int64_t a, std::int64_t b);
std::int64_t wrapping_neg(std::int64_t a);

}  // namespace kx
