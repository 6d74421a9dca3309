/*
 * Checks the plan that joins a main input with lookups and sends the rows to outputs, as it is
 * read from nested JSON. One large input covers each nested record both by key and by position,
 * and the failure cases then go through the same levels for their error texts. The join type has
 * its own reader, tested alone at the end, because it accepts two notations: a bare name or an
 * object with a single key.
 */
#include "engine/config/tmap_plan.hpp"

#include <gtest/gtest.h>

#include "config_test_support.hpp"

namespace kx {
namespace tmap_plan_test {

using testing::ErrorCase;
using testing::J;

TEST(TMapPlan, ReadsLookupsOutputsAndTransforms) {
  // By position a lookup runs input id, label, join type, pairs; an output runs id, label, filter,
  // fields; a transform runs id, name, type, expression and the once-per-row flag. A change in
  // member order would break these arrays while the keyed ones still read.
  auto plan = read_tmap_plan(J(R"j({
    "main_input_id": "orders",
    "lookups": [{"input_id": "in_cust", "label": "cust", "join_type": "left",
                 "join_pairs": [{"src_key_expr": {"kind": "FieldRef", "name": "cid"}, "dst_field": "id",
                                 "dst_key_expr": null},
                                [{"kind": "Literal"}, "code", {"kind": "FieldRef", "name": "c"}]]},
                ["in_rate", "rate", {"first": null}, []]],
    "outputs": [{"output_id": "out", "label": "Out", "filter_expr": null,
                 "fields": [{"name": "total", "type": "decimal", "expr": {"kind": "BinaryOp"}}]},
                ["output_rejected", "Rejected", {"kind": "Literal"}, [["id", "string", {"kind": "FieldRef"}]]]],
    "transforms": [{"id": "t1", "output_name": "seq", "output_type": "integer",
                    "expr": {"kind": "DirectFieldRef", "name": "lane.seq"}},
                   ["t2", "x", "string", {"kind": "Literal"}, true]],
    "lane_variables": []})j"));
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->main_input_id, "orders");
  ASSERT_EQ(plan->lookups.size(), 2u);
  const TMapLookupPlan& cust = plan->lookups[0];
  EXPECT_EQ(cust.join_type, JoinType::Left);
  ASSERT_EQ(cust.join_pairs.size(), 2u);
  EXPECT_EQ(cust.join_pairs[0].src_key_expr.json["name"], "cid");
  // The key is present but null and reads as no expression; the second pair fills the same place
  // in its array and so has one.
  EXPECT_FALSE(cust.join_pairs[0].dst_key_expr);
  ASSERT_TRUE(cust.join_pairs[1].dst_key_expr);
  EXPECT_EQ(cust.join_pairs[1].dst_field, "code");
  // Written as {"first": null} in the input, the object notation has to give the same value as the
  // bare name "first".
  EXPECT_EQ(plan->lookups[1].join_type, JoinType::First);
  EXPECT_TRUE(plan->lookups[1].join_pairs.empty());
  ASSERT_EQ(plan->outputs.size(), 2u);
  // A null filter reads as no filter at all.
  EXPECT_FALSE(plan->outputs[0].filter_expr);
  EXPECT_FALSE(is_reject_output(plan->outputs[0]));
  EXPECT_TRUE(is_reject_output(plan->outputs[1]));
  EXPECT_EQ(plan->outputs[1].fields.at(0).type, "string");
  ASSERT_EQ(plan->transforms.size(), 2u);
  // The first transform leaves the flag out and gets false; the second sets it as its fifth
  // element.
  EXPECT_FALSE(plan->transforms[0].once_per_main_row);
  EXPECT_TRUE(plan->transforms[1].once_per_main_row);
}

TEST(TMapPlan, ReadFailuresGiveTheFirstErrorText) {
  // Optional members are treated differently in the two forms. By key a missing filter is passed
  // over and `fields` is the first one named. By position the filter's place must be filled, if
  // only with null, so ["out", "Out"] already fails at index 2. The same holds for a join pair:
  // two elements fail at index 2, where `dst_key_expr` belongs. All five members of the plan
  // itself are required, so even an unused `lane_variables` needs an empty list.
  const ErrorCase cases[] = {
      {"null", "invalid type: null, expected struct TMapPlan"},
      {R"j({"main_input_id": "m", "lookups": [], "outputs": [], "transforms": []})j",
       "missing field `lane_variables`"},
      {R"j(["m", []])j", "invalid length 2, expected struct TMapPlan with 5 elements"},
      {R"j(["m", [], [], [], [], 1])j", "invalid length 6, expected fewer elements in array"},
      {R"j(["m", [["in", "L", "Inner", []]], [], [], []])j",
       "unknown variant `Inner`, expected one of `inner`, `left`, `first`"},
      {R"j(["m", [["in", "L", {"left": null, "first": null}, []]], [], [], []])j",
       "invalid value: map, expected map with a single key"},
      {R"j(["m", [["in", "L", 1, []]], [], [], []])j", "invalid type: integer `1`, expected string or map"},
      {R"j(["m", [["in", "L", "inner"]], [], [], []])j",
       "invalid length 3, expected struct TMapLookupPlan with 4 elements"},
      {R"j(["m", [["in", "L", "inner", [[{"kind": "Literal"}, "id"]]]], [], [], []])j",
       "invalid length 2, expected struct TMapJoinPairPlan with 3 elements"},
      {R"j(["m", [["in", "L", "inner", [{"dst_field": "id"}]]], [], [], []])j", "missing field `src_key_expr`"},
      {R"j(["m", [], [["out", "Out"]], [], []])j", "invalid length 2, expected struct TMapOutputPlan with 4 elements"},
      {R"j(["m", [], [{"output_id": "o", "label": "O"}], [], []])j", "missing field `fields`"},
      {R"j(["m", [], [{"output_id": "o", "label": "O", "fields": [["a", "string"]]}], [], []])j",
       "invalid length 2, expected struct TMapOutputFieldPlan with 3 elements"},
      {R"j(["m", [], [], [["t", "n", "string"]], []])j",
       "invalid length 3, expected struct TMapTransformPlan with 5 elements"},
      {R"j(["m", [], [], [{"id": "t", "output_name": "n", "output_type": "s", "expr": {"kind": "Literal"},
            "once_per_main_row": "true"}], []])j",
       "invalid type: string \"true\", expected a boolean"},
      {R"j(["m", [], [], [], [1]])j", "invalid type: integer `1`, expected a string"},
  };
  testing::expect_read_errors(read_tmap_plan, cases);
}

TEST(JoinType, AcceptsTheThreeNamesAndSingleKeyObjects) {
  struct Case {
    const char* input;
    JoinType expected;
  };
  // In the object notation the key is the name and the value beside it is null.
  const Case cases[] = {
      {R"j("inner")j", JoinType::Inner}, {R"j("left")j", JoinType::Left}, {R"j("first")j", JoinType::First},
      {R"j({"left": null})j", JoinType::Left},
  };
  for (const Case& c : cases) {
    auto type = read_join_type(J(c.input));
    ASSERT_TRUE(type) << c.input << ": " << type.error();
    EXPECT_EQ(*type, c.expected) << c.input;
  }
  // Names are matched by exact case, in both notations, and the error lists the accepted ones. An
  // empty object fails with the same text as one with two keys in the plan cases above, since both
  // break the single-key rule.
  const ErrorCase errors[] = {
      {R"j("Left")j", "unknown variant `Left`, expected one of `inner`, `left`, `first`"},
      {R"j({})j", "invalid value: map, expected map with a single key"},
      {"null", "invalid type: null, expected string or map"},
      {R"j({"outer": null})j", "unknown variant `outer`, expected one of `inner`, `left`, `first`"},
  };
  testing::expect_read_errors(read_join_type, errors);
}

}  // namespace
}  // namespace kx
