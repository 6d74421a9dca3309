/*
 * Checks reading a row as text, either as a map of its fields or one field at a time with a map of
 * variables as fallback.
 */
#include "engine/rows/row_views.hpp"

#include <gtest/gtest.h>

#include "engine/rows/row_builders.hpp"

namespace kx {
namespace row_views_test {

using test::make_row;

TEST(RowViews, TextMapHoldsEveryFieldAsText) {
  Row row = make_row({{"n", std::int64_t{-4}}, {"b", false}, {"x", Null{}}, {"j", Json::parse(R"({"a":"q"})")}});
  auto map = row_text_map(row);
  EXPECT_EQ(map.size(), 4u);
  EXPECT_EQ(map.at("n"), "-4");
  EXPECT_EQ(map.at("b"), "false");
  // A null field keeps its entry with empty text, so the map still has four entries.
  EXPECT_EQ(map.at("x"), "");
  EXPECT_EQ(map.at("j"), R"({"a":"q"})");
}

TEST(RowViews, TextOrVarPrefersNonNullFieldThenVariable) {
  Row row = make_row({{"host", std::string("db1")}, {"port", Null{}}});
  const std::map<std::string, std::string, std::less<>> vars{{"host", "var-host"}, {"port", "5432"}};
  EXPECT_EQ(row_text_or_var(row, "host", vars), "db1");
  // A null in the row counts as absent here, so the variable supplies 5432, whereas host keeps db1
  // over var-host.
  EXPECT_EQ(row_text_or_var(row, "port", vars), "5432");
  EXPECT_EQ(row_text_or_var(row, "user", vars), std::nullopt);
  EXPECT_EQ(row_text_or_var(row, "port", {}), std::nullopt);
}

}  // namespace
}  // namespace kx
