/*
 * Checks the wording that read errors are built from, and how stored JSON values are read into C++
 * types. The describe functions name the value that was found, and the value-source tests show
 * those descriptions inside finished messages of the form "invalid type: X, expected Y". Messages
 * from a stored value carry no line or column.
 */
#include "engine/json/json_source.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "engine/json/record_reader.hpp"

namespace kx {
namespace json_source_test {

TEST(JsonDescribe, FloatsUseShortestDigitsWithPointOrExponent) {
  // Going up, the exponent form starts at 1e16, while 1e15 is still written out; going down, 1e-5
  // is written out and 1e-6 is not. A whole number in plain form keeps ".0", so it still reads as
  // a float.
  const std::pair<double, const char*> cases[] = {
      {1.5, "1.5"},
      {5.0, "5.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.234e33, "1.234e33"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {-2.5e-10, "-2.5e-10"},
      {0.1 + 0.2, "0.30000000000000004"},
      {18446744073709551616.0, "1.8446744073709552e19"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(float_text(value), text) << value;
  EXPECT_EQ(describe_float(1.5), "floating point `1.5`");
}

TEST(JsonDescribe, StringsEscapeQuotesBackslashesAndControls) {
  EXPECT_EQ(describe_string("plain é"), "string \"plain é\"");
  // The length 13 is needed because the text holds a NUL, where a plain C string would end.
  EXPECT_EQ(describe_string(std::string("a\"b\\c\n\r\t\0d\x01\x1f\x7f", 13)),
            "string \"a\\\"b\\\\c\\n\\r\\t\\0d\\u{1}\\u{1f}\\u{7f}\"");
  // C2 85 is U+0085, a control character above ASCII, so it is escaped by code point and not by
  // byte.
  EXPECT_EQ(describe_string("x\xc2\x85y"), "string \"x\\u{85}y\"");
}

TEST(JsonDescribe, EveryJsonTypeHasItsDescription) {
  EXPECT_EQ(describe_json(Json()), "null");
  EXPECT_EQ(describe_json(Json(false)), "boolean `false`");
  EXPECT_EQ(describe_json(Json(std::uint64_t{300})), "integer `300`");
  EXPECT_EQ(describe_json(Json(std::int64_t{-5})), "integer `-5`");
  EXPECT_EQ(describe_json(Json(2.0)), "floating point `2.0`");
  EXPECT_EQ(describe_json(Json("s")), "string \"s\"");
  EXPECT_EQ(describe_json(Json::array()), "sequence");
  EXPECT_EQ(describe_json(Json::object()), "map");
}

TEST(JsonDescribe, UnknownVariantListsSpellings) {
  const std::string_view one[] = {"a"};
  const std::string_view two[] = {"run", "session"};
  const std::string_view three[] = {"inner", "left", "first"};
  EXPECT_EQ(msg_unknown_variant("x", one), "unknown variant `x`, expected `a`");
  EXPECT_EQ(msg_unknown_variant("daily", two), "unknown variant `daily`, expected `run` or `session`");
  EXPECT_EQ(msg_unknown_variant("outer", three), "unknown variant `outer`, expected one of `inner`, `left`, `first`");
  EXPECT_EQ(msg_unknown_variant("x", {}), "unknown variant `x`, there are no variants");
}

TEST(JsonValueSource, SignedJsonIntegersReadByTheirValue) {
  EXPECT_EQ(*read_json_value<std::uint8_t>(Json(std::int64_t{5})), 5);
  EXPECT_EQ(read_json_value<std::uint8_t>(Json(std::int64_t{-1})).error(), "invalid value: integer `-1`, expected u8");
  EXPECT_EQ(read_json_value<std::string>(Json(5)).error(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_json_value<bool>(Json(1)).error(), "invalid type: integer `1`, expected a boolean");
}

TEST(JsonValueSource, ValueIsMissingWhenNoEntryIsPending) {
  const Json obj = Json::parse(R"({"a":1})");
  JsonValueSource src(obj);
  std::size_t hint = 0;
  // Entering the object does not select a member, so peek has no value to look at even though "a"
  // exists.
  ASSERT_TRUE(src.begin_object(hint));
  JsonType t;
  EXPECT_FALSE(src.peek(t));
  EXPECT_EQ(src.error().text(), "value is missing");
}

}  // namespace
}  // namespace kx
