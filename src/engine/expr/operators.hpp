// Operators of the expression language: arithmetic (Int with Decimal is exact
// Decimal, anything with Float is Float; an Int or Decimal result beyond its range
// is Null, counted as in arith_overflow.hpp), text concatenation, the one equality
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
// NEG: Int negated (the smallest Int has no negation: Null, an overflow), Float
// sign flipped, anything else Null.
Value negate_value(const Value& a);

// MIN (want_max false) or MAX of a value list; Nulls and NaNs are skipped.
Value numeric_extreme(std::span<const Value> values, bool want_max);

// The running state of numeric_extreme over values added one at a time, in order.
// It keeps the best candidate of each reading (exact, floating point), not the
// values. With `value_order`, a list whose non-Null values are all Strings, all
// Dates or all DateTimes gives its extreme by compare_values instead (the first
// of equal values).
struct NumericExtreme {
  bool want_max = false;
  bool value_order = false;
  bool any = false;
  bool exact = true;          // every value an Int, a Decimal or a decimal text
  Value exact_best;           // the best exact value (a text as its Decimal)
  Decimal exact_best_decimal{};
  Value float_best;           // the best non-NaN number (a text as its double)
  double float_best_double = 0;
  Value first_nan;
  ValueKind kind = ValueKind::Null;  // of every value so far; Null once they differ
  Value ordered_best;         // the best by compare_values while the kind holds
};

void numeric_extreme_add(NumericExtreme& extreme, const Value& value);
Value numeric_extreme_result(const NumericExtreme& extreme);

// The exact number of a value: an Int, a Decimal, or a String whose trimmed text
// reads as a decimal; none for anything else.
std::optional<Decimal> exact_decimal(const Value& v);

struct DecimalList {
  std::vector<Decimal> values;
  bool all_int = true;
};
std::optional<DecimalList> values_as_decimals(std::span<const Value> values);

}  // namespace kx
