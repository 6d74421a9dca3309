/*
 * Checks the text helpers used to build SQL: quoting and sanitizing identifiers, recognising a
 * dialect by name, merging value expressions, unwrapping decimal markers and deriving key
 * conditions. Each test gives one helper fixed inputs and compares the exact result, so letter
 * case, order and spacing count.
 */
#include "engine/values/sql_text.hpp"

#include <gtest/gtest.h>

#include "engine/json/json_writer.hpp"

namespace kx {
namespace sql_text_test {

TEST(QuoteIdentifier, DoublesOnlyTheFamilysOwnQuote) {
  struct Case {
    DialectKind kind;
    const char* identifier;
    const char* quoted;
  };
  // A quote inside the name is doubled so that it cannot end the identifier early. In the Sqlite
  // row x""y the two inner quotes become four, with one more at either end. The empty name still
  // gets its pair of quotes.
  const Case cases[] = {
      {DialectKind::MySql, "order", "`order`"},
      {DialectKind::MySql, "a`b", "`a``b`"},
      {DialectKind::MySql, "a\"b", "`a\"b`"},
      {DialectKind::PostgreSql, "a\"b", "\"a\"\"b\""},
      {DialectKind::PostgreSql, "a`b", "\"a`b\""},
      {DialectKind::Sqlite, "x\"\"y", "\"x\"\"\"\"y\""},
      {DialectKind::Sqlite, "", "\"\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quote_identifier(c.kind, c.identifier), c.quoted);
  }
}

TEST(DialectKind, NamesMapToFamilies) {
  struct Case {
    const char* name;
    std::optional<DialectKind> kind;
  };
  // Matching is case-sensitive. The PostgreSQL family goes by the prefix "postgres", so
  // "postgresXYZ" fits and "postgre" is too short; the other families need the whole name, which
  // is why "mysql8" and "sqlite3" give nothing.
  const Case cases[] = {
      {"postgres", DialectKind::PostgreSql}, {"postgresql", DialectKind::PostgreSql},
      {"postgresXYZ", DialectKind::PostgreSql}, {"postgre", std::nullopt},
      {"PostgreSQL", std::nullopt},          {"POSTGRES", std::nullopt},
      {"mysql", DialectKind::MySql},         {"mariadb", DialectKind::MySql},
      {"mysql8", std::nullopt},              {"MySQL", std::nullopt},
      {"sqlite", DialectKind::Sqlite},       {"sqlite3", std::nullopt},
      {"", std::nullopt},                    {"odbc", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dialect_kind(c.name), c.kind) << c.name;
  }
}

TEST(SanitizeIdentifier, ReplacesEveryOtherCharacterByOneUnderscore) {
  struct Case {
    std::string text;
    std::string sanitized;
  };
  // Replacement works on characters, not bytes: the euro sign takes three bytes in UTF-8 yet gives
  // one underscore. The stray-byte literal is split in two because "\xffb" would be read as one
  // longer hex escape.
  const Case cases[] = {
      {"tx-01 main", "tx_01_main"},
      {"Café_ñ", "Café_ñ"},
      {"٣٤ 二", "٣٤_二"},       // Arabic-Indic digits and a CJK numeral stay
      {"a€b", "a_b"},           // one character, one underscore
      {"a\xff" "b", "a_b"},      // a stray byte counts as one character
      {"x.y:z", "x_y_z"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanitize_identifier(c.text), c.sanitized) << c.text;
  }
}

TEST(MergeValueExpressions, PlaceholderMappedPlainOrDefault) {
  const std::vector<std::string> columns = {"qty", "price", "name", "note"};
  const std::map<std::string, std::string, std::less<>> expressions = {
      {"qty", "ROUND($VALUE, 2)"},
      {"price", "$VALUE * 100 + $VALUE"},
      {"note", "now()"},
  };
  // The result follows the order of the columns, not the sorted order of the map. Each $VALUE
  // becomes source.<column>, twice for price; "now()" has no placeholder and is taken as it
  // stands; name has no expression and falls back to its source column.
  const std::vector<std::string> expected = {
      "ROUND(source.qty, 2)",
      "source.price * 100 + source.price",
      "source.name",
      "now()",
  };
  EXPECT_EQ(merge_value_expressions(columns, expressions), expected);
}

TEST(UnwrapDecimalMarkers, ReplacesOnlySingleMemberStringMarkers) {
  // Only "amount" qualifies: "two" has a second member, "number" holds a number instead of a
  // string, and "nested" carries its marker one level too deep. The unwrapped value stays a
  // string, so the trailing zero of 34.50 survives.
  const Json row = Json::parse(R"({
    "amount": {"$kx_decimal": "34.50"},
    "two": {"$kx_decimal": "1.0", "x": 1},
    "number": {"$kx_decimal": 1.5},
    "nested": {"inner": {"$kx_decimal": "2.00"}},
    "plain": "t",
    "n": null
  })");
  EXPECT_EQ(json_dump(unwrap_decimal_markers(row)),
            R"({"amount":"34.50","two":{"$kx_decimal":"1.0","x":1},"number":{"$kx_decimal":1.5},)"
            R"("nested":{"inner":{"$kx_decimal":"2.00"}},"plain":"t","n":null})");
}

TEST(KeyConditionsFromFields, NullValueGivesIsNull) {
  const std::vector<std::pair<std::string, Json>> fields = {
      {"id", Json(5)}, {"code", Json()}, {"name", Json("")}};
  // An empty string is a value, so name is compared with "="; just the Json null of code turns
  // into IS NULL.
  const std::vector<DbKeyCondition> expected = {
      {"id", "=", "AND"}, {"code", "IS NULL", "AND"}, {"name", "=", "AND"}};
  EXPECT_EQ(key_conditions_from_fields(fields), expected);
}

}  // namespace
}  // namespace kx
