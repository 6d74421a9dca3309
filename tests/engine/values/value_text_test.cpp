/*
 * Checks how a Value is written as plain text. One table covers the variants, and the float tests
 * cover the rule that a float is written in the shortest digits that read back the same, without
 * an exponent. Floats inside a Json value do not follow that rule; they keep the JSON form.
 */
#include "engine/values/value_text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace kx {
namespace value_text_test {

Decimal dec(std::string_view text) {
  auto d = decimal_parse(text);
  EXPECT_TRUE(d.has_value()) << text;
  // value_or avoids dereferencing an empty optional when the literal did not parse; the failure is
  // already recorded.
  return d.value_or(Decimal{});
}

TEST(ValueToText, RendersEachVariant) {
  struct Case {
    const char* name;
    Value value;
    std::string text;
  };
  // Null and the empty string both give "", so the text alone cannot tell them apart. A String is
  // written bare, while a Json string keeps its quotes and escapes. Decimals keep their scale, so
  // 0.00 does not shrink to 0.
  const Case cases[] = {
      {"null", Null{}, ""},
      {"empty string", std::string(), ""},
      {"true", true, "true"},
      {"false", false, "false"},
      {"zero", std::int64_t{0}, "0"},
      {"int", std::int64_t{1234}, "1234"},
      {"int min", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {"decimal 1.50", dec("1.50"), "1.50"},
      {"decimal 0.05", dec("0.05"), "0.05"},
      {"decimal zero scale 2", dec("0.00"), "0.00"},
      {"decimal -12", dec("-12"), "-12"},
      {"decimal -0.001", dec("-0.001"), "-0.001"},
      {"string", std::string("héllo"), "héllo"},
      {"date", Date{"31/01/2024"}, "31/01/2024"},
      {"datetime", DateTime{"2024-01-31T10:00:00Z"}, "2024-01-31T10:00:00Z"},
      {"json object", Json::parse(R"({ "b" : [1, 2.5, "x"], "a" : null })"), R"({"b":[1,2.5,"x"],"a":null})"},
      {"json string keeps quotes", Json("hi \"you\""), R"("hi \"you\"")"},
      {"json float", Json(100.0), "100.0"},
      {"json large float", Json(1e21), "1e+21"},
      {"json nested order", Json::parse(R"({"z":{"y":1,"x":2}})"), R"({"z":{"y":1,"x":2}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(value_to_text(c.value), c.text);
  }
}

TEST(ValueToText, FloatsUseShortestPlainDigits) {
  struct Case {
    double value;
    std::string text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // A whole float drops its point, so 3.0 gives "3", and negative zero keeps its sign.
  // 0.30000000000000004 needs all 17 digits, because fewer would read back as a neighbouring
  // double.
  const Case cases[] = {
      {2.5, "2.5"},
      {3.0, "3"},
      {0.1, "0.1"},
      {100.0, "100"},
      {1e21, "1" + std::string(21, '0')},
      {1e-7, "0.0000001"},
      {0.000001, "0.000001"},
      {-1.25, "-1.25"},
      {0.30000000000000004, "0.30000000000000004"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(value_to_text(c.value), c.text);
  }
}

TEST(ValueToText, HugeAndTinyFloatsStayPlainAndReadBack) {
  const std::string huge = value_to_text(1.5e300);
  // 1.5e300 is 15 followed by 299 zeros, which makes 301 digits.
  EXPECT_EQ(huge.size(), 301u);
  EXPECT_EQ(huge.substr(0, 2), "15");
  EXPECT_EQ(huge.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(std::strtod(huge.c_str(), nullptr), 1.5e300);

  // The ends of the double range, where an exponent would be the natural form; lowest() adds a
  // negative number and denorm_min() the smallest positive one.
  const double extremes[] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
                             std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min()};
  for (double d : extremes) {
    const std::string text = value_to_text(d);
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    // Exact equality is intended: the digits have to lead back to the very same double.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), d) << text;
  }
}

}  // namespace
}  // namespace kx
