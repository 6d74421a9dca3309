// The pushdown translation of a filter's conditions, the top-level sort test and the
// column classes, as tables of cases.
#include "nodes/db/pushdown_where.hpp"

#include <gtest/gtest.h>

#include "engine/values/value_text.hpp"

namespace kx {
namespace pushdown_where_test {

using Class = PushdownColumnClass;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. Refused settings
// are recorded as a failure with their JSON, and the caller goes on with default settings.
PushdownCfg cfg_of(const char* json) {
  auto cfg = read_pushdown_cfg(Json::parse(json));
  EXPECT_TRUE(cfg.has_value()) << json;
  return cfg.value_or(PushdownCfg{});
}

// Takes the clause list as raw JSON, brackets included, and returns one condition: visual(kGt10)
// gives {"mode":"visual","clauses":[{"field":"n",...}]}. The caller adds the outer brackets of the
// condition list.
std::string visual(const char* clauses) {
  return std::string(R"({"mode":"visual","clauses":)") + clauses + "}";
}
std::string code(const char* expr) { return std::string(R"({"mode":"code","expr":)") + expr + "}"; }

// The value is the string "10", as a visual clause carries it. For an integer column it must come
// out as a number, which PlaceholdersFollowTheQueryOwn checks.
const char* const kGt10 = R"([{"field":"n","operator":">","value":"10"}])";

struct Case {
  // Includes the outer brackets. Several conditions in the list are joined by OR, while the
  // clauses inside one visual condition are joined by AND unless a clause says "logic":"OR".
  std::string conditions;  // JSON list
  DialectKind dialect;
  // The column stands on the left even where the condition has it on the right, with the operator
  // turned round: 5 < n is expected as "n" > $1.
  std::string sql;         // empty: refused with `refusal`
  // In placeholder order, as text. An "in" value is split at commas, trimmed, and keeps its empty
  // parts: "a, b,,c" gives the four binds a, b, an empty text and c.
  std::vector<std::string> binds;
  // False when the SQL may let through rows the filter itself would not, so the filter still has
  // to run on the result. Example: ts > 2024-05-01 is sent as "ts" >= CAST($1 AS DATE), which also
  // admits midnight of that day.
  bool exact = true;
  // Compared only when `sql` is empty, and then as the whole message.
  std::string refusal;
  // Spliced in right after the condition list, so it must start with a comma, as in
  // ,"null_behavior":"include".
  std::string extra = "";  // more settings
};

// Text hides the type of a bind: the number 10 and the string "10" look the same here. A case
// about the type needs its own check on the variant.
std::vector<std::string> shown(const std::vector<Value>& binds) {
  std::vector<std::string> out;
  for (const Value& v : binds) out.push_back(value_to_text(v));
  return out;
}

TEST(PushdownWhere, Translations) {
  // One column for each class the cases need. The class decides the result as much as the operator
  // does: <> is exact on "t" but refused on "v", whose equality is already marked inexact.
  const PushdownColumns columns = {{"n", Class::IntegerColumn},  {"r", Class::RealColumn},
                                   {"t", Class::TextColumn},     {"v", Class::LooseTextColumn},
                                   {"d", Class::DateColumn},     {"ts", Class::TimestampColumn},
                                   {"b", Class::BooleanColumn},  {"s", Class::SqliteTextColumn},
                                   {"x", Class::UnusableColumn}};
  // Only "limit" is defined. A comparison with the undefined "nope" is expected as 1=0, an exact
  // condition that matches no row, and not as a refusal.
  const Variables vars = {{"limit", Value(std::int64_t{7})}};
  const auto pg = DialectKind::PostgreSql;
  const auto my = DialectKind::MySql;
  const auto lite = DialectKind::Sqlite;
  const std::string not_expressible = "a condition cannot be expressed in SQL with the same meaning";
  // A part that cannot be translated may be dropped under AND, since that only widens the result,
  // but not under OR, where it would lose rows. So n > 1 AND regex keeps "n" > $1, and (n > 1 OR
  // regex) AND n < 9 keeps "n" < $1. The placeholder number is given back with the dropped part: 9
  // is bound to $1, not $2. NOT turns wider into narrower, which is why it is refused over an
  // inexact operand.
  const Case cases[] = {
      {"[" + visual(kGt10) + "," + visual(kGt10) + "]", pg, R"("n" > $1 OR "n" > $2)", {"10", "10"}},
      {"[" + visual(R"([{"field":"t","operator":"==","value":"a"}])") + "]", pg, R"("t" = $1)", {"a"}},
      {"[" + visual(R"([{"field":"v","operator":"==","value":"a"}])") + "]", my, "`v` = ?", {"a"}, false},
      {"[" + visual(R"([{"field":"t","operator":"==","value":"a"}])") + "]", pg, "", {}, true, not_expressible,
       R"(,"case_sensitive":false)"},
      {"[" + visual(kGt10) + "]", pg, "", {}, true, not_expressible, R"(,"null_behavior":"include")"},
      {"[" + visual(R"([{"field":"n","operator":">","value":"1"},{"field":"t","operator":"regex","value":"a"}])") + "]",
       pg, R"("n" > $1)", {"1"}, false},
      // (A OR regex) fails as a whole: C alone, and A's value is gone from the binds.
      {"[" + visual(R"([{"field":"n","operator":">","value":"1","logic":"OR"},)"
                    R"({"field":"t","operator":"regex","value":"a"},{"field":"n","operator":"<","value":"9"}])") + "]",
       pg, R"("n" < $1)", {"9"}, false},
      {"[" + visual(R"([{"field":"t","operator":"contains","value":"5%"}])") + "]", pg, "", {}, true, not_expressible},
      {"[" + visual(R"([{"field":"t","operator":"contains","value":""}])") + "]", pg, "", {}, true, not_expressible},
      {"[" + code(R"({"kind":"FunctionCall","name":"contains","args":[{"kind":"DirectFieldRef","field":"t"},)"
                  R"({"kind":"Literal","value":""}]})") + "]",
       pg, R"("t" LIKE $1)", {"%%"}},
      {"[" + visual(R"([{"field":"v","operator":"in","value":"a, b,,c"}])") + "]", my, "`v` IN (?, ?, ?, ?)",
       {"a", "b", "", "c"}, false},
      {"[" + visual(R"([{"field":"t","operator":"starts","value":"ab"}])") + "]", pg, R"("t" LIKE $1)", {"ab%"}},
      {"[" + code(R"({"kind":"BinaryOp","op":"EQ","left":{"kind":"DirectFieldRef","field":"n"},)"
                  R"("right":{"kind":"FunctionCall","name":"VAR","args":[{"kind":"Literal","value":"nope"}]}})") + "]",
       pg, "1=0", {}},
      {"[" + code(R"({"kind":"BinaryOp","op":"GTE","left":{"kind":"DirectFieldRef","field":"n"},)"
                  R"("right":{"kind":"FunctionCall","name":"var","args":[{"kind":"Literal","value":"limit"}]}})") + "]",
       pg, R"("n" >= $1)", {"7"}},
      {"[" + code(R"({"kind":"BinaryOp","op":"LT","left":{"kind":"Literal","value":5},)"
                  R"("right":{"kind":"FieldRef","input":"row","field":"n"}})") + "]",
       pg, R"("n" > $1)", {"5"}},
      {"[" + code(R"({"kind":"BinaryOp","op":"LTE","left":{"kind":"DirectFieldRef","field":"ts"},)"
                  R"("right":{"kind":"Literal","value":"2024-05-01"}})") + "]",
       pg, R"("ts" <= CAST($1 AS DATE))", {"2024-05-01"}, false},
      {"[" + code(R"({"kind":"BinaryOp","op":"GT","left":{"kind":"DirectFieldRef","field":"ts"},)"
                  R"("right":{"kind":"Literal","value":"2024-05-01"}})") + "]",
       pg, R"("ts" >= CAST($1 AS DATE))", {"2024-05-01"}, false},
      {"[" + code(R"({"kind":"BinaryOp","op":"LTE","left":{"kind":"DirectFieldRef","field":"ts"},)"
                  R"("right":{"kind":"Literal","value":"2024-05-01 10:00"}})") + "]",
       pg, "", {}, true, not_expressible},
      {"[" + code(R"({"kind":"BinaryOp","op":"EQ","left":{"kind":"DirectFieldRef","field":"d"},)"
                  R"("right":{"kind":"Literal","value":"2024-02-30"}})") + "]",
       pg, "", {}, true, not_expressible},
      {"[" + code(R"({"kind":"BinaryOp","op":"NE","left":{"kind":"DirectFieldRef","field":"t"},)"
                  R"("right":{"kind":"Literal","value":"a"}})") + "]",
       pg, R"("t" <> $1)", {"a"}},
      {"[" + code(R"({"kind":"BinaryOp","op":"NE","left":{"kind":"DirectFieldRef","field":"v"},)"
                  R"("right":{"kind":"Literal","value":"a"}})") + "]",
       my, "", {}, true, not_expressible},
      {"[" + code(R"({"kind":"BinaryOp","op":"LT","left":{"kind":"DirectFieldRef","field":"r"},)"
                  R"("right":{"kind":"Literal","value":0.1}})") + "]",
       lite, R"("r" < ?)", {"0.1"}},
      {"[" + code(R"({"kind":"BinaryOp","op":"GT","left":{"kind":"DirectFieldRef","field":"s"},)"
                  R"("right":{"kind":"Literal","value":"m"}})") + "]",
       lite, R"("s" > ?)", {"m"}},
      // AND keeps the side it can translate (wider), NOT needs an exact operand.
      {"[" + code(R"({"kind":"BinaryOp","op":"AND","left":{"kind":"DirectFieldRef","field":"b"},)"
                  R"("right":{"kind":"BinaryOp","op":"EQ","left":{"kind":"DirectFieldRef","field":"x"},)"
                  R"("right":{"kind":"Literal","value":1}}})") + "]",
       pg, R"("b" IS TRUE)", {}, false},
      {"[" + code(R"({"kind":"UnaryOp","op":"NOT","expr":{"kind":"FunctionCall","name":"like","args":[)"
                  R"({"kind":"DirectFieldRef","field":"v"},{"kind":"Literal","value":"a%"}]}})") + "]",
       my, "", {}, true, not_expressible},
      {"[" + code(R"({"kind":"UnaryOp","op":"NOT","expr":{"kind":"IsNull","expr":{"kind":"DirectFieldRef","field":"n"}}})") +
           "]",
       pg, R"(NOT ("n" IS NULL))", {}},
      {"[" + code(R"({"kind":"FieldRef","input":"__vars","field":"b"})") + "]", pg, "", {}, true, not_expressible},
      {"[" + code(R"({"kind":"Literal","value":true})") + "]", pg, "1=1", {}},
      {R"([{"mode":"template","clauses":[]}])", pg, "", {}, true, not_expressible},
      {"[]", pg, "", {}, true, "the filter has no conditions"},
  };
  for (const Case& c : cases) {
    // Wraps the list and the extra settings into one settings object, for example
    // {"filter":"f","conditions":[...],"null_behavior":"include"}. It doubles as the message of a
    // failing case, as the cases have no names.
    const std::string json = R"({"filter":"f","conditions":)" + c.conditions + c.extra + "}";
    // The last argument is the number of the first placeholder. It shows in PostgreSQL's $1, $2;
    // the MySQL and SQLite cases expect a plain ? whatever the number.
    auto got = pushdown_where(cfg_of(json.c_str()), c.dialect, columns, vars, 1);
    // Empty SQL is the mark of a refusal, so a case cannot expect an empty translation. The ASSERT
    // guards the read of the error, which exists only when there is no value, and a failure here
    // ends the whole table.
    if (c.sql.empty()) {
      ASSERT_FALSE(got.has_value()) << json << " gave " << got->sql;
      EXPECT_EQ(got.error(), c.refusal) << json;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << json << ": " << got.error();
    EXPECT_EQ(got->sql, c.sql) << json;
    EXPECT_EQ(shown(got->binds), c.binds) << json;
    // Checked apart from the SQL because the same text can be exact or not: "n" > $1 is exact for
    // a single clause and inexact once a regex clause beside it was dropped.
    EXPECT_EQ(got->exact, c.exact) << json;
  }
}

// A query that already uses $1 and $2 passes 3 as the start, and the filter's first value must
// become $3. Starting again at $1 would bind the filter's value to the query's own parameter.
TEST(PushdownWhere, PlaceholdersFollowTheQueryOwn) {
  auto got = pushdown_where(cfg_of((std::string(R"({"conditions":[)") + visual(kGt10) + "]}").c_str()),
                            DialectKind::PostgreSql, {{"n", Class::IntegerColumn}}, {}, 3);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->sql, R"("n" > $3)");
  // The clause held the string "10"; for an integer column the bind must be a Decimal. The table
  // of translations compares text and would not notice a string here.
  EXPECT_TRUE(std::holds_alternative<Decimal>(got->binds.at(0)));
}

// Top level only, outside quotes and comments, with each server's escapes.
TEST(QueryHasOrderBy, TopLevelOnly) {
  struct Case {
    const char* sql;
    bool sorts;
    // Decides how quotes, escapes and comments are read. A backslash escapes a quote in a plain
    // MySQL string, while the PostgreSQL case needs the E prefix for it.
    SqlSyntax syntax = SqlSyntax::PostgreSql;
  };
  const Case cases[] = {
      {"SELECT * FROM t ORDER  BY x", true},
      {"select * from t orderby x", true},
      {"SELECT * FROM t ORDER\n\tBY x", true},
      {"SELECT * FROM (SELECT * FROM t ORDER BY x) s", false},
      {"SELECT 'ORDER BY' FROM t", false},
      {"SELECT \"order by\" FROM t", false},
      {"SELECT reorder_by FROM t", false},
      {"SELECT x FROM t WHERE a = ')' ORDER BY x", true},
      {"SELECT x FROM t) ORDER BY x", false},  // depth below zero
      {"SELECT x FROM t ORDER", false},
      {"SELECT a FROM t -- it's\nORDER BY a", true},
      {"SELECT a FROM t /* it's /* nested */ ' */ ORDER/**/BY a", true},
      {"SELECT a FROM t WHERE b = E'it\\'s' ORDER BY a", true},
      {"SELECT $$ ) ' $$ AS a FROM t ORDER BY a", true},
      {"SELECT a FROM t -- ORDER BY a", false},
      {"SELECT a FROM t WHERE b = 'it\\'s' ORDER BY a", true, SqlSyntax::MySql},
      {"SELECT a FROM t # it's\nORDER BY a", true, SqlSyntax::MySql},
      {"SELECT a FROM t WHERE b = \"x\\\")\" ORDER BY a", true, SqlSyntax::MySql},
      {"SELECT `(` FROM t ORDER BY 1", true, SqlSyntax::MySql},
      {"SELECT [it's] FROM t ORDER BY 1", true, SqlSyntax::Sqlite},
      {"SELECT a FROM t -- it's\nORDER BY a", true, SqlSyntax::Sqlite},
      {"SELECT a FROM t /* it's */ ORDER BY a", true, SqlSyntax::Standard},
  };
  // EXPECT keeps the loop going, so one run reports every wrong case, each with its query.
  for (const Case& c : cases) EXPECT_EQ(query_has_order_by(c.sql, c.syntax), c.sorts) << c.sql;
}

// The classes steer the translation above, so a type put in too strong a class would yield SQL
// marked exact that is not. Types with no matching class are expected as unusable.
TEST(ClassifyColumnType, PerDialect) {
  struct Case {
    DialectKind dialect;
    const char* name;
    Class cls;
  };
  // The same name differs by dialect: VARCHAR is text on PostgreSQL, loose text on MySQL and
  // SQLite text on SQLite. Spaces around a name are ignored, and MySQL's UNSIGNED is stripped as
  // often as it occurs, but with nothing before it no type is left. SQLite goes by parts of the
  // name, as its own affinity rules do: POINT contains INT and is an integer column.
  const Case cases[] = {
      {DialectKind::PostgreSql, "int4", Class::IntegerColumn},
      {DialectKind::PostgreSql, " numeric ", Class::RealColumn},
      {DialectKind::PostgreSql, "varchar", Class::TextColumn},
      {DialectKind::PostgreSql, "bpchar", Class::LooseTextColumn},
      {DialectKind::PostgreSql, "timestamptz", Class::UnusableColumn},
      {DialectKind::PostgreSql, "int4[]", Class::UnusableColumn},
      {DialectKind::MySql, "INT UNSIGNED", Class::IntegerColumn},
      {DialectKind::MySql, "BIGINT UNSIGNED UNSIGNED", Class::IntegerColumn},
      {DialectKind::MySql, " UNSIGNED", Class::UnusableColumn},
      {DialectKind::MySql, "VARCHAR", Class::LooseTextColumn},
      {DialectKind::MySql, "DATETIME", Class::TimestampColumn},
      {DialectKind::MySql, "JSON", Class::UnusableColumn},
      {DialectKind::Sqlite, "VARCHAR(20)", Class::SqliteTextColumn},
      {DialectKind::Sqlite, "BIGINT", Class::IntegerColumn},
      {DialectKind::Sqlite, "POINT", Class::IntegerColumn},
      {DialectKind::Sqlite, "DOUBLE", Class::RealColumn},
      {DialectKind::Sqlite, "DATETIME", Class::SqliteTextColumn},
      {DialectKind::Sqlite, "", Class::UnusableColumn},
      {DialectKind::Sqlite, "BLOB", Class::UnusableColumn},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_column_type(c.dialect, c.name), c.cls) << c.name;
}

}  // namespace
}  // namespace kx
