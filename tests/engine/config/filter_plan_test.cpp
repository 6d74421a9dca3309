/*
 * Checks how a filter plan travels from JSON to conditions, clauses and expressions, and which
 * conditions may start. Reading and checking are separate steps: the readers look at JSON shapes
 * and fill in defaults, and `check_filter_condition` then judges the mode and what that mode
 * needs. A condition can therefore read without error and still be refused. A smaller condition
 * record, read by `read_condizione`, is held to the same clause layout and defaults.
 */
#include "engine/config/filter_plan.hpp"

#include <gtest/gtest.h>

#include "config_test_support.hpp"

namespace kx {
namespace filter_plan_test {

using testing::ErrorCase;
using testing::J;

TEST(FilterPlan, EmptyObjectAndEmptyArraysGiveTheDefaults) {
  // "[]" leaves out every member, while "[[]]" is an array whose first element is an empty
  // condition list; both end in the same defaults as the empty object.
  for (const char* input : {"{}", "[]", "[[]]"}) {
    SCOPED_TRACE(input);
    auto plan = read_filter_plan(J(input));
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_TRUE(plan->conditions.empty());
    EXPECT_EQ(plan->null_behavior, "exclude");
    EXPECT_TRUE(plan->case_sensitive);
    EXPECT_EQ(plan->exec_mode, "parallel");
  }
}

TEST(FilterPlan, ReadsConditionsOfEveryModeByKey) {
  // The three modes fill different members of one record: clauses, a template id with its
  // parameters, or an expression. Members of the other modes stay empty, which the visual
  // condition shows by having no `expr`.
  auto plan = read_filter_plan(J(R"({
    "conditions": [
      {"id": "hot", "label": "Hot", "mode": "visual",
       "clauses": [{"field": "temp", "operator": ">", "value": "30", "logic": "OR"}, {"field": "x"}]},
      {"id": "t", "label": "T", "mode": "template", "templateId": "num_between",
       "templateParams": {"field": "qty", "min": "1", "max": "9"}},
      {"id": "c", "mode": "code", "expr": {"kind": "Literal", "value": true}}
    ],
    "null_behavior": "error", "case_sensitive": false, "exec_mode": "ordered_wait"})"));
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ(plan->conditions.size(), 3u);
  const FilterCondition& visual = plan->conditions[0];
  EXPECT_EQ(visual.id, "hot");
  EXPECT_EQ(visual.label, "Hot");
  ASSERT_EQ(visual.clauses.size(), 2u);
  EXPECT_EQ(visual.clauses[0].field, "temp");
  // The JSON key is `operator`, which C++ reserves as a keyword, so the member is called `op`.
  EXPECT_EQ(visual.clauses[0].op, ">");
  EXPECT_EQ(visual.clauses[0].value, "30");
  EXPECT_EQ(visual.clauses[0].logic, "OR");
  // The second clause gives nothing but its field: the missing operator reads as empty text, not
  // as an error, and the logic becomes "AND".
  EXPECT_EQ(visual.clauses[1].op, "");
  EXPECT_EQ(visual.clauses[1].logic, "AND");
  EXPECT_FALSE(visual.expr);
  const FilterCondition& tmpl = plan->conditions[1];
  EXPECT_EQ(tmpl.templateId, "num_between");
  EXPECT_EQ(tmpl.templateParams.at("field"), "qty");
  EXPECT_EQ(tmpl.templateParams.at("max"), "9");
  ASSERT_TRUE(plan->conditions[2].expr);
  EXPECT_EQ(plan->conditions[2].expr->json, J(R"({"kind": "Literal", "value": true})"));
  EXPECT_EQ(plan->null_behavior, "error");
  EXPECT_FALSE(plan->case_sensitive);
  EXPECT_EQ(plan->exec_mode, "ordered_wait");
}

TEST(FilterPlan, ReadsThePositionalFormAtEveryLevel) {
  // From the outside in, the brackets are the plan, its condition list, one condition, that
  // condition's clause list and the clauses. A condition runs id, label, mode, clauses; a clause
  // runs field, operator, value, logic. "keep" is the plan's second element and so lands in
  // `null_behavior`.
  auto plan = read_filter_plan(J(R"([[["c1", "One", "visual", [["a", "==", "1", "OR"], ["b"]]]], "keep"])"));
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ(plan->conditions.size(), 1u);
  EXPECT_EQ(plan->conditions[0].id, "c1");
  EXPECT_EQ(plan->conditions[0].mode, "visual");
  ASSERT_EQ(plan->conditions[0].clauses.size(), 2u);
  EXPECT_EQ(plan->conditions[0].clauses[0].logic, "OR");
  EXPECT_EQ(plan->conditions[0].clauses[1].field, "b");
  EXPECT_EQ(plan->conditions[0].clauses[1].logic, "AND");
  EXPECT_EQ(plan->null_behavior, "keep");
  EXPECT_EQ(plan->exec_mode, "parallel");
}

TEST(FilterPlan, UnknownKeysAndOtherCasesAreIgnoredAndNullExprIsAbsent) {
  // The value 5 would be a type error under `exec_mode`, so a successful read proves that
  // `Exec_mode` was skipped and not matched by ignoring case. In the same way `Mode` must not
  // override `mode`.
  auto plan = read_filter_plan(J(R"({"Exec_mode": 5, "extra": {"a": [1, null]},
    "conditions": [{"Mode": "code", "mode": "visual", "expr": null, "clauses": [], "note": [true]}]})"));
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->exec_mode, "parallel");
  ASSERT_EQ(plan->conditions.size(), 1u);
  EXPECT_EQ(plan->conditions[0].mode, "visual");
  EXPECT_FALSE(plan->conditions[0].expr);
}

TEST(FilterPlan, ReadFailuresGiveTheFirstErrorText) {
  // Errors carry no path: a bad label in the third condition reads the same as one in the first.
  // With too many elements the number is the array's real size, so five elements against the
  // plan's four give "invalid length 5". A null is refused for text members, even those with a
  // default, although a null `expr` is accepted as absent.
  const ErrorCase cases[] = {
      {R"({"conditions": [{"clauses": [{"value": 5}]}]})", "invalid type: integer `5`, expected a string"},
      {R"({"null_behavior": null})", "invalid type: null, expected a string"},
      {R"({"case_sensitive": "false"})", "invalid type: string \"false\", expected a boolean"},
      {R"({"case_sensitive": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"conditions": {}})", "invalid type: map, expected a sequence"},
      {R"({"conditions": [{"templateParams": {"field": 1}}]})", "invalid type: integer `1`, expected a string"},
      {R"({"conditions": [{"templateParams": []}]})", "invalid type: sequence, expected a map"},
      {R"({"conditions": [{"expr": 5}]})", "invalid type: integer `5`, expected internally tagged enum ExprNode"},
      {R"({"conditions": [{"expr": {"name": "x"}}]})", "missing field `kind`"},
      {R"({"conditions": [{"expr": {"kind": 1}}]})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"conditions": [{}, {}, {"label": true}]})", "invalid type: boolean `true`, expected a string"},
      {R"([[], "exclude", true, "parallel", "x"])", "invalid length 5, expected fewer elements in array"},
      {R"("text")", "invalid type: string \"text\", expected struct FilterPlan"},
      {"null", "invalid type: null, expected struct FilterPlan"},
      {R"({"conditions": [3]})", "invalid type: integer `3`, expected struct FilterCondition"},
      {R"({"conditions": [{"clauses": [1.5]}]})", "invalid type: floating point `1.5`, expected struct VisualClause"},
  };
  testing::expect_read_errors(read_filter_plan, cases);
}

TEST(FilterPlan, PushdownCopiesReadWithTheSameKeys) {
  // This record has no id or label, so the array starts with the mode, followed by the clauses and
  // the expression. An array clause and an object clause may stand in one list, and both get "AND"
  // when no logic is given.
  auto cond = read_condizione(J(R"(["visual", [["a", "in", "x, y"], {"field": "b", "logic": "OR"}]])"));
  ASSERT_TRUE(cond) << cond.error();
  EXPECT_EQ(cond->mode, "visual");
  ASSERT_EQ(cond->clauses.size(), 2u);
  EXPECT_EQ(cond->clauses[0].op, "in");
  EXPECT_EQ(cond->clauses[0].logic, "AND");
  EXPECT_EQ(cond->clauses[1].logic, "OR");
  EXPECT_FALSE(cond->expr);

  const ErrorCase cases[] = {
      {"5", "invalid type: integer `5`, expected struct Condizione"},
      {R"({"clauses": [null]})", "invalid type: null, expected struct Clausola"},
      {R"(["code", [], {"kind": "Literal"}, 1])", "invalid length 4, expected fewer elements in array"},
  };
  testing::expect_read_errors(read_condizione, cases);
}

TEST(FilterCondition, OnlyExactOrJoinsWithOr) {
  // The comparison is exact, so lower-case "or" and empty text both count as not joining with OR.
  EXPECT_TRUE(clause_joins_with_or("OR"));
  EXPECT_FALSE(clause_joins_with_or("or"));
  EXPECT_FALSE(clause_joins_with_or("AND"));
  EXPECT_FALSE(clause_joins_with_or(""));
}

TEST(FilterCondition, StartChecksRefuseIncompleteConditions) {
  struct Case {
    const char* condition;
    const char* error;  // empty: accepted
  };
  // Mode names and template ids are matched by exact case, so "Visual" and "Is_null" are unknown.
  // A visual condition passes without clauses and a template passes without parameters, which
  // means this check says nothing about either being filled in. A missing mode reads as empty text
  // and is then refused here, not by the reader.
  const Case cases[] = {
      {R"({"label": "A", "mode": "visual"})", ""},
      {R"({"label": "A", "mode": "code", "expr": {"kind": "Literal"}})", ""},
      {R"({"label": "A", "mode": "template", "templateId": "str_regex"})", ""},
      {R"({"label": "A", "mode": "template", "templateId": "date_range"})", ""},
      {R"({"label": "A", "mode": "code"})",
       "condition 'A' is in code mode but carries no compiled KXEL expression \u2014 run the pipeline again "
       "from the studio"},
      {R"({"label": "B", "mode": "template"})", "condition 'B': no template selected"},
      {R"({"label": "B", "mode": "template", "templateId": "Is_null"})", "condition 'B': unknown template 'Is_null'"},
      {R"({"label": "C", "mode": "Visual"})", "condition 'C': unknown mode 'Visual'"},
      {R"({"label": "C"})", "condition 'C': unknown mode ''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    auto cond = read_filter_condition(J(c.condition));
    // A condition that fails to read ends the whole test, since there is nothing to hand to the
    // check; the trace above names the input.
    ASSERT_TRUE(cond) << cond.error();
    auto checked = check_filter_condition(*cond);
    // Wrapping the pointer in a `string_view` compares characters; comparing two `const char*`
    // values with == would compare addresses.
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace kx
