/*
 * Checks the conversion rules for single values, from plain parsing of text by type up to
 * convert_mapped_value, which applies a transform first and then the type. Results are compared as
 * "Kind:text", so that a value with the right text but the wrong kind fails. The two levels report
 * trouble differently: parse_typed_value returns no value, while convert_mapped_value keeps a
 * value and names the type that failed.
 */
#include "engine/plan/field_typing.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "engine/values/value_text.hpp"

namespace kx {
namespace field_typing_test {

// Precondition: the text is a valid decimal, as the result is dereferenced unchecked.
Decimal dec(const char* text) { return *decimal_parse(text); }

// Kind and text of a value, for compact expectations.
std::string shown(const Value& v) {
  // The names must stand in the order of the alternatives of Value, because index() picks one by
  // position.
  static const char* kinds[] = {"Null", "Bool", "Int", "Float", "Decimal", "String", "Date", "DateTime", "Json"};
  return std::string(kinds[v.index()]) + ":" + value_to_text(v);
}

TEST(FieldTyping, ParseTypedValueByType) {
  struct Case {
    const char* text;
    const char* type;
    const char* expected;  // nullptr: does not convert
  };
  // Text is trimmed before parsing, and blank text is null, not a failure. The two long integers
  // are the lowest std::int64_t and one above the highest. "number" tries an integer first, so 12
  // is Int but 12.5 and 1e3 are Float. "float" refuses the hexadecimal and nan(...) forms that
  // strtod accepts. Text that is not JSON stays a String under "object". Type names are
  // case-sensitive: "Integer" is unknown and just gives the trimmed text.
  const Case cases[] = {
      {" 42 ", "integer", "Int:42"},
      {"+7", "integer", "Int:7"},
      {"-9223372036854775808", "integer", "Int:-9223372036854775808"},
      {"9223372036854775808", "integer", nullptr},
      {"4.2", "integer", nullptr},
      {"-", "integer", nullptr},
      {"", "integer", "Null:"},
      {"  ", "boolean", "Null:"},
      {"12", "number", "Int:12"},
      {"12.5", "number", "Float:12.5"},
      {"1e3", "number", "Float:1000"},
      {"abc", "number", nullptr},
      {".5", "float", "Float:0.5"},
      {"+5.", "float", "Float:5"},
      {"1e999", "float", "Float:inf"},
      {"-Infinity", "float", "Float:-inf"},
      {"NaN", "float", "Float:NaN"},
      {"0x10", "float", nullptr},
      {"nan(1)", "float", nullptr},
      {"1.50", "decimal", "Decimal:1.50"},
      {"1.5e3", "decimal", "Decimal:1500"},
      {"1.5x", "decimal", nullptr},
      {"S\xC3\xAC", "boolean", "Bool:true"},
      {"YES", "boolean", "Bool:true"},
      {"t", "boolean", "Bool:true"},
      {"1", "boolean", "Bool:true"},
      {"N", "boolean", "Bool:false"},
      {"0", "boolean", "Bool:false"},
      {"on", "boolean", nullptr},
      {"off", "boolean", nullptr},
      {R"({"a":1})", "object", R"(Json:{"a":1})"},
      {"42", "object", "Json:42"},
      {"abc", "object", "String:abc"},
      {" 2024-01-02 ", "date", "String:2024-01-02"},
      {" x ", "Integer", "String:x"},
  };
  for (const auto& c : cases) {
    auto v = parse_typed_value(c.text, c.type);
    if (c.expected == nullptr) {
      EXPECT_FALSE(v.has_value()) << c.text << " as " << c.type;
    } else {
      ASSERT_TRUE(v.has_value()) << c.text << " as " << c.type;
      EXPECT_EQ(shown(*v), c.expected) << c.text << " as " << c.type;
    }
  }
}

TEST(FieldTyping, NumberTooLargeForIntegerBecomesFloat) {
  auto v = parse_typed_value("12345678901234567890", "number");
  ASSERT_TRUE(v.has_value());
  ASSERT_TRUE(std::holds_alternative<double>(*v));
  // The 20 digits exceed the std::int64_t range, so the number falls back to a double. The literal
  // is rounded to the same nearest double, which makes an exact comparison possible.
  EXPECT_EQ(std::get<double>(*v), 12345678901234567890.0);
}

// A converting transform decides the type whatever was declared, and to_float yields decimal, not
// float. A text transform such as trim leaves the declared type.
TEST(FieldTyping, TransformOutputType) {
  EXPECT_EQ(transform_output_type("integer", "to_float"), "decimal");
  EXPECT_EQ(transform_output_type("string", "to_int"), "integer");
  EXPECT_EQ(transform_output_type("x", "to_boolean"), "boolean");
  EXPECT_EQ(transform_output_type("x", "to_date"), "date");
  EXPECT_EQ(transform_output_type("integer", "to_string"), "string");
  EXPECT_EQ(transform_output_type("integer", "trim"), "integer");
}

TEST(FieldTyping, ValueHasType) {
  EXPECT_TRUE(value_has_type(Value{Null{}}, "float"));
  EXPECT_TRUE(value_has_type(Value{std::int64_t{1}}, "number"));
  EXPECT_TRUE(value_has_type(Value{dec("1.5")}, "number"));
  // A double does not count as already having the type "float". Converting one still succeeds, as
  // the 2.5 case of ConvertMappedValue shows.
  EXPECT_FALSE(value_has_type(Value{2.5}, "float"));
  EXPECT_TRUE(value_has_type(Value{Date{"2024-01-01"}}, "date"));
  EXPECT_FALSE(value_has_type(Value{std::string("2024-01-01")}, "date"));
  EXPECT_TRUE(value_has_type(Value{std::string("x")}, ""));
  // A type name that is not known matches no text, while the empty type accepts it.
  EXPECT_FALSE(value_has_type(Value{std::string("x")}, "varchar"));
}

TEST(FieldTyping, TextTransforms) {
  // Upper case can lengthen a text: one letter becomes SS. The literal is split before the e
  // because a hex escape would otherwise take it in as a further digit; the B and b below are
  // split for the same reason.
  EXPECT_EQ(mapping_text_transform("stra\xC3\x9F" "e", "uppercase"), "STRASSE");
  EXPECT_EQ(mapping_text_transform("\xC3\x80" "B", "lowercase"), "\xC3\xA0" "b");
  // The leading bytes are a no-break space in UTF-8, so trim removes more than ASCII blanks.
  EXPECT_EQ(mapping_text_transform("\xC2\xA0x ", "trim"), "x");
  EXPECT_EQ(mapping_text_transform("  ", "nullify_empty"), std::nullopt);
  // nullify_empty only looks whether the text is blank; it does not trim what it keeps.
  EXPECT_EQ(mapping_text_transform(" x ", "nullify_empty"), " x ");
  EXPECT_EQ(mapping_text_transform(" x ", "other"), " x ");
}

TEST(FieldTyping, ConvertMappedValue) {
  struct Case {
    Value value;
    const char* type;
    const char* transform;
    const char* expected;
    const char* failed;  // nullptr: no failure
  };
  // The transform runs first, and on failure its result is what is kept: "12a" with uppercase
  // fails as integer and stays "12A". With to_float the target is decimal even though integer was
  // declared, so "3.5" converts and "3.5x" reports decimal. As a boolean, the integer 1 converts
  // but 2 does not. An unknown type such as "Integer" leaves the value untouched, spaces included,
  // and reports no failure.
  const Case cases[] = {
      {std::string(" 42 "), "integer", "", "Int:42", nullptr},
      {std::string(" 4.2 "), "integer", "", "String: 4.2 ", "integer"},
      {std::string(""), "integer", "", "Null:", nullptr},
      {std::int64_t{5}, "integer", "", "Int:5", nullptr},
      {std::int64_t{1}, "boolean", "", "Bool:true", nullptr},
      {std::int64_t{2}, "boolean", "", "Int:2", "boolean"},
      {std::string("   "), "integer", "nullify_empty", "Null:", nullptr},
      {std::string(" x "), "string", "nullify_empty", "String:x", nullptr},
      {std::string(" x "), "string", "", "String: x ", nullptr},
      {std::string(" x "), "string", "trim", "String:x", nullptr},
      {std::int64_t{12}, "string", "", "String:12", nullptr},
      {std::string("12a"), "integer", "uppercase", "String:12A", "integer"},
      {std::string(" ab "), "", "uppercase", "String:AB", nullptr},
      {std::string("3.5"), "integer", "to_float", "Decimal:3.5", nullptr},
      {std::string("3.5x"), "integer", "to_float", "String:3.5x", "decimal"},
      {std::string(" 7 "), "Integer", "", "String: 7 ", nullptr},
      {std::int64_t{7}, "Integer", "", "Int:7", nullptr},
      {2.5, "float", "", "Float:2.5", nullptr},
      {Date{"2024-01-02"}, "date", "", "Date:2024-01-02", nullptr},
      {Null{}, "integer", "to_int", "Null:", nullptr},
  };
  for (const auto& c : cases) {
    auto r = convert_mapped_value(c.value, c.type, c.transform);
    EXPECT_EQ(shown(r.value), c.expected) << shown(c.value) << " " << c.type << "/" << c.transform;
    if (c.failed == nullptr) {
      EXPECT_FALSE(r.failed_type.has_value()) << shown(c.value) << " " << c.type;
    } else {
      // The fallback "-" is no type name, so a missing failure shows up as a mismatch instead of a
      // read of an empty optional.
      EXPECT_EQ(r.failed_type.value_or("-"), c.failed) << shown(c.value) << " " << c.type;
    }
  }
}

}  // namespace
}  // namespace kx
