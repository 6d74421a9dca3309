/*
 * Checks reading JSON text into a Value when nothing in the text names the variant, so the kind
 * follows from what fits first. The main difference from json_to_value is that a string the
 * decimal reader accepts becomes a Decimal. The last test puts such values in a record and reads
 * it along two routes, straight from text and from a parsed tree, which must agree.
 */
#include "engine/values/value_untagged.hpp"

#include <cmath>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "engine/json/json_reader.hpp"
#include "engine/values/decimal.hpp"

namespace kx {
namespace value_untagged_test {

Value read(std::string_view text) {
  auto r = read_untagged_value_text(text);
  // error() is called only when the read failed, which is why the message checks the result again.
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error());
  return r ? std::move(*r) : Value{};
}

TEST(ValueUntagged, ScalarsTakeTheFirstVariantThatFits) {
  EXPECT_TRUE(std::holds_alternative<Null>(read("null")));
  EXPECT_EQ(std::get<bool>(read("true")), true);
  EXPECT_EQ(std::get<std::int64_t>(read("12")), 12);
  // The two 64-bit limits still fit an Int; the next integer up, two lines below, falls through to
  // a float.
  EXPECT_EQ(std::get<std::int64_t>(read("9223372036854775807")), INT64_MAX);
  EXPECT_EQ(std::get<std::int64_t>(read("-9223372036854775808")), INT64_MIN);
  EXPECT_EQ(std::get<double>(read("9223372036854775808")), 9223372036854775808.0);
  EXPECT_EQ(std::get<double>(read("18446744073709551615")), 18446744073709551616.0);
  EXPECT_EQ(std::get<double>(read("12.0")), 12.0);
  EXPECT_EQ(std::get<double>(read("1e3")), 1000.0);
}

TEST(ValueUntagged, DecimalTextBecomesDecimalWithItsScale) {
  const Value v = read(R"("12.50")");
  ASSERT_TRUE(std::holds_alternative<Decimal>(v));
  EXPECT_EQ(std::get<Decimal>(v).scale, 2);
  EXPECT_EQ(decimal_to_text(std::get<Decimal>(v)), "12.50");
  const Value sci = read(R"("1e3")");
  ASSERT_TRUE(std::holds_alternative<Decimal>(sci));
  // Compared by value, because the scale that an exponent form leaves behind is not the point
  // here. Without its quotes, 1e3 would be a float instead.
  EXPECT_TRUE(decimal_equal(std::get<Decimal>(sci), decimal_from_int(1000)));
  EXPECT_EQ(decimal_to_text(std::get<Decimal>(read(R"("-3")"))), "-3");
}

TEST(ValueUntagged, TextIsDecimalWhenTheDecimalReaderTakesIt) {
  struct Case {
    const char* text;
    const char* decimal;  // nullptr: stays a String
  };
  // Leading zeros, a plus sign, digit separators and exponents are accepted, and the decimal is
  // written back in normal form: 1.5e1 gives 15. A leading blank, an exponent without digits or a
  // hex prefix leaves the text as a String, unchanged.
  for (const Case& c : std::initializer_list<Case>{{"00123", "123"},
                                                   {"+5", "5"},
                                                   {"1_000", "1000"},
                                                   {"1.5e1", "15"},
                                                   {"abc", nullptr},
                                                   {"", nullptr},
                                                   {" 1", nullptr},
                                                   {"1e", nullptr},
                                                   {"0x10", nullptr}}) {
    // The text is placed between quotes without escaping, so a new case must not contain a quote
    // or a backslash.
    const Value v = read(std::string("\"") + c.text + "\"");
    if (c.decimal) {
      ASSERT_TRUE(std::holds_alternative<Decimal>(v)) << c.text;
      EXPECT_EQ(decimal_to_text(std::get<Decimal>(v)), c.decimal) << c.text;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(v)) << c.text;
      EXPECT_EQ(std::get<std::string>(v), c.text);
    }
  }
}

TEST(ValueUntagged, ArraysAndObjectsBecomeJsonInOrder) {
  const Value a = read(R"([1,"x",{"b":1,"a":2}])");
  ASSERT_TRUE(std::holds_alternative<Json>(a));
  EXPECT_EQ(std::get<Json>(a).dump(), R"([1,"x",{"b":1,"a":2}])");
  // With a repeated member the last value wins but the first position stays: z gives 3 and still
  // comes before a.
  const Value o = read(R"({"z":1,"a":2,"z":3})");
  ASSERT_TRUE(std::holds_alternative<Json>(o));
  EXPECT_EQ(std::get<Json>(o).dump(), R"({"z":3,"a":2})");
}

TEST(ValueUntagged, MalformedTextGivesTheReaderError) {
  // The messages carry the column where reading stopped. The unclosed string is four characters
  // long and fails at column 4; in "1 2" the second number begins at column 3. 1e400 is too large
  // for a double and gives an error, not infinity.
  EXPECT_EQ(read_untagged_value_text(R"("abc)").error(), "EOF while parsing a string at line 1 column 4");
  EXPECT_EQ(read_untagged_value_text("[1,]").error(), "trailing comma at line 1 column 4");
  EXPECT_EQ(read_untagged_value_text("1e400").error(), "number out of range at line 1 column 5");
  EXPECT_EQ(read_untagged_value_text("1 2").error(), "trailing characters at line 1 column 3");
}

// A small record whose map holds Values, so the untagged reading is used for a member and not just
// for a whole document.
struct Lane {
  std::string id;
  std::map<std::string, Value> variables;
};

// Stands in the same namespace as Lane so that argument-dependent lookup through Tag<Lane> can
// find it. The tables are static because the function returns a reference that must outlive the
// call.
const RecordDecl& json_record(Tag<Lane>) {
  static constexpr FieldDecl fields[] = {required<&Lane::id>("id"), required<&Lane::variables>("variables")};
  static constexpr RecordDecl decl{"Lane", fields};
  return decl;
}

TEST(ValueUntagged, RecordFieldsOfValueReadTheSameFromTextAndFromValue) {
  const std::string text = R"({"id":"l1","variables":{"a":"12.50","b":"abc","c":12,"d":12.0,"e":[1],"f":null}})";
  auto parsed = parse_json(text);
  // Must hold before the parsed tree is dereferenced for the second route.
  ASSERT_TRUE(parsed);
  auto from_text = read_json_text<Lane>(text);
  auto from_value = read_json_value<Lane>(*parsed);
  ASSERT_TRUE(from_text) << from_text.error();
  ASSERT_TRUE(from_value) << from_value.error();
  // Both results go through the same checks by pointer, so a difference between the two routes
  // shows up as a failure in one pass.
  for (const auto* lane : {&*from_text, &*from_value}) {
    const auto& vars = lane->variables;
    EXPECT_EQ(decimal_to_text(std::get<Decimal>(vars.at("a"))), "12.50");
    EXPECT_EQ(std::get<std::string>(vars.at("b")), "abc");
    EXPECT_EQ(std::get<std::int64_t>(vars.at("c")), 12);
    EXPECT_EQ(std::get<double>(vars.at("d")), 12.0);
    EXPECT_EQ(std::get<Json>(vars.at("e")).dump(), "[1]");
    EXPECT_TRUE(std::holds_alternative<Null>(vars.at("f")));
  }
  // Column 32 is the closing brace, the place where the "e" of "true" was expected.
  EXPECT_EQ(read_json_text<Lane>(R"({"id":"l1","variables":{"a":tru}})").error(),
            "expected ident at line 1 column 32");
}

}  // namespace
}  // namespace kx
