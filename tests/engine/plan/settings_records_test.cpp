/*
 * Checks how lists of settings records are read from JSON, and the exact wording and position of
 * the errors. A record can be an object with named fields or an array with its fields by position,
 * and one list may mix both forms. The first tests go through the two list readers, which take
 * text; the last uses the general text and value readers on record types declared elsewhere.
 */
#include "engine/plan/settings_records.hpp"

#include <gtest/gtest.h>

#include "engine/config/db_config.hpp"
#include "engine/config/pivot_column.hpp"
#include "engine/json/record_reader.hpp"

namespace kx {
namespace settings_records_test {

TEST(SettingsRecords, EmptyListText) {
  EXPECT_EQ(read_error_rules("[]").value(), std::vector<ErrorRule>{});
  EXPECT_EQ(read_column_configs(" [ ] ").value(), std::vector<ColumnConfig>{});
}

// A positional record may stop early, which leaves the later fields empty: two elements give no
// action. In the object form the key order is free and the unknown key `note` is skipped.
TEST(SettingsRecords, ErrorRulesInBothForms) {
  auto rules = read_error_rules(R"([["contains","timeout"],{"action":"retry","note":1,"matchType":"code"}])");
  ASSERT_TRUE(rules.has_value()) << rules.error();
  EXPECT_EQ(*rules, (std::vector<ErrorRule>{{"contains", "timeout", ""}, {"code", "", "retry"}}));
}

// A null `total` reads as no value, and the unknown key `extra` inside a rule is skipped. In the
// positional form the fourth element is `total`, and the omitted rules become an empty list.
TEST(SettingsRecords, ColumnConfigsWithRules) {
  auto columns = read_column_configs(
      R"([{"field":"amount","total":null,"rules":[{"condition":">","value":"10","bgColor":"#f00","extra":true}]},)"
      R"(["name","Name","text","sum"]])");
  ASSERT_TRUE(columns.has_value()) << columns.error();
  ASSERT_EQ(columns->size(), 2u);
  EXPECT_EQ((*columns)[0].field, "amount");
  EXPECT_FALSE((*columns)[0].total.has_value());
  ASSERT_EQ((*columns)[0].rules.size(), 1u);
  EXPECT_EQ((*columns)[0].rules[0], (CellRule{">", "10", "", "", "#f00", std::nullopt, ""}));
  EXPECT_EQ((*columns)[1].total, "sum");
  EXPECT_TRUE((*columns)[1].rules.empty());
}

// Columns count from 1 and point at where reading stopped: 14 is the last letter of null, 17 is
// the bracket after the trailing comma, and 15 is the opening quote of a fourth element that the
// record has no place for.
TEST(SettingsRecords, ReadingErrorsCarryPositions) {
  EXPECT_EQ(read_column_configs(R"([{"label":null}])").error(),
            "invalid type: null, expected a string at line 1 column 14");
  EXPECT_EQ(read_error_rules(R"([{"action":"a"},])").error(), "trailing comma at line 1 column 17");
  EXPECT_EQ(read_error_rules(R"([["a","b","c","d"]])").error(), "trailing characters at line 1 column 15");
  EXPECT_EQ(read_column_configs(R"([{"rules":[{"icon":1}]}])").error(),
            "invalid type: integer `1`, expected a string at line 1 column 20");
  EXPECT_EQ(read_error_rules(R"("rules")").error(),
            "invalid type: string \"rules\", expected a sequence at line 1 column 7");
  EXPECT_EQ(read_error_rules("[5]").error(), "invalid type: integer `5`, expected struct ErrorRule at line 1 column 2");
}

TEST(SettingsRecords, SharedDeclarationsReadFromText) {
  EXPECT_EQ(read_json_text<SinkColumn>(R"({"dbType":"x"})").error(),
            "missing field `dbColumn` at line 1 column 14");
  // A value that was parsed beforehand no longer has a position, so the same error comes without
  // line and column.
  EXPECT_EQ(read_json_value<SinkColumn>(Json::parse(R"({"dbType":"x"})")).error(), "missing field `dbColumn`");
  EXPECT_EQ(read_json_text<std::vector<PivotColumn>>("[[]]").error(),
            "invalid length 0, expected struct PivotColumn with 2 elements at line 1 column 3");
  // The text reader sees both keys and refuses the second one. Json::parse has already kept only
  // the last, so reading the parsed value succeeds with "b".
  EXPECT_EQ(read_json_text<PivotColumn>(R"({"value":"a","value":"b"})").error(),
            "duplicate field `value` at line 1 column 20");
  EXPECT_EQ(read_json_value<PivotColumn>(Json::parse(R"({"value":"a","value":"b"})"))->value, "b");
  auto key = read_json_text<GenKeyCfg>(R"({"outputFieldName":"id","dbType":"int"})");
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_EQ(key->outputFieldName, "id");
}

}  // namespace
}  // namespace kx
