/*
 * Checks that a rule read from JSON, by key or by position, gets its defaults, its optional
 * expressions and an exact error text when reading fails. The rule that `read_rule` returns then
 * feeds `rule_message`, while `rule_list_items` is tried on plain text alone. The tests share no
 * state and can run in any order.
 */
#include "engine/config/dq_rule.hpp"

#include <gtest/gtest.h>

#include "config_test_support.hpp"

namespace kx {
namespace dq_rule_test {

using testing::ErrorCase;
using testing::J;

TEST(Rule, FourRequiredKeysMakeACompleteRule) {
  auto rule = read_rule(J(R"j({"id": "r1", "field": "email", "dimension": "completeness",
    "check_type": "not_null"})j"));
  ASSERT_TRUE(rule) << rule.error();
  EXPECT_EQ(rule->label, "");
  EXPECT_EQ(rule->severity, "error");
  EXPECT_TRUE(rule->enabled);
  EXPECT_EQ(rule->repair, "none");
  EXPECT_EQ(rule->repair_separator, " ");
  EXPECT_FALSE(rule->expression);
  EXPECT_FALSE(rule->repair_expression);
  // With an empty label the message is built from the field and the check type; a label, once set,
  // replaces the whole text.
  EXPECT_EQ(rule_message(*rule), "email: check 'not_null' failed");
  rule->label = "Email is required";
  EXPECT_EQ(rule_message(*rule), "Email is required");
}

TEST(Rule, ReadsEveryFieldByKeyAndByPosition) {
  auto rule = read_rule(J(R"j({"id": "r", "field": "f", "label": "L", "dimension": "accuracy", "severity": "warn",
    "enabled": false, "check_type": "custom", "pattern": "^a", "min": "1", "max": "9", "list": "a,b",
    "mat_name": "m", "ref_field": "rf", "compare_field": "cf", "compare_op": "<=",
    "expression": {"kind": "Literal"}, "repair": "concat_fields", "repair_default": "0", "repair_field": "rp",
    "repair_fields": "x, y", "repair_separator": "-", "repair_expression": null, "lookup_field": "lf"})j"));
  ASSERT_TRUE(rule) << rule.error();
  EXPECT_FALSE(rule->enabled);
  EXPECT_EQ(rule->compare_op, "<=");
  ASSERT_TRUE(rule->expression);
  // A JSON null here reads as an absent expression, whereas a null `label` is an error in the
  // failure cases below.
  EXPECT_FALSE(rule->repair_expression);
  EXPECT_EQ(rule->repair_separator, "-");
  EXPECT_EQ(rule->lookup_field, "lf");

  // Seven elements are enough because `check_type`, the last required member, sits at index 6;
  // what follows takes its default.
  auto seven = read_rule(J(R"j(["r", "f", "", "conformity", "warn", true, "pattern"])j"));
  ASSERT_TRUE(seven) << seven.error();
  EXPECT_EQ(seven->check_type, "pattern");
  EXPECT_EQ(seven->repair, "none");
  EXPECT_EQ(seven->repair_separator, " ");
}

TEST(Rule, ReadFailuresGiveTheFirstErrorText) {
  // For a short array the number in the text is the index of the first required element not found,
  // not the array's size: four elements leave indexes 4 and 5 to their defaults and fail at 6,
  // where `check_type` belongs. Among missing keys the first in member order is named, so `id`
  // comes before `field`.
  const ErrorCase cases[] = {
      {R"j({"id": "r", "field": "f", "check_type": "not_null"})j", "missing field `dimension`"},
      {R"j({"dimension": "accuracy", "check_type": "not_null"})j", "missing field `id`"},
      {R"j(["r"])j", "invalid length 1, expected struct Rule with 23 elements"},
      {R"j(["r", "f", ""])j", "invalid length 3, expected struct Rule with 23 elements"},
      {R"j(["r", "f", "", "accuracy"])j", "invalid length 6, expected struct Rule with 23 elements"},
      {R"j({"id": "r", "field": "f", "dimension": "d", "check_type": "range", "min": 5})j",
       "invalid type: integer `5`, expected a string"},
      {R"j({"id": "r", "field": "f", "dimension": "d", "check_type": "c", "enabled": "false"})j",
       "invalid type: string \"false\", expected a boolean"},
      {R"j({"id": "r", "field": "f", "dimension": "d", "check_type": "c", "label": null})j",
       "invalid type: null, expected a string"},
      {R"j({"id": "r", "field": "f", "dimension": "d", "check_type": "c", "expression": "x > 1"})j",
       "invalid type: string \"x > 1\", expected internally tagged enum ExprNode"},
  };
  testing::expect_read_errors(read_rule, cases);
}

TEST(Rule, ListItemsAreTrimmedAndEmptyOnesDropped) {
  struct Case {
    const char* text;
    std::vector<std::string> items;
  };
  // Commas split the text, so " A , , B ," has four pieces, two of them blank. A no-break space
  // counts as blank too, while the space inside "x y" stays.
  const Case cases[] = {
      {" A , , B ,", {"A", "B"}},
      {"A,\u00a0,B", {"A", "B"}},
      {"", {}},
      {" , ", {}},
      {"one", {"one"}},
      {"x y,z", {"x y", "z"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rule_list_items(c.text), c.items) << c.text;
  }
}

}  // namespace
}  // namespace kx
