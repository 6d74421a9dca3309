// Sink column keys, the row-value check, filter condition keys and value reading
// by trial, as the expression tests rely on them.
#include <gtest/gtest.h>

#include "engine/config/db_config.hpp"
#include "engine/config/filter_plan.hpp"
#include "engine/values/value_text.hpp"
#include "engine/values/value_untagged.hpp"

namespace kx {
namespace keys_and_trial_test {

// Reads a JSON array into sink columns. Each result is dereferenced without a check, so the text
// must hold only columns that read_sink_column accepts; refused columns need a direct call that
// looks at the error.
std::vector<SinkColumn> columns(const char* text) {
  std::vector<SinkColumn> out;
  for (const Json& e : Json::parse(text)) out.push_back(*read_sink_column(e));
  return out;
}

// An unknown key is skipped whatever its value, here an object. DBFUNCTION differs from the real
// key only in case and must not replace dbFunction. A column that says nothing about it is
// enabled.
TEST(SinkColumnKeys, UnknownKeysAreSkippedAndKeysAreExact) {
  auto col = read_sink_column(Json::parse(R"j({"dbColumn":"a","comment":{"x":1},"DBFUNCTION":"f({v})","dbFunction":"g({v})"})j"));
  ASSERT_TRUE(col) << col.error();
  EXPECT_EQ(col->dbColumn, "a");
  EXPECT_EQ(col->dbFunction, "g({v})");
  EXPECT_TRUE(col->enabled);
}

TEST(SinkRowValueCheck, RefusesAFunctionUsingTheValueTwice) {
  // Column b has no function and so yields no expression, which leaves one entry. The function
  // text is trimmed and {v} becomes $VALUE.
  auto once = sink_column_expressions(columns(R"j([{"dbColumn":"a","dbFunction":" upper({v}) "},{"dbColumn":"b"}])j"));
  ASSERT_TRUE(once) << once.error();
  ASSERT_EQ(once->size(), 1u);
  EXPECT_EQ((*once)[0].expression, "upper($VALUE)");

  // Both c1 and c2 use the value twice; the error names c1, the first one in column order.
  auto twice = sink_column_expressions(
      columns(R"j([{"dbColumn":"ok","dbFunction":"f({v})"},{"dbColumn":"c1","dbFunction":"iif({v} > 0, {v}, 0)"},
                  {"dbColumn":"c2","dbFunction":"g({v},{v})"}])j"));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "the DB function of column 'c1' uses the row value more than once: use {v} only once");

  // $VALUE and {v} mean the same row value, so one of each already counts as two uses.
  auto mixed = sink_column_expressions(columns(R"j([{"dbColumn":"m","dbFunction":"f($VALUE, {v})"}])j"));
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error(), "the DB function of column 'm' uses the row value more than once: use {v} only once");
}

TEST(FilterConditionKeys, OnlyExactNamesAreRead) {
  // If names were matched loosely, ID would turn the id into "x" and template_id would compete
  // with templateId.
  auto c = read_filter_condition(Json::parse(
      R"j({"id":"c1","ID":"x","label":"L","template_id":"t","templateId":"tid","note":[1,2],"mode":"code"})j"));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->id, "c1");
  EXPECT_EQ(c->label, "L");
  EXPECT_EQ(c->templateId, "tid");
  EXPECT_EQ(c->mode, "code");
}

TEST(ValueByTrial, JsonValuesBecomeTheFirstAcceptingKind) {
  // Quoting decides the kind: 12.5 is a Float but "12.50" is a Decimal that keeps its scale, and
  // "1e3" is written out as 1000. A leading space keeps a number as String, and a text shaped like
  // a date stays String too.
  const struct {
    const char* json;
    ValueKind kind;
    const char* text;
  } cases[] = {
      {"null", ValueKind::Null, ""},
      {"true", ValueKind::Bool, "true"},
      {"12", ValueKind::Int, "12"},
      {"12.5", ValueKind::Float, "12.5"},
      {"\"12.50\"", ValueKind::Decimal, "12.50"},
      {"\"1e3\"", ValueKind::Decimal, "1000"},
      {"\" 12\"", ValueKind::String, " 12"},
      {"\"abc\"", ValueKind::String, "abc"},
      {"\"\"", ValueKind::String, ""},
      {"\"2024-01-31\"", ValueKind::String, "2024-01-31"},
      {"[1,{\"a\":2}]", ValueKind::Json, "[1,{\"a\":2}]"},
  };
  for (const auto& c : cases) {
    auto v = read_untagged_value_text(c.json);
    ASSERT_TRUE(v) << c.json << ": " << v.error();
    EXPECT_EQ(value_kind(*v), c.kind) << c.json;
    EXPECT_EQ(value_to_text(*v), c.text) << c.json;
  }
}

}  // namespace
}  // namespace kx
