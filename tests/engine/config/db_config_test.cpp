/*
 * Checks the database-side configuration: the compiled source query, the pushdown entry, the sink
 * column mapping and the generated-key settings. Each group first reads inline JSON and pins
 * defaults and error texts. The sink tests then pass the columns they read to the functions that
 * derive key lists, key conditions and value expressions, where disabled columns drop out. The
 * generated-key test likewise resolves empty settings through accessor functions, not in the
 * reader.
 */
#include "engine/config/db_config.hpp"

#include <gtest/gtest.h>

#include "config_test_support.hpp"
#include "engine/json/record_reader.hpp"

namespace kx {
namespace db_config_test {

using testing::ErrorCase;
using testing::J;

// Reads a column list for the sink tests. EXPECT is used because ASSERT returns without a value
// and so works only in void functions. A failed read is recorded and yields an empty list, so a
// caller that indexes the result must check its size first.
std::vector<SinkColumn> columns(std::string_view text) {
  auto read = read_json_value<std::vector<SinkColumn>>(J(text));
  EXPECT_TRUE(read) << read.error();
  return read ? *read : std::vector<SinkColumn>{};
}

TEST(SourceDbConfigStruct, ReadsTheCompiledQueryWhenGiven) {
  // An absent query and a null one both mean that none was compiled. The malformed pushdown value
  // 5 does not make this reader fail; that entry is read by pushdown_from_config.
  for (const char* input : {"{}", R"j({"queryCompiled": null, "pushdown": 5})j"}) {
    auto cfg = read_source_db_config_struct(J(input));
    ASSERT_TRUE(cfg) << cfg.error();
    EXPECT_FALSE(cfg->queryCompiled) << input;
  }
  auto cfg = read_source_db_config_struct(J(R"j({"queryCompiled": {"sql": "select * from t where a = ?",
    "binds": ["a"]}})j"));
  ASSERT_TRUE(cfg) << cfg.error();
  ASSERT_TRUE(cfg->queryCompiled);
  EXPECT_EQ(cfg->queryCompiled->sql, "select * from t where a = ?");
  EXPECT_EQ(cfg->queryCompiled->binds, std::vector<std::string>{"a"});

  // Once queryCompiled is present and not null it must be complete: binds has no default, even for
  // a statement without parameters.
  const ErrorCase cases[] = {
      {R"j({"queryCompiled": {"sql": "select 1"}})j", "missing field `binds`"},
      {R"j({"queryCompiled": ["select 1"]})j", "invalid length 1, expected struct CompiledQuery with 2 elements"},
      {R"j({"queryCompiled": {"sql": "s", "binds": [1]}})j", "invalid type: integer `1`, expected a string"},
      {R"j({"queryCompiled": "select 1"})j", "invalid type: string \"select 1\", expected struct CompiledQuery"},
      {"null", "invalid type: null, expected struct SourceDbConfigStruct"},
  };
  testing::expect_read_errors(read_source_db_config_struct, cases);
}

// Two ways to read the same settings: pushdown_from_config takes the whole config and turns any
// failure into an empty result, while read_pushdown_cfg takes the entry itself and reports the
// error.
TEST(PushdownCfg, ReadsFromTheConfigEntryAndDropsAnUnreadableOne) {
  auto cfg = pushdown_from_config(J(R"j({"pushdown": {"filter": "F1", "case_sensitive": false,
    "conditions": [{"mode": "visual", "clauses": [{"field": "a", "operator": "==", "value": "1"}]}]}})j"));
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->filter, "F1");
  EXPECT_FALSE(cfg->case_sensitive);
  // Neither null_behavior nor the clause's logic is in the input, so "exclude" here and "AND"
  // below are defaults.
  EXPECT_EQ(cfg->null_behavior, "exclude");
  ASSERT_EQ(cfg->conditions.size(), 1u);
  EXPECT_EQ(cfg->conditions[0].clauses[0].logic, "AND");

  // No entry and a broken entry look the same to the caller. The last input shows that null does
  // not select the default "exclude": it makes the whole entry unreadable, so it is dropped.
  for (const char* config : {"null", "{}", R"j({"pushdown": null})j", R"j({"pushdown": {"case_sensitive": "false"}})j",
                             R"j({"pushdown": {"null_behavior": null}})j"}) {
    EXPECT_FALSE(pushdown_from_config(J(config))) << config;
  }
  // The same bad value as in the loop above, read directly, proves that the reader does detect it
  // and that the text is lost only in pushdown_from_config.
  auto error = read_pushdown_cfg(J(R"j({"case_sensitive": "false"})j"));
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error(), "invalid type: string \"false\", expected a boolean");
}

TEST(SinkColumn, ReadsDefaultsAndFailsOnWrongKinds) {
  // The first column gives just the required dbColumn, so its other values are defaults. The
  // second gives all eleven by position, ending in keyOperator and keyLogic, where null leaves
  // keyLogic unset.
  auto cols = columns(R"j([{"dbColumn": "id"}, ["code", "text", false, true, true, false, true, "src", "upper({v})",
    "<>", null]])j");
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_TRUE(cols[0].nullable);
  EXPECT_TRUE(cols[0].enabled);
  EXPECT_FALSE(cols[0].isKey);
  EXPECT_EQ(cols[0].dbFunction, "");
  EXPECT_FALSE(cols[0].keyOperator);
  EXPECT_EQ(cols[1].dbType, "text");
  EXPECT_FALSE(cols[1].nullable);
  EXPECT_TRUE(cols[1].isPk);
  EXPECT_TRUE(cols[1].isKey);
  EXPECT_EQ(cols[1].sourceField, "src");
  EXPECT_EQ(cols[1].keyOperator, "<>");
  EXPECT_FALSE(cols[1].keyLogic);

  // An empty array fails at length 0 because the first element, dbColumn, is required. The string
  // "false" is not converted to a boolean, and dbFunction rejects null although keyLogic accepts
  // it.
  const ErrorCase cases[] = {
      {R"j({"dbType": "text"})j", "missing field `dbColumn`"},
      {"[]", "invalid length 0, expected struct SinkColumn with 11 elements"},
      {R"j({"dbColumn": "a", "nullable": "false"})j", "invalid type: string \"false\", expected a boolean"},
      {R"j({"dbColumn": "a", "dbFunction": null})j", "invalid type: null, expected a string"},
  };
  testing::expect_read_errors(read_sink_column, cases);

  // Reading from text adds a position that reading from a parsed value cannot give. The input is
  // 14 characters long, and column 14 is its closing brace, where it becomes certain that dbColumn
  // will not come.
  auto from_text = read_json_text<SinkColumn>(R"j({"dbType":"x"})j");
  ASSERT_FALSE(from_text);
  EXPECT_EQ(from_text.error(), "missing field `dbColumn` at line 1 column 14");
}

TEST(SinkColumn, KeysAndHashKeysSkipDisabledColumns) {
  auto cols = columns(R"j([{"dbColumn": "id", "isKey": true, "enabled": false},
    {"dbColumn": "code", "isKey": true, "isHashKey": true, "keyOperator": " "},
    {"dbColumn": "ver", "isKey": true, "keyOperator": ">=", "keyLogic": "OR"},
    {"dbColumn": "h", "isHashKey": true, "enabled": false},
    {"dbColumn": "h2", "isHashKey": true}])j");
  // Both lists keep the column order. "id" and "h" are flagged but disabled, so they drop out;
  // "code" carries both flags and appears in both lists.
  EXPECT_EQ(sink_key_columns(cols), (std::vector<std::string>{"code", "ver"}));
  EXPECT_EQ(sink_hash_key_columns(cols), (std::vector<std::string>{"code", "h2"}));
  // The blank operator of "code" counts as unset and becomes "=", and its absent logic becomes
  // "AND"; "ver" keeps its own values. The parentheses around the vector stop the macro from
  // splitting its commas into separate arguments.
  EXPECT_EQ(sink_key_conditions(cols),
            (std::vector<SinkKeyCondition>{{"code", "=", "AND"}, {"ver", ">=", "OR"}}));
}

TEST(SinkColumn, ColumnExpressionsBindTheRowValueAtMostOnce) {
  // Column a is trimmed and its {v} becomes $VALUE; b is blank and gives no expression; c does not
  // use the row value and passes unchanged; d is disabled and left out.
  auto cols = columns(R"j([{"dbColumn": "a", "dbFunction": "  upper({v}) "}, {"dbColumn": "b", "dbFunction": "   "},
    {"dbColumn": "c", "dbFunction": "now()"}, {"dbColumn": "d", "dbFunction": "x({v})", "enabled": false}])j");
  auto exprs = sink_column_expressions(cols);
  ASSERT_TRUE(exprs) << exprs.error();
  EXPECT_EQ(*exprs, (std::vector<SinkColumnExpression>{{"a", "upper($VALUE)"}, {"c", "now()"}}));

  // A literal $VALUE counts as a use as well, so f($VALUE, {v}) has two. In the second mapping
  // both columns break the rule, and the error names b, the first in order.
  const struct {
    const char* mapping;
    const char* error;
  } refused[] = {
      {R"j([{"dbColumn": "a", "dbFunction": "coalesce({v}, {v})"}])j",
       "the DB function of column 'a' uses the row value more than once: use {v} only once"},
      {R"j([{"dbColumn": "b", "dbFunction": "f($VALUE, {v})"}, {"dbColumn": "c", "dbFunction": "{v}{v}"}])j",
       "the DB function of column 'b' uses the row value more than once: use {v} only once"},
  };
  for (const auto& c : refused) {
    auto result = sink_column_expressions(columns(c.mapping));
    ASSERT_FALSE(result) << c.mapping;
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(GenKeyCfg, EmptySettingsFallBackToGeneratedIdFromId) {
  // Empty settings read without error; the fallback names come from the two accessor functions
  // below.
  auto cfg = read_gen_key_cfg(J("{}"));
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(gen_key_output_field(*cfg), "__generated_id");
  EXPECT_EQ(gen_key_source_column(*cfg), "id");
  // By position the values are the output field, the source column and the database function.
  auto named = read_gen_key_cfg(J(R"j(["master_id", "pk", "nextval('s')"])j"));
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(gen_key_output_field(*named), "master_id");
  EXPECT_EQ(gen_key_source_column(*named), "pk");
  EXPECT_EQ(named->dbFunction, "nextval('s')");
  auto bad = read_gen_key_cfg(J(R"j({"dbFunction": 1})j"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace kx
