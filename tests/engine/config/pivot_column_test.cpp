/*
 * Checks that pivot columns keep their list order, take their name from the alias or else the
 * value, and report read errors by exact text.
 */
#include "engine/config/pivot_column.hpp"

#include <gtest/gtest.h>

#include "config_test_support.hpp"
#include "engine/json/record_reader.hpp"

namespace kx {
namespace pivot_column_test {

using testing::ErrorCase;
using testing::J;

TEST(PivotColumn, ReadsObjectsAndArraysInListOrder) {
  // "FR" and "ES" have no alias, one as an object and one as an array, so both fall back to their
  // value.
  auto columns = read_json_value<std::vector<PivotColumn>>(J(R"([{"value": "IT", "alias": "Italy"},
    {"value": "FR"}, ["DE", "Germany"], ["ES"]])"));
  ASSERT_TRUE(columns) << columns.error();
  std::vector<std::string> names;
  for (const PivotColumn& c : *columns) names.push_back(pivot_column_name(c));
  EXPECT_EQ(names, (std::vector<std::string>{"Italy", "FR", "Germany", "ES"}));
}

TEST(PivotColumn, ReadFailuresGiveTheFirstErrorText) {
  // An empty array fails at index 0, where the required value belongs; the alias after it may be
  // left out.
  const ErrorCase cases[] = {
      {R"({"alias": "Italy"})", "missing field `value`"},
      {"[]", "invalid length 0, expected struct PivotColumn with 2 elements"},
      {R"(["a", "b", "c"])", "invalid length 3, expected fewer elements in array"},
      {R"({"value": 5})", "invalid type: integer `5`, expected a string"},
      {R"("IT")", "invalid type: string \"IT\", expected struct PivotColumn"},
  };
  testing::expect_read_errors(read_pivot_column, cases);
}

TEST(PivotColumn, FromTextARepeatedKeyFailsWithItsPosition) {
  // Reading straight from text still sees both keys, and column 22 is the closing quote of the
  // second `value`. `J` builds a JSON value first, which keeps the last entry, so the reader below
  // meets one key holding "b" and has nothing to report.
  auto column = read_json_text<PivotColumn>(R"({"value": "a", "value": "b"})");
  ASSERT_FALSE(column);
  EXPECT_EQ(column.error(), "duplicate field `value` at line 1 column 22");
  auto parsed = read_pivot_column(J(R"({"value": "a", "value": "b"})"));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->value, "b");
}

}  // namespace
}  // namespace kx
