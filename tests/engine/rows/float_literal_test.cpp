/*
 * Checks that a text is read as a floating-point number only if the whole of it is one. Accepted
 * texts are compared with their values, and anything else must give no value.
 */
#include "engine/rows/float_literal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kx {
namespace float_literal_test {

TEST(FloatLiteral, ReadsWholeTextsInStandardSyntax) {
  const double inf = std::numeric_limits<double>::infinity();
  // Numbers out of range are still accepted: 1e400 becomes infinity and 1e-400 becomes 0.
  const std::pair<const char*, double> cases[] = {
      {"3.5", 3.5},       {"-2", -2},        {"+7", 7},          {"5.", 5},       {".5", 0.5},
      {"1e3", 1000},      {"1E-2", 0.01},    {"-1.5e+2", -150},  {"inf", inf},    {"-Infinity", -inf},
      {"INF", inf},       {"1e400", inf},    {"-1e400", -inf},   {"1e-400", 0},   {"0.0000e99999", 0},
      {"007", 7},
  };
  for (const auto& [text, expected] : cases) {
    auto v = read_float_literal(text);
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_EQ(*v, expected) << text;
  }
  // NaN is not equal to itself, so these texts cannot be in the table above and are tested with
  // isnan.
  for (const char* text : {"nan", "NaN", "-nan"}) {
    auto v = read_float_literal(text);
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_TRUE(std::isnan(*v)) << text;
  }
}

// Blanks are not trimmed, an exponent needs digits, and a valid start such as 1.2 in "1.2.3" is
// not enough.
TEST(FloatLiteral, RefusesEverythingElse) {
  for (const char* text : {"", " 3.5", "3.5 ", "abc", "0x10", "1e", "e5", ".", "+", "-", "+-1", "1.2.3", "nan(1)",
                           "infinit", "1,5", "1_000", "--1", "1e+"}) {
    EXPECT_EQ(read_float_literal(text), std::nullopt) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace kx
