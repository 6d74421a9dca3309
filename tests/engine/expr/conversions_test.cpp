/*
 * Checks the conversion helpers directly, without building expression trees. Casts go through a
 * table whose rows give an input, a target name and the expected value, and expect_value compares
 * kind and written text. The remaining tests cover decimal parsing, emptiness, dotted JSON paths
 * and turning JSON into a row. Input that cannot be converted yields a null, an empty result or a
 * null pointer, so the tests look for these instead of exceptions.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/expr/conversions.hpp"
#include "engine/values/value_text.hpp"
#include "expr_builders.hpp"

namespace kx {
namespace conversions_test {

using test::dec;
using test::json_value;

// The kind is compared first, so an Int 5 cannot pass for the text "5" even if both are written
// alike. A failed ASSERT_EQ leaves only this helper, and the calling loop goes on with its next
// row.
void expect_value(const Value& got, const Value& want) {
  ASSERT_EQ(value_kind(got), value_kind(want)) << value_to_text(got);
  EXPECT_EQ(value_to_text(got), value_to_text(want));
}

TEST(CastValue, TargetsTable) {
  // Fractions are cut toward zero, so -2.7 gives -2 and the decimal 2.9 gives 2. The text "42.0"
  // is no Int, although a Float may lose its fraction. NaN becomes 0, while 1e30 becomes null. For
  // bool only the text "false" is shown to be false; "no" is true. An Int cast to "Int" and a text
  // cast to "datetime" or "json" come back as they went in.
  const struct {
    Value in;
    const char* target;
    Value want;
  } cases[] = {
      {std::string(" 42 "), "int", std::int64_t{42}},
      {std::string("42.0"), "int", Null{}},
      {std::string("+"), "int", Null{}},
      {std::string(""), "integer", Null{}},
      {-2.7, "integer", std::int64_t{-2}},
      // Beyond 64 bits: no Int, rather than the nearest bound.
      {1e30, "int", Null{}},
      {-1e30, "int", Null{}},
      {std::nan(""), "int", std::int64_t{0}},
      {dec("2.9"), "int", std::int64_t{2}},
      {dec("79228162514264337593543950335"), "int", Null{}},
      {true, "int", std::int64_t{1}},
      {Null{}, "int", Null{}},
      {std::string("1e3"), "float", 1000.0},
      {Value{Date{"2024-01-01"}}, "float", Null{}},
      {std::string("1e3"), "decimal", dec("1000")},
      {std::string("1_000"), "decimal", dec("1000")},
      {std::string(" .5 "), "decimal", dec("0.5")},
      {std::string("abc"), "decimal", Null{}},
      {0.1, "decimal", dec("0.1")},
      {true, "decimal", Null{}},
      {Null{}, "text", std::string("")},
      {std::int64_t{5}, "string", std::string("5")},
      {Null{}, "bool", false},
      {std::string("false"), "boolean", false},
      {std::string("no"), "bool", true},
      {std::string("31/12/2024"), "date", Value{Date{"2024-12-31"}}},
      {std::string("20241231"), "date", Value{Date{"2024-12-31"}}},
      {std::string("2024-12-31"), "date", Value{Date{"2024-12-31"}}},
      {std::string("12/31/2024"), "date", Value{Date{"2024-12-31"}}},
      {std::string("2024-2-3"), "date", Value{Date{"2024-02-03"}}},
      {std::string("2024-12-31 10:00:00"), "date", Null{}},
      {std::string("2023-02-29"), "date", Null{}},
      {std::int64_t{7}, "Int", std::int64_t{7}},
      {std::string("x"), "datetime", std::string("x")},
      {std::string("x"), "json", std::string("x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(value_to_text(c.in) + " as " + c.target);
    expect_value(cast_value(c.in, c.target), c.want);
  }
}

// The double nearest to 0.1 is not exactly 0.1, so converting its full binary value would give a
// long tail of digits and fail the comparison. NaN and infinity have no decimal form.
TEST(ValueToDecimal, FloatTakesTheShortestDecimal) {
  auto d = value_to_decimal(0.1);
  ASSERT_TRUE(d);
  EXPECT_TRUE(decimal_equal(*d, std::get<Decimal>(dec("0.1"))));
  EXPECT_FALSE(value_to_decimal(std::nan("")));
  EXPECT_FALSE(value_to_decimal(std::numeric_limits<double>::infinity()));
}

// The scale counts written places, so "1.50" keeps 2 and its trailing zero. An underscore must
// stand between digits: "-1_234.5" is read, "_1" and "1_" are not. Spaces are refused here
// although cast_value accepts " .5 ", so any trimming belongs to the caller.
TEST(ParseDecimalText, KeepsScaleAndReportsEmpty) {
  auto d = parse_decimal_text("1.50");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->scale, 2);
  EXPECT_EQ(decimal_to_text(*parse_decimal_text("-1_234.5")), "-1234.5");
  EXPECT_EQ(decimal_to_text(*parse_decimal_text("+.25")), "0.25");
  EXPECT_EQ(decimal_to_text(*parse_decimal_text("1.5e2")), "150");
  EXPECT_EQ(parse_decimal_text("").error(), "Invalid decimal: empty");
  for (const char* bad : {"abc", "1..2", "_1", "1_", "-", "1.2.3", " 1", "1e"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_decimal_text(bad));
  }
}

// The input has 29 places and equals 1.5e-28; kept to 28 places it becomes 2e-28. Rounding half up
// and half to even agree on this tie, so the case does not settle which is used. The second text
// is 2 to the 96th, one more than the largest 96-bit integer.
TEST(ParseDecimalText, RoundsPlacesBeyondTwentyEight) {
  auto d = parse_decimal_text("0.00000000000000000000000000015");
  ASSERT_TRUE(d);
  EXPECT_EQ(decimal_to_text(*d), "0.0000000000000000000000000002");
  EXPECT_FALSE(parse_decimal_text("79228162514264337593543950336"));
}

// Blank text and an empty JSON array count as empty, but an empty JSON object and a JSON null do
// not. Zero and false are real values.
TEST(IsEmptyValue, Table) {
  EXPECT_TRUE(is_empty_value(Null{}));
  EXPECT_TRUE(is_empty_value(std::string("   ")));
  EXPECT_TRUE(is_empty_value(json_value("[]")));
  EXPECT_FALSE(is_empty_value(json_value("{}")));
  EXPECT_FALSE(is_empty_value(json_value("null")));
  EXPECT_FALSE(is_empty_value(std::int64_t{0}));
  EXPECT_FALSE(is_empty_value(false));
  EXPECT_FALSE(is_empty_value(std::string(" a ")));
}

TEST(JsonDottedGet, PathsTable) {
  // The root has both an array and objects with digit keys, so the table can show that a digit
  // piece works as an array index only.
  Json root = Json::parse(R"({"a": [{"b": 7}], "0": "zero", "x": {"1": "one"}})");
  const struct {
    const char* path;
    const char* want;  // nullptr: nothing found
  } cases[] = {
      {"a.0.b", "7"}, {"a..0.b", "7"}, {".a.0.b.", "7"}, {"a.+0.b", "7"},
      {"a.-1", nullptr}, {"a.1", nullptr}, {"0", nullptr}, {"x.1", nullptr},
      {"a.99999999999999999999999", nullptr}, {"missing", nullptr},
  };
  // Empty pieces between, before or after dots are skipped, and "+0" is read as index 0. Negative,
  // out-of-range and overlong indexes find nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Json* got = json_dotted_get(root, c.path);
    if (!c.want) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->dump(), c.want);
    }
  }
  // An empty path returns the address of the root itself, not of a copy, so the result is tied to
  // the lifetime of the document passed in.
  EXPECT_EQ(json_dotted_get(root, ""), &root);
}

TEST(JsonDottedGet, DigitPieceNeverSelectsAnObjectMember) {
  Json root = Json::parse(R"({"0": 1})");
  EXPECT_EQ(json_dotted_get(root, "0"), nullptr);
}

TEST(JsonToRow, ObjectMembersBecomeColumns) {
  // JSON null turns into a plain Null, whereas the array stays Json. The number in z is 2 to the
  // 64th minus 1, too large for a signed 64-bit Int, so it falls back to double.
  Row r = json_to_row(Json::parse(R"({"x": null, "y": [1], "z": 18446744073709551615})"));
  ASSERT_EQ(r.values.size(), 3u);
  EXPECT_TRUE(is_null(*row_get(r, "x")));
  EXPECT_TRUE(std::holds_alternative<Json>(*row_get(r, "y")));
  EXPECT_TRUE(std::holds_alternative<double>(*row_get(r, "z")));
  // A document that is not an object becomes a row with the single column "value".
  Row v = json_to_row(Json(5));
  ASSERT_NE(row_get(v, "value"), nullptr);
  EXPECT_EQ(std::get<std::int64_t>(*row_get(v, "value")), 5);
}

}  // namespace
}  // namespace kx
