/*
 * Checks the conversions between Json and the Value variant in both directions, plus the tagged
 * form that keeps decimals exact, reading variables from an object, and cloning. Results going to
 * Json are mostly compared as dumped text, which also pins member order and number form. Results
 * coming back as Value go through a helper that compares the variant first and then the content.
 * The round-trip test records which variants change on the way.
 */
#include "engine/values/value_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/json/json_writer.hpp"

namespace kx {
namespace value_json_test {

Decimal dec(std::string_view text) {
  auto d = decimal_parse(text);
  // A bad literal is reported here and then replaced by a default Decimal, so the table that uses
  // it can still be built.
  EXPECT_TRUE(d.has_value()) << text;
  return d.value_or(Decimal{});
}

// Same variant and same content (a Decimal's scale and sign included).
void expect_same(const Value& actual, const Value& expected) {
  // Has to come first: on a mismatch the ASSERT leaves this helper, so the std::get calls below
  // cannot meet another alternative and throw.
  ASSERT_EQ(actual.index(), expected.index());
  if (const auto* d = std::get_if<Decimal>(&expected)) {
    const auto& a = std::get<Decimal>(actual);
    EXPECT_EQ(a.lo, d->lo);
    EXPECT_EQ(a.hi, d->hi);
    EXPECT_EQ(a.scale, d->scale);
    EXPECT_EQ(a.negative, d->negative);
  } else if (const auto* f = std::get_if<double>(&expected)) {
    const double a = std::get<double>(actual);
    // NaN is not equal to itself, so it needs its own test.
    if (std::isnan(*f)) {
      EXPECT_TRUE(std::isnan(a));
    } else {
      EXPECT_EQ(a, *f);
      // 0.0 and -0.0 compare equal; only the sign bit tells them apart.
      EXPECT_EQ(std::signbit(a), std::signbit(*f));
    }
  } else if (const auto* j = std::get_if<Json>(&expected)) {
    EXPECT_EQ(json_dump(std::get<Json>(actual)), json_dump(*j));
  } else if (const auto* s = std::get_if<std::string>(&expected)) {
    EXPECT_EQ(std::get<std::string>(actual), *s);
  } else if (const auto* i = std::get_if<std::int64_t>(&expected)) {
    EXPECT_EQ(std::get<std::int64_t>(actual), *i);
  } else if (const auto* b = std::get_if<bool>(&expected)) {
    EXPECT_EQ(std::get<bool>(actual), *b);
  }
}

TEST(JsonToValue, ConvertsEachJsonKindFromText) {
  struct Case {
    const char* json;
    Value expected;
  };
  // Integers stay Int up to the signed 64-bit limits; one past the maximum turns into a float. A
  // number with a point or an exponent is a float even when whole, as 12.0 and 1e3 are. Strings
  // stay strings, also when they look like a decimal or a date.
  const Case cases[] = {
      {"null", Null{}},
      {"true", true},
      {"false", false},
      {"0", std::int64_t{0}},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", 9223372036854775808.0},
      {"18446744073709551615", 18446744073709551616.0},  // 2^64, the nearest float
      {"12.0", 12.0},
      {"-0.0", -0.0},
      {"1e3", 1000.0},
      {"\"12.50\"", std::string("12.50")},
      {"\"2024-01-31\"", std::string("2024-01-31")},
      {"[1,\"a\"]", Json::parse("[1,\"a\"]")},
      {"{\"b\":1,\"a\":{\"z\":1,\"y\":2}}", Json::parse("{\"b\":1,\"a\":{\"z\":1,\"y\":2}}")},
  };
  for (const Case& c : cases) {
    // The trace names the table row, since a failure inside the shared helper would otherwise
    // point just to the helper.
    SCOPED_TRACE(c.json);
    expect_same(json_to_value(Json::parse(c.json)), c.expected);
  }
}

TEST(JsonToValue, SignedFormOfNonNegativeIntegerIsInt) {
  // The parser stores 7 as an unsigned number, while this constructor stores it as a signed one;
  // both forms must give an Int.
  expect_same(json_to_value(Json(std::int64_t{7})), std::int64_t{7});
}

TEST(JsonToValue, ObjectKeepsMemberOrder) {
  // The names are out of alphabetical order at both levels, so a container that sorts its keys
  // would fail here.
  const Value v = json_to_value(Json::parse(R"({"zeta":1,"alpha":2,"mid":[{"y":1,"x":2}]})"));
  EXPECT_EQ(json_dump(std::get<Json>(v)), R"({"zeta":1,"alpha":2,"mid":[{"y":1,"x":2}]})");
}

TEST(JsonToValue, MovesArraysInsteadOfCopying) {
  Json array = Json::parse("[1,2,3]");
  // The address of the array's own storage is noted before the move. Finding the same address
  // inside the Value shows that the elements changed owner and were not copied.
  const Json::array_t* storage = array.get_ptr<Json::array_t*>();
  const Value v = json_to_value(std::move(array));
  EXPECT_EQ(std::get<Json>(v).get_ptr<const Json::array_t*>(), storage);
}

TEST(ValueToJson, ConvertsEachVariant) {
  struct Case {
    const char* name;
    Value value;
    const char* json;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // JSON has no NaN or infinity, so these become null. A Decimal passes through a float and loses
  // its trailing zero, 0.10 giving 0.1, while a whole float is written 12.0, which reads back as a
  // float and not as an Int.
  const Case cases[] = {
      {"null", Null{}, "null"},
      {"bool", true, "true"},
      {"int", std::int64_t{42}, "42"},
      {"negative int", std::int64_t{-42}, "-42"},
      {"int min", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {"float", 2.5, "2.5"},
      {"integral float", 12.0, "12.0"},
      {"negative zero", -0.0, "-0.0"},
      {"nan", std::numeric_limits<double>::quiet_NaN(), "null"},
      {"inf", inf, "null"},
      {"-inf", -inf, "null"},
      {"decimal 0.10", dec("0.10"), "0.1"},
      {"decimal 1.50", dec("1.50"), "1.5"},
      {"string", std::string("a\"b"), R"("a\"b")"},
      {"date", Date{"2024-01-31"}, R"("2024-01-31")"},
      {"datetime", DateTime{"2024-01-31T10:00:00"}, R"("2024-01-31T10:00:00")"},
      {"json", Json::parse(R"({"b":[1],"a":"x"})"), R"({"b":[1],"a":"x"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_dump(value_to_json(c.value)), c.json);
  }
}

TEST(ValueToJson, NonNegativeIntUsesUnsignedFormAndNegativeSigned) {
  EXPECT_TRUE(value_to_json(std::int64_t{0}).is_number_unsigned());
  EXPECT_TRUE(value_to_json(std::int64_t{5}).is_number_unsigned());
  const Json negative = value_to_json(std::int64_t{-5});
  EXPECT_TRUE(negative.is_number_integer());
  // is_number_integer is true for signed and unsigned numbers alike, so the signed form needs this
  // second check.
  EXPECT_FALSE(negative.is_number_unsigned());
}

TEST(ValueToJson, DecimalBecomesFloatAndNegativeZeroStaysNegative) {
  const Json d = value_to_json(dec("0.10"));
  ASSERT_TRUE(d.is_number_float());
  EXPECT_EQ(d.get<double>(), 0.1);
  const Json z = value_to_json(-0.0);
  ASSERT_TRUE(z.is_number_float());
  EXPECT_TRUE(std::signbit(z.get<double>()));
}

TEST(ValueToJsonTagged, DecimalBecomesMarkerWithExactText) {
  struct Case {
    const char* decimal;
    const char* json;
  };
  // The exact text is kept, including the scale. The last row, 2^96 - 1, has 29 digits, far more
  // than a double can hold, so a detour through a float would show.
  const Case cases[] = {
      {"34.50", R"({"$kx_decimal":"34.50"})"},
      {"-0.001", R"({"$kx_decimal":"-0.001"})"},
      {"0.10", R"({"$kx_decimal":"0.10"})"},
      {"-12", R"({"$kx_decimal":"-12"})"},
      {"79228162514264337593543950335", R"({"$kx_decimal":"79228162514264337593543950335"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decimal);
    EXPECT_EQ(json_dump(value_to_json_tagged(dec(c.decimal))), c.json);
  }
}

TEST(ValueToJsonTagged, OtherVariantsAsUntagged) {
  // A Json value that already looks like a marker; it must pass through as it is and not be
  // wrapped a second time.
  const Json marker = Json::parse(R"({"$kx_decimal":"1.50"})");
  const Value values[] = {Null{}, true, std::int64_t{-3}, 0.5, std::numeric_limits<double>::quiet_NaN(),
                          std::string("1.50"), Date{"2024-01-01"}, marker};
  for (const Value& v : values) {
    EXPECT_EQ(json_dump(value_to_json_tagged(v)), json_dump(value_to_json(v)));
  }
  EXPECT_EQ(value_to_json_tagged(marker), marker);
}

TEST(ValueJsonRoundTrip, ScalarsComeBackAndOthersChangeVariant) {
  struct Case {
    const char* name;
    Value value;
    Value back;
  };
  // The "back" column shows what plain JSON cannot carry: a Decimal returns as a float, dates and
  // date-times return as strings, and NaN and infinity return as Null.
  const Case cases[] = {
      {"null", Null{}, Null{}},
      {"bool", false, false},
      {"int", std::int64_t{-7}, std::int64_t{-7}},
      {"int max", std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()},
      {"float", 0.1, 0.1},
      {"negative zero", -0.0, -0.0},
      {"decimal", dec("12.50"), 12.5},
      {"date", Date{"2024-01-31"}, std::string("2024-01-31")},
      {"datetime", DateTime{"2024-01-31 10:00"}, std::string("2024-01-31 10:00")},
      {"nan", std::numeric_limits<double>::quiet_NaN(), Null{}},
      {"inf", std::numeric_limits<double>::infinity(), Null{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same(json_to_value(value_to_json(c.value)), c.back);
  }
}

TEST(VariablesFromJson, KeepsNumericTextsAsStrings) {
  const Variables vars =
      variables_from_json(Json::parse(R"({"a":"12.50","b":"1e3","c":"abc","d":12,"e":12.0,"f":[1],"g":null})"));
  ASSERT_EQ(vars.size(), 7u);
  // No text is turned into a Decimal on this path, unlike in read_untagged_value_text, where
  // "12.50" becomes one.
  expect_same(vars.at("a"), std::string("12.50"));
  expect_same(vars.at("b"), std::string("1e3"));
  expect_same(vars.at("c"), std::string("abc"));
  expect_same(vars.at("d"), std::int64_t{12});
  expect_same(vars.at("e"), 12.0);
  expect_same(vars.at("f"), Json::parse("[1]"));
  expect_same(vars.at("g"), Null{});
}

TEST(VariablesFromJson, NonObjectGivesNoVariables) {
  // Input of the wrong kind is not an error here; an array and a null both give an empty map.
  EXPECT_TRUE(variables_from_json(Json::parse("[1,2]")).empty());
  EXPECT_TRUE(variables_from_json(Json()).empty());
}

TEST(CloneValue, CopiesJsonTreeWithMemberOrderIndependently) {
  const Value original = Json::parse(R"({"z":{"b":1,"a":2},"y":[{"d":1,"c":2}],"x":"t"})");
  Value copy = clone_value(original);
  EXPECT_EQ(json_dump(std::get<Json>(copy)), R"({"z":{"b":1,"a":2},"y":[{"d":1,"c":2}],"x":"t"})");
  // Changing a nested member of the copy shows that the clone is deep: a shared subtree would
  // change the source too.
  std::get<Json>(copy)["z"]["b"] = 99;
  EXPECT_EQ(std::get<Json>(original)["z"]["b"], 1);
}

TEST(CloneValue, KeepsVariantAndContent) {
  // -1.500 has scale 3 and -0.0 has a sign bit; the helper compares both, so a clone that
  // normalised numbers would fail.
  const Value values[] = {Null{},        true,           std::int64_t{-1}, -0.0,
                          dec("-1.500"), std::string("é"), Date{"d"},        DateTime{"dt"}};
  for (const Value& v : values) {
    SCOPED_TRACE(v.index());
    expect_same(clone_value(v), v);
  }
}

}  // namespace
}  // namespace kx
