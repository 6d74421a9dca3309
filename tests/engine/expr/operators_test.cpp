/*
 * Pins how operators treat mixed kinds, Null, NaN and the limits of the number ranges. Most tests
 * send operand pairs through apply_binary_op and pass the result to expect_value, which compares
 * the kind first and the text second. Overflow tests read running counters before and after a call
 * and check the difference, so earlier tests do not disturb them. The last tests cover negation,
 * ordering and helpers that work on whole lists of values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/expr/arith_overflow.hpp"
#include "engine/expr/operators.hpp"
#include "engine/values/value_text.hpp"
#include "expr_builders.hpp"

namespace kx {
namespace operators_test {

using test::dec;
using test::json_value;
using B = BinaryOperator;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Compares kind and content; Decimals by text so the scale counts.
void expect_value(const Value& got, const Value& want) {
  // The kind is checked first because the NaN branch reads the result as a double. A failed ASSERT
  // leaves only this helper, so the caller's loop goes on with its next case.
  ASSERT_EQ(value_kind(got), value_kind(want)) << value_to_text(got);
  // NaN is not equal to itself, so it is tested by property.
  if (auto* d = std::get_if<double>(&want); d && std::isnan(*d)) {
    EXPECT_TRUE(std::isnan(std::get<double>(got)));
    return;
  }
  EXPECT_EQ(value_to_text(got), value_to_text(want));
}

struct OpCase {
  B op;
  Value left, right, want;
};

// Int division cuts toward zero: -7 / 2 is -3, and the remainder -7 - (-3 * 2) = -1 takes the sign
// of the left side. A Float on either side makes the result a Float, otherwise a Decimal makes it
// a Decimal. Dividing by zero gives Null for all three kinds, even for -0.0, but a Float remainder
// by zero is NaN.
TEST(Operators, ArithmeticTable) {
  // The smallest Int modulo -1 has its own case because plain C++ leaves that expression
  // undefined; the answer is 0. ADD joins texts as soon as one side is a text and then treats Null
  // as empty, whereas Null + 1 stays Null. CONCAT always gives a text, even for two Nulls.
  const OpCase cases[] = {
      {B::MUL, std::int64_t{2}, 0.5, 1.0},
      {B::ADD, std::int64_t{1}, dec("0.10"), dec("1.10")},
      {B::DIV, std::int64_t{7}, std::int64_t{2}, std::int64_t{3}},
      {B::DIV, std::int64_t{-7}, std::int64_t{2}, std::int64_t{-3}},
      {B::MOD, std::int64_t{-7}, std::int64_t{2}, std::int64_t{-1}},
      {B::MOD, kMin, std::int64_t{-1}, std::int64_t{0}},
      {B::MOD, std::int64_t{7}, std::int64_t{-1}, std::int64_t{0}},
      {B::DIV, dec("1"), dec("3"), dec("0.3333333333333333333333333333")},
      {B::DIV, dec("10"), 4.0, 2.5},
      {B::DIV, std::int64_t{5}, std::int64_t{0}, Null{}},
      {B::DIV, 5.0, 0.0, Null{}},
      {B::DIV, 5.0, -0.0, Null{}},
      {B::DIV, dec("5"), dec("0.00"), Null{}},
      {B::MOD, std::int64_t{5}, std::int64_t{0}, Null{}},
      {B::MOD, dec("5"), std::int64_t{0}, Null{}},
      {B::MOD, 5.0, 0.0, std::nan("")},
      {B::MOD, std::int64_t{5}, 0.0, std::nan("")},
      {B::MOD, -7.5, 2.0, -1.5},
      {B::MUL, dec("79228162514264337593543950335"), std::int64_t{2}, Null{}},
      {B::ADD, dec("79228162514264337593543950335"), std::int64_t{1}, Null{}},
      {B::ADD, std::string("a"), std::int64_t{1}, std::string("a1")},
      {B::ADD, std::int64_t{1}, std::string("2"), std::string("12")},
      {B::ADD, Null{}, std::string("x"), std::string("x")},
      {B::ADD, std::string("a"), Null{}, std::string("a")},
      {B::SUB, std::string("a"), std::int64_t{1}, Null{}},
      {B::ADD, Null{}, std::int64_t{1}, Null{}},
      {B::ADD, true, std::int64_t{1}, Null{}},
      {B::ADD, Value{Date{"2024-01-01"}}, std::int64_t{1}, Null{}},
      {B::CONCAT, Null{}, Null{}, std::string("")},
      {B::CONCAT, std::int64_t{1}, true, std::string("1true")},
      {B::COALESCE, Null{}, std::int64_t{3}, std::int64_t{3}},
      {B::COALESCE, std::int64_t{2}, std::int64_t{3}, std::int64_t{2}},
  };
  for (const auto& c : cases) {
    // Names the operator and operands in a failure, which would otherwise point only at a line
    // inside expect_value.
    SCOPED_TRACE(std::string(binary_operator_name(c.op)) + " " + value_to_text(c.left) + " " + value_to_text(c.right));
    expect_value(apply_binary_op(c.op, c.left, c.right), c.want);
  }
}

// An Int or Decimal result beyond its range is Null and counted once as an
// overflow of its kind; results at the very edge of the range are not.
TEST(Operators, OverflowIsNullAndCounted) {
  const Value big = dec("79228162514264337593543950335");
  // 4294967296 * 2147483648 is 2^32 * 2^31 = 2^63, one past the largest Int, while the negative
  // product -2^63 is exactly the smallest Int and fits. Division by zero is Null as well but must
  // not count as an overflow. Adding 1.0 to the largest Int moves to Float, where nothing
  // overflows. Subtracting 0.6 at the lower Decimal limit fails because no digits are left for the
  // fraction and rounding passes the limit.
  const struct {
    B op;
    Value left, right, want;
    std::uint64_t ints, decimals;
  } cases[] = {
      {B::ADD, kMax, std::int64_t{1}, Null{}, 1, 0},
      {B::ADD, kMin, std::int64_t{-1}, Null{}, 1, 0},
      {B::SUB, kMin, std::int64_t{1}, Null{}, 1, 0},
      {B::SUB, std::int64_t{0}, kMin, Null{}, 1, 0},
      {B::MUL, kMax, kMax, Null{}, 1, 0},
      {B::MUL, kMin, std::int64_t{-1}, Null{}, 1, 0},
      {B::MUL, std::int64_t{4294967296}, std::int64_t{2147483648}, Null{}, 1, 0},
      {B::DIV, kMin, std::int64_t{-1}, Null{}, 1, 0},
      {B::ADD, kMax, std::int64_t{0}, kMax, 0, 0},
      {B::ADD, kMax, kMin, std::int64_t{-1}, 0, 0},
      {B::SUB, std::int64_t{-1}, kMax, kMin, 0, 0},
      {B::MUL, std::int64_t{4294967296}, std::int64_t{-2147483648}, kMin, 0, 0},
      {B::MOD, kMin, std::int64_t{-1}, std::int64_t{0}, 0, 0},
      {B::DIV, std::int64_t{5}, std::int64_t{0}, Null{}, 0, 0},
      {B::MOD, std::int64_t{5}, std::int64_t{0}, Null{}, 0, 0},
      {B::MUL, big, std::int64_t{2}, Null{}, 0, 1},
      {B::ADD, big, std::int64_t{1}, Null{}, 0, 1},
      {B::SUB, dec("-79228162514264337593543950335"), dec("0.6"), Null{}, 0, 1},
      {B::DIV, big, dec("0.1"), Null{}, 0, 1},
      {B::ADD, big, dec("0"), big, 0, 0},
      {B::MOD, dec("5"), std::int64_t{0}, Null{}, 0, 0},
      {B::MOD, dec("5"), dec("0.00"), Null{}, 0, 0},
      {B::ADD, kMax, 1.0, 9223372036854775808.0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(binary_operator_name(c.op)) + " " + value_to_text(c.left) + " " + value_to_text(c.right));
    // The counters keep growing over the whole run, so a copy is taken before each call and only
    // the growth is compared.
    const OverflowCounts before = overflow_counts();
    expect_value(apply_binary_op(c.op, c.left, c.right), c.want);
    EXPECT_EQ(overflow_counts().ints - before.ints, c.ints);
    EXPECT_EQ(overflow_counts().decimals - before.decimals, c.decimals);
  }
}

TEST(Operators, DecimalQuotientHasTwentyEightPlaces) {
  Value q = apply_binary_op(B::DIV, dec("1"), dec("3"));
  EXPECT_EQ(std::get<Decimal>(q).scale, 28);
}

TEST(Operators, ComparisonTable) {
  // A number and a text compare as numbers after trimming, but two texts compare by characters:
  // "1.0" differs from "1.00", and "10" sorts before "9". Float equality is not exact, as 0.1 +
  // 0.2 equals 0.3. A Bool matches the text "true" but not the number 1. Pairs without an order,
  // such as "abc" and 5, are false for both LT and GT, so a false LT does not imply GTE. A Null
  // operand makes the result Null.
  const OpCase cases[] = {
      {B::EQ, std::int64_t{1}, 1.0, true},
      {B::EQ, 0.1 + 0.2, 0.3, true},
      {B::EQ, std::int64_t{1}, std::string(" 1.0 "), true},
      {B::EQ, true, std::int64_t{1}, false},
      {B::EQ, true, std::string("true"), true},
      {B::EQ, std::string("1.0"), std::string("1.00"), false},
      {B::EQ, dec("1.0"), dec("1.00"), true},
      {B::EQ, Null{}, Null{}, Null{}},
      {B::NE, std::int64_t{1}, std::int64_t{2}, true},
      {B::EQ, Value{Date{"2024-01-01"}}, std::string("2024-01-01"), true},
      {B::EQ, json_value("[1,2]"), std::string("[1,2]"), true},
      {B::EQ, std::nan(""), std::nan(""), false},
      {B::LT, std::string("abc"), std::int64_t{5}, false},
      {B::GT, std::string("abc"), std::int64_t{5}, false},
      {B::LT, std::string("10"), std::string("9"), true},
      {B::LT, std::string("10"), std::int64_t{9}, false},
      {B::LT, Value{Date{"2024-01-31"}}, Value{Date{"2024-02-01"}}, true},
      {B::LT, Null{}, std::int64_t{1}, Null{}},
      {B::LTE, std::int64_t{2}, dec("2.00"), true},
      {B::GTE, 1.5, std::int64_t{2}, false},
      {B::LT, true, std::int64_t{5}, false},
      {B::GT, true, std::int64_t{5}, false},
      {B::LT, std::nan(""), 1.0, false},
      {B::GTE, std::nan(""), 1.0, false},
      {B::LT, std::string("ab"), std::string("abc"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(binary_operator_name(c.op)) + " " + value_to_text(c.left) + " " + value_to_text(c.right));
    expect_value(apply_binary_op(c.op, c.left, c.right), c.want);
  }
}

// A false side decides AND and a true side decides OR even when the other is Null; otherwise a
// Null makes the result unknown. The last row shows that operands need not be Bool: the text "0"
// counts as false and 7 as true. NaN counts as true, so its negation is false.
TEST(Operators, ThreeValuedLogic) {
  const Value T = true, F = false, N = Null{};
  const struct {
    Value l, r, and_, or_;
  } rows[] = {
      {T, T, T, T}, {T, F, F, T}, {T, N, N, T}, {F, T, F, T}, {F, F, F, F},
      {F, N, F, N}, {N, T, N, T}, {N, F, F, N}, {N, N, N, N},
      {std::string("0"), std::int64_t{7}, F, T},
  };
  for (const auto& r : rows) {
    expect_value(apply_binary_op(B::AND, r.l, r.r), r.and_);
    expect_value(apply_binary_op(B::OR, r.l, r.r), r.or_);
  }
  expect_value(not_value(Null{}), Null{});
  expect_value(not_value(std::string("0")), true);
  expect_value(not_value(std::nan("")), false);
}

// The smallest Int has no positive counterpart: 2^63 is one past the largest, so the result is
// Null and counted. One above it negates to exactly the largest Int. Decimals and numeric texts
// are refused with Null.
TEST(Operators, NegateRefusesTheSmallestIntAndOtherKinds) {
  const std::uint64_t before = overflows_so_far();
  expect_value(negate_value(kMin), Null{});
  EXPECT_EQ(overflows_so_far() - before, 1u);
  expect_value(negate_value(kMin + 1), kMax);
  expect_value(negate_value(std::int64_t{5}), std::int64_t{-5});
  expect_value(negate_value(1.5), -1.5);
  expect_value(negate_value(dec("1.5")), Null{});
  expect_value(negate_value(std::string("1")), Null{});
}

// Unlike LT and EQ, which answer Null, this ordering puts Null before other values and makes two
// Nulls equivalent. Kinds that cannot be compared stay unordered, so callers must handle that
// fourth result.
TEST(Operators, CompareOperandsPutsNullFirst) {
  EXPECT_EQ(compare_operands(Null{}, std::int64_t{1}), std::partial_ordering::less);
  EXPECT_EQ(compare_operands(std::int64_t{1}, Null{}), std::partial_ordering::greater);
  EXPECT_EQ(compare_operands(Null{}, Null{}), std::partial_ordering::equivalent);
  EXPECT_EQ(compare_operands(true, std::int64_t{1}), std::partial_ordering::unordered);
}

TEST(Operators, NumericExtremeTable) {
  struct Case {
    std::vector<Value> values;
    bool want_max;
    Value want;
  };
  // Null, Bool and texts that are no number are skipped, and with nothing left the result is Null.
  // A numeric text comes back as a number: "3" becomes the Decimal 3, or a Float when the list
  // holds a Float, as with "2.5" beside 1.0. A winning Decimal keeps its scale, 1.50.
  const Case cases[] = {
      {{std::int64_t{1}, Null{}, std::string("3"), std::int64_t{2}}, true, dec("3")},
      {{std::int64_t{1}, 2.5}, true, 2.5},
      {{Null{}}, true, Null{}},
      {{}, false, Null{}},
      {{std::string("x"), true}, true, Null{}},
      {{std::int64_t{2}, dec("1.50"), std::int64_t{3}}, false, dec("1.50")},
      {{std::string("2.5"), 1.0}, true, 2.5},
      // A NaN is skipped wherever it stands.
      {{1.0, std::nan(""), 5.0}, false, 1.0},
      {{std::nan(""), 1.0, 5.0}, false, 1.0},
      {{1.0, 5.0, std::nan("")}, false, 1.0},
      {{5.0, std::nan(""), 1.0}, true, 5.0},
      {{std::nan(""), 5.0, 1.0}, true, 5.0},
  };
  for (const auto& c : cases) expect_value(numeric_extreme(c.values, c.want_max), c.want);
}

TEST(Operators, NumericExtremeKeepsFirstOfEqualValues) {
  // 1.0 and 1 are equal in value, so the kind of the result shows that the earlier one was kept.
  std::vector<Value> values = {std::int64_t{2}, dec("1.0"), std::int64_t{1}};
  expect_value(numeric_extreme(values, false), dec("1.0"));
}

// A numeric text converts after trimming but clears all_int. A single Float makes the whole
// conversion fail, since it could not stay exact. An empty list succeeds with all_int set.
TEST(Operators, ValuesAsDecimalsFlagsAllInts) {
  std::vector<Value> ints = {std::int64_t{1}, std::int64_t{2}};
  auto a = values_as_decimals(ints);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->all_int);
  std::vector<Value> mixed = {std::int64_t{1}, std::string(" 2.5 ")};
  auto b = values_as_decimals(mixed);
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->all_int);
  std::vector<Value> with_float = {std::int64_t{1}, 2.0};
  EXPECT_FALSE(values_as_decimals(with_float));
  EXPECT_TRUE(values_as_decimals(std::span<const Value>{})->all_int);
}

}  // namespace
}  // namespace kx
