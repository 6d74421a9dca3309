// Sums and means of value lists: exact while every value is exact, integer sums
// that never wrap, rounding of exact means, and the floating-point fallbacks.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/expr/numeric_totals.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace numeric_totals_test {

// Looks the name up by the index of the variant alternative, so the order of names must follow the
// order of kinds in Value.
const char* kind(const Value& v) {
  static const char* const names[] = {"Null", "Bool", "Int", "Float", "Decimal", "String", "Date", "DateTime", "Json"};
  return names[v.index()];
}

// Puts the kind before the text so that an Int 3 and a Decimal 3 do not compare equal. Null has an
// empty text and shows as "Null:".
std::string shown(const Value& v) { return std::string(kind(v)) + ":" + value_to_text(v); }

// Expects a valid decimal text, since the parse result is dereferenced without a check.
Value dec(const char* text) { return *decimal_parse(text); }
Value str(const char* text) { return Value(std::string(text)); }

// Null, Bool and texts that are no number count neither in the sum nor in the divisor: 1, Null, 2
// averages 3 / 2 = 1.5. An integer sum past the Int range becomes a Decimal instead of wrapping,
// and a Decimal sum past its range becomes a Float. A numeric text such as " 0.10 " is exact, but
// "x" beside 4 turns the result into a Float.
TEST(NumericTotals, SumAndAverage) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  const std::string decimal_max = "79228162514264337593543950335";
  // Averages are rounded when they do not end: -5 / 3 gives -1.6667, while 3 / 16 is kept as
  // 0.1875. At the smallest Decimal step, 3 / 2 units rounds up to 2 units.
  struct Case {
    std::vector<Value> values;
    std::string sum;
    std::string average;
  } cases[] = {
      {{}, "Null:", "Null:"},
      {{Null{}, Null{}}, "Null:", "Null:"},
      {{std::int64_t{1}, Null{}, std::int64_t{2}}, "Int:3", "Decimal:1.5"},
      {{max, std::int64_t{1}}, "Decimal:9223372036854775808", "Decimal:4611686018427387904"},
      {{min, std::int64_t{-1}}, "Decimal:-9223372036854775809", "Decimal:-4611686018427387904.5"},
      {{std::int64_t{-1}, std::int64_t{-2}, std::int64_t{-2}}, "Int:-5", "Decimal:-1.6667"},
      {{str(" 0.10 "), dec("0.25")}, "Decimal:0.35", "Decimal:0.175"},
      {{dec("0.00005"), dec("0.00010")}, "Decimal:0.00015", "Decimal:0.000075"},
      {{std::int64_t{1}, std::int64_t{1}, std::int64_t{1}, std::int64_t{0}, std::int64_t{0}, std::int64_t{0}, std::int64_t{0},
        std::int64_t{0}, std::int64_t{0}, std::int64_t{0}, std::int64_t{0}, std::int64_t{0}, std::int64_t{0}, std::int64_t{0},
        std::int64_t{0}, std::int64_t{0}},
       "Int:3", "Decimal:0.1875"},
      {{dec("0.0000000000000000000000000001"), dec("0.0000000000000000000000000002")}, "Decimal:0.0000000000000000000000000003",
       "Decimal:0.0000000000000000000000000002"},
      {{dec(decimal_max.c_str()), std::int64_t{1}}, "Float:" + value_to_text(7.922816251426434e28),
       "Float:" + value_to_text(3.961408125713217e28)},
      {{std::int64_t{1}, 2.5}, "Float:3.5", "Float:1.75"},
      {{str("x"), std::int64_t{4}}, "Float:4", "Float:4"},
      {{str("x"), Value(true)}, "Null:", "Null:"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(numeric_sum(c.values)), c.sum) << c.sum;
    EXPECT_EQ(shown(numeric_average(c.values)), c.average) << c.average;
  }
}

}  // namespace
}  // namespace kx
