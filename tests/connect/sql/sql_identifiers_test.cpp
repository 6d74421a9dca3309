/*
 * Feeds names to the identifier checks and compares what passes, what is refused and the exact
 * error text; each check of a column or table name gives either a value or an error message.
 */
#include "connect/sql/sql_identifiers.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace sql_identifiers_test {

TEST(SqlIdentifiers, SafeNames) {
  // The literal is cut before "e" because a hex escape takes in every hex digit that follows it. A
  // $ passes inside a name but not at its start.
  for (const char* ok : {"order_id", "_x", "col$1", "Stra\xC3\x9F" "e", "\"Order Lines\"", "\"a\"\"b\""})
    EXPECT_TRUE(is_safe_identifier(ok)) << ok;
  // Within quotes a quote must be doubled, so "a"b" is refused where "a""b" passes above.
  for (const char* bad : {"$col", "1col", "", " x", "a\xE2\x82\xAC", "\"a\"b\"", "\"\"", "\"open", "\"", "a;b",
                          "t; DROP TABLE x"})
    EXPECT_FALSE(is_safe_identifier(bad)) << bad;
}

TEST(SqlIdentifiers, ColumnNamesPerDialect) {
  EXPECT_TRUE(check_column_name("order lines", "mysql").has_value());
  EXPECT_FALSE(check_column_name("", "mysql").has_value());
  EXPECT_FALSE(check_column_name("a`b", "mysql").has_value());
  // The dialect is compared exactly: "MySQL" does not get the "mysql" rule that let the same name
  // through above.
  EXPECT_EQ(check_column_name("order lines", "MySQL").error(),
            "invalid column/key name \"order lines\": use letters, digits and _ (or map the field to a valid column "
            "in the sink mapping)");
  // The bad name is escaped before it enters the message; 38 is the length of the text up to the
  // closing quote.
  EXPECT_EQ(check_column_name("a\"\\\t\x01", "postgresql").error().substr(0, 38),
            "invalid column/key name \"a\\\"\\\\\\t\\u{1}\"");
}

TEST(SqlIdentifiers, TableChecksComeFirst) {
  std::vector<std::string> none;
  EXPECT_TRUE(check_table_name("public.orders", none, nullptr, std::nullopt, "postgresql").has_value());
  EXPECT_TRUE(check_table_name("\"my.schema\".\"a b\"", none, nullptr, std::nullopt, "postgresql").has_value());
  // PostgreSQL takes at most schema and table here, while mysql accepts the same three parts.
  EXPECT_EQ(check_table_name("db.public.orders", none, nullptr, std::nullopt, "postgresql").error(),
            "invalid table name \"db.public.orders\"");
  EXPECT_TRUE(check_table_name("db.public.orders", none, nullptr, std::nullopt, "mysql").has_value());
  // Table and key are both bad, and the error names the table.
  EXPECT_EQ(check_table_name("a.", {"1bad"}, nullptr, std::nullopt, "sqlite").error(), "invalid table name \"a.\"");
  std::vector<std::string> cols = {"ok", "bad name"};
  EXPECT_TRUE(check_table_name("t", {"id"}, &cols, std::nullopt, "postgresql").error().find("\"bad name\"") !=
              std::string::npos);
  EXPECT_TRUE(check_table_name("t", {}, nullptr, std::string("x y"), "sqlite").error().find("\"x y\"") !=
              std::string::npos);
}

TEST(SqlIdentifiers, StringLiteral) {
  EXPECT_EQ(sql_string_literal("O'Brien"), "'O''Brien'");
  EXPECT_EQ(sql_string_literal(""), "''");
}

}  // namespace
}  // namespace kx
