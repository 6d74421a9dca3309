// The quick number reading gives what the full rules give, wherever it reads.
#include "nodes/file/plain_number.hpp"

#include <gtest/gtest.h>

#include <string>

#include "engine/plan/field_typing.hpp"

namespace kx {
namespace plain_number_test {

// Spells out the kind and every part of a value, so that equal amounts of different form do not
// pass as equal: 1.50 and 1.5 differ in scale, and an integer differs from a decimal.
std::string shown(const std::optional<Value>& v) {
  if (!v) return "none";
  if (const auto* i = std::get_if<std::int64_t>(&*v)) return "int " + std::to_string(*i);
  if (const auto* d = std::get_if<Decimal>(&*v)) {
    return "decimal " + std::to_string(d->hi) + ":" + std::to_string(d->lo) + " scale " + std::to_string(d->scale) +
           (d->negative ? " negative" : "");
  }
  return "other kind " + std::to_string(v->index());
}

// The quick readers may decline any text, and false does not mean that it is no number. What they
// do accept must match parse_typed_value exactly.
TEST(PlainNumber, ReadsAsTheFullRulesOrLeavesThemTheText) {
  struct Case {
    std::string text;
    bool int_quick;
    bool decimal_quick;
  };
  // The limit is 18 digits, counted on both sides of the point. Any 18-digit number fits in 64
  // signed bits, whereas 19 digits may not: 9223372036854775807 fits and the next number does not,
  // so both are left to the full rules. A decimal needs a digit on at least one side of the point.
  const Case cases[] = {
      {"0", true, true},
      {"42", true, true},
      {"+42", true, true},
      {"-42", true, true},
      {"-0", true, true},
      {"007", true, true},
      {"123456789012345678", true, true},      // 18 digits
      {"-123456789012345678", true, true},
      {"1234567890123456789", false, false},   // 19 digits: the full rules
      {"9223372036854775807", false, false},
      {"9223372036854775808", false, false},   // beyond 64 bits
      {"-9223372036854775808", false, false},
      {"99999999999999999999999999999", false, false},
      {"120.79", false, true},
      {"-0.00", false, true},
      {"+1.50", false, true},
      {".5", false, true},
      {"5.", false, true},
      {"0.00000000000000001", false, true},
      {"1.23456789012345678", false, true},    // 18 digits
      {"1.234567890123456789", false, false},  // 19 digits
      {"0.0000000000000000000000000000015", false, false},
      {"12345678901234567890.123456789", false, false},
      {"", false, false},
      {"-", false, false},
      {"+", false, false},
      {".", false, false},
      {"-.", false, false},
      {"1.2.3", false, false},
      {"1e3", false, false},
      {"-1.5E-2", false, false},
      {"1_000", false, false},
      {"12a", false, false},
      {"0x10", false, false},
      {"+-1", false, false},
      {"\xD9\xA3", false, false},  // a digit that is not ASCII
  };
  for (const Case& c : cases) {
    std::int64_t i = 0;
    const bool int_quick = plain_int(c.text, i);
    EXPECT_EQ(int_quick, c.int_quick) << c.text;
    if (int_quick) {
      EXPECT_EQ(shown(Value{i}), shown(parse_typed_value(c.text, "integer"))) << c.text;
    }
    if (int_quick) {
      // The "number" type must also give an integer for whole text, so "007" is int 7 under both
      // types.
      EXPECT_EQ(shown(Value{i}), shown(parse_typed_value(c.text, "number"))) << c.text;
    }
    Decimal d;
    const bool decimal_quick = plain_decimal(c.text, d);
    EXPECT_EQ(decimal_quick, c.decimal_quick) << c.text;
    if (decimal_quick) {
      // Whole numbers go through here as well, since "42" is also a plain decimal.
      EXPECT_EQ(shown(Value{d}), shown(parse_typed_value(c.text, "decimal"))) << c.text;
    }
  }
}

}  // namespace
}  // namespace kx
