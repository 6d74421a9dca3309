/*
 * Checks the plan for writing rows out as JSON: its defaults, its nested tree, its per-input
 * mappings and its error texts. The later tests cover two decisions made from such a plan.
 * `null_member_rule` combines a field's own setting with the plan's default to say how a null is
 * written, and `flow_field_usable` tells whether a mapped field has both names it needs.
 */
#include "engine/config/ser_plan.hpp"

#include <gtest/gtest.h>

#include "config_test_support.hpp"

namespace kx {
namespace ser_plan_test {

using testing::ErrorCase;
using testing::J;

TEST(SerPlan, EmptyObjectGivesThePlainModeDefaults) {
  auto plan = read_ser_plan(J("{}"));
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->output_field, "content");
  EXPECT_FALSE(plan->pretty);
  EXPECT_EQ(plan->envelope, "");
  // The default is the text "null", which `null_member_rule` turns into `NullMember::Null`.
  EXPECT_EQ(plan->null_default, "null");
  EXPECT_EQ(plan->on_error, "reject");
  EXPECT_TRUE(plan->tree.empty());
  EXPECT_TRUE(plan->mappings.empty());
  EXPECT_FALSE(plan->apply_types);
}

TEST(SerPlan, ReadsTreeAndMappingsInBothForms) {
  // The second child is given by position: key, type and children come first, the sources sit at
  // index 5 and the last element, at index 8, is `exprIr`. The nulls in between hold the places of
  // optional members; leaving one out would shift the later values into the wrong member.
  auto plan = read_ser_plan(J(R"j({"envelope": "payload", "null_default": "empty", "apply_types": true,
    "tree": [{"key": "orders", "type": "array", "iterHandle": "input", "groupBy": "cust",
              "children": [{"key": "qty", "type": "number", "sourceHandle": "input", "sourceField": "q",
                            "conditionIr": {"kind": "IsNotNull"}},
                           ["id", "", [], null, null, [["input", "id"], {"handle": "lookup"}], null, null,
                            {"kind": "FieldRef"}]]}],
    "mappings": {"orders": {"fields": [{"jsonKey": "n", "sourceField": "name", "transform": "trim",
                                        "nullable": "omit"}, ["code", "c"]], "dedup": true}}})j"));
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->envelope, "payload");
  EXPECT_TRUE(plan->apply_types);
  // `at` throws on an empty list, which fails the test, where [] would be undefined behaviour.
  const TreeNode& orders = plan->tree.at(0);
  EXPECT_EQ(orders.groupBy, "cust");
  ASSERT_EQ(orders.children.size(), 2u);
  EXPECT_EQ(orders.children[0].sourceField, "q");
  ASSERT_TRUE(orders.children[0].conditionIr);
  const TreeNode& id = orders.children[1];
  ASSERT_TRUE(id.sources);
  ASSERT_EQ(id.sources->size(), 2u);
  EXPECT_EQ((*id.sources)[0].field, "id");
  // The second source names just its handle, so the field reads as empty text and not as an error.
  EXPECT_EQ((*id.sources)[1].field, "");
  ASSERT_TRUE(id.exprIr);
  EXPECT_FALSE(id.conditionIr);
  const FlowMapping& mapping = plan->mappings.at("orders");
  EXPECT_TRUE(mapping.dedup);
  ASSERT_EQ(mapping.fields.size(), 2u);
  EXPECT_EQ(mapping.fields[0].nullable, "omit");
  // `nullable` is optional, so a field without it stays distinguishable from one that sets a rule;
  // `null_member_rule` needs that difference to fall back to the plan.
  EXPECT_FALSE(mapping.fields[1].nullable);
  EXPECT_EQ(mapping.fields[1].sourceField, "c");
}

TEST(SerPlan, ReadFailuresGiveTheFirstErrorText) {
  // A mapping has two elements, the fields and `dedup`, so a third one is refused. Nested errors
  // come up unchanged, without the name of the mapping or the node they came from.
  const ErrorCase cases[] = {
      {R"j({"tree": null})j", "invalid type: null, expected a sequence"},
      {R"j({"mappings": {"input": [[], false, 1]}})j", "invalid length 3, expected fewer elements in array"},
      {R"j({"mappings": {"input": 1}})j", "invalid type: integer `1`, expected struct FlowMapping"},
      {R"j({"mappings": "x"})j", "invalid type: string \"x\", expected a map"},
      {R"j({"tree": [{"sources": ["h"]}]})j", "invalid type: string \"h\", expected struct SourceRef"},
      {R"j({"tree": [{"key": 1}]})j", "invalid type: integer `1`, expected a string"},
      {R"j({"tree": [{"children": [null]}]})j", "invalid type: null, expected struct TreeNode"},
      {R"j({"mappings": {"a": {"fields": [{"nullable": false}]}}})j",
       "invalid type: boolean `false`, expected a string"},
      {R"j({"mappings": {"a": {"fields": [0]}}})j", "invalid type: integer `0`, expected struct FlowField"},
      {R"j({"pretty": "yes"})j", "invalid type: string \"yes\", expected a boolean"},
  };
  testing::expect_read_errors(read_ser_plan, cases);
}

TEST(SerPlan, NullMembersFollowTheFieldThenThePlan) {
  SerPlan plan;
  // A null pointer means there is no field setting to consult, so the plan alone decides.
  EXPECT_EQ(null_member_rule(plan, nullptr), NullMember::Null);
  plan.null_default = "empty";
  EXPECT_EQ(null_member_rule(plan, nullptr), NullMember::Empty);
  FlowField field{.jsonKey = "k", .sourceField = "s"};
  // The field exists but sets no rule of its own, so the plan's "empty" still applies.
  EXPECT_EQ(null_member_rule(plan, &field), NullMember::Empty);
  field.nullable = "omit";
  EXPECT_EQ(null_member_rule(plan, &field), NullMember::Omit);
  // A text that is set but not recognised does not fall back to the plan: with the plan at
  // "empty", "Omit" in the wrong case gives Null, not Empty.
  field.nullable = "Omit";
  EXPECT_EQ(null_member_rule(plan, &field), NullMember::Null);
  plan.null_default = "omit";
  EXPECT_EQ(null_member_rule(plan, nullptr), NullMember::Omit);
}

TEST(SerPlan, FlowFieldsNeedAKeyAndASourceField) {
  EXPECT_TRUE(flow_field_usable(FlowField{.jsonKey = "k", .sourceField = "s"}));
  // An empty name on either side is enough to make the field unusable; reading would still accept
  // it, as the name defaults to empty text.
  EXPECT_FALSE(flow_field_usable(FlowField{.jsonKey = "", .sourceField = "s"}));
  EXPECT_FALSE(flow_field_usable(FlowField{.jsonKey = "k", .sourceField = ""}));
}

}  // namespace
}  // namespace kx
