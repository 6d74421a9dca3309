/*
 * Checks the order of two row values: null comes last, two values that both read as numbers
 * compare as numbers, and other pairs compare by the bytes of their text. Every pair in the table
 * goes through the pointer form and through compared_value, which takes the numeric reading
 * beforehand, and both must agree.
 */
#include "engine/rows/compare_values.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kx {
namespace compare_values_test {

Decimal dec(const char* text) { return *decimal_parse(text); }

// The value is static so that its address stays valid after the call; compared_value is given a
// pointer.
const Value& null_value() {
  static const Value null = Null{};
  return null;
}

// A std::weak_ordering can only be compared with literal zero, so it is turned into -1, 0 or 1 to
// fit the table and to be negated for swapped pairs.
int sign(std::weak_ordering o) { return o < 0 ? -1 : o > 0 ? 1 : 0; }

TEST(CompareValues, TableOfPairs) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Value a;
    Value b;
    int expected;
    const char* what;
  };
  // 9007199254740993 is 2^53+1, which a double would round to its neighbour and report as equal;
  // the expected 1 demands an exact comparison. "10" is after "9" because both read as numbers,
  // but "a10" is before "a9" because the byte 1 is less than 9. The leading blank in " 5" prevents
  // a numeric reading, and a blank sorts before the digit 5.
  const Case cases[] = {
      {Null{}, Null{}, 0, "null equals null"},
      {Null{}, std::int64_t{1}, 1, "null after a number"},
      {std::string("zzz"), Null{}, -1, "text before null"},
      {std::int64_t{5}, dec("5.0"), 0, "int and decimal exact"},
      {dec("1.10"), dec("1.1"), 0, "scale does not matter"},
      {std::int64_t{9007199254740993}, dec("9007199254740992"), 1, "exact beyond float precision"},
      {std::int64_t{10}, std::string("9"), 1, "int against numeric text"},
      {std::int64_t{10}, std::string("10"), 0, "int equals its numeric text"},
      {std::string("10"), std::string("9"), 1, "numeric texts as numbers"},
      {std::string("a10"), std::string("a9"), -1, "other texts by bytes"},
      {std::string("abc"), std::int64_t{100}, 1, "text against number by text"},
      {nan, 1.5, 0, "NaN equals a number"},
      {nan, nan, 0, "NaN equals NaN"},
      {std::string("nan"), std::int64_t{-3}, 0, "nan text equals a number"},
      {-0.0, 0.0, 0, "signed zeros"},
      {1.5, dec("1.25"), 1, "float against decimal"},
      {std::string("-inf"), std::int64_t{-5}, -1, "infinite text"},
      {false, true, -1, "bools as texts"},
      {true, std::string("tru"), 1, "prefix is less"},
      {Date{"2024-01-02"}, Date{"2024-01-10"}, -1, "dates by text"},
      {DateTime{"2024"}, std::int64_t{3}, -1, "date-time has no number reading"},
      {Json::parse("[1]"), std::string("[0]"), 1, "json by compact text"},
      {std::string("\xC3\xA9"), std::string("z"), 1, "bytes compare unsigned"},
      {std::string(" 5"), std::int64_t{5}, -1, "blank makes it a text"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(compare_values(&c.a, &c.b)), c.expected) << c.what;
    // Swapping the sides must flip the sign, so the table needs each pair in one order only.
    EXPECT_EQ(sign(compare_values(&c.b, &c.a)), -c.expected) << c.what << " (swapped)";
    // With the numeric readings taken beforehand, the same answers.
    EXPECT_EQ(sign(compare_values(compared_value(&c.a), compared_value(&c.b))), c.expected) << c.what << " (read once)";
    EXPECT_EQ(sign(compare_values(compared_value(&c.b), compared_value(&c.a))), -c.expected) << c.what << " (read once, swapped)";
  }
  const Value one = std::int64_t{1};
  EXPECT_EQ(sign(compare_values(compared_value(nullptr), compared_value(&null_value()))), 0);
  EXPECT_EQ(sign(compare_values(compared_value(nullptr), compared_value(&one))), 1);
  EXPECT_EQ(sign(compare_values(compared_value(&one), compared_value(nullptr))), -1);
}

// A null pointer stands for a missing value and ranks exactly like a stored Null: equal to it and
// after a number.
TEST(CompareValues, MissingIsLikeNull) {
  const Value null = Null{};
  const Value one = std::int64_t{1};
  EXPECT_EQ(sign(compare_values(nullptr, nullptr)), 0);
  EXPECT_EQ(sign(compare_values(nullptr, &null)), 0);
  EXPECT_EQ(sign(compare_values(&null, nullptr)), 0);
  EXPECT_EQ(sign(compare_values(nullptr, &one)), 1);
  EXPECT_EQ(sign(compare_values(&one, nullptr)), -1);
}

}  // namespace
}  // namespace kx
