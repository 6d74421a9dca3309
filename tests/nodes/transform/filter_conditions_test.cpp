// Filter conditions: clause operators with their text, number and null rules,
// clause chaining, templates, code conditions, preparation errors and the branch
// ownership of the ordered mode.
#include <time.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "nodes/transform/filter_conditions.hpp"
#include "engine/values/decimal.hpp"

namespace kx {
namespace filter_conditions_test {

// A plan that can't be read is recorded as a failed check and an empty plan is returned, since a
// function with a return value can't use ASSERT. The caller then runs on without dereferencing a
// failed result.
FilterPlan plan_of(const std::string& json) {
  auto plan = read_filter_plan(Json::parse(json));
  EXPECT_TRUE(plan) << plan.error();
  return plan ? *plan : FilterPlan{};
}

// Builds the row a table case is judged on. An empty optional leaves column "f" out, while
// Value(Null{}) adds the column holding a null; the tables use both, because the filter is
// expected to treat them alike. The column "other" keeps the row from being empty when "f" is
// absent.
Row row_with(const std::optional<Value>& field) {
  Row row = row_new();
  row_set(row, "other", Value(std::string("x")));
  if (field) row_set(row, "f", *field);
  return row;
}

// Outcome of one condition: "true", "false" or the error text.
std::string outcome(const FilterPlan& plan, const Row& row, const Variables* vars = nullptr) {
  // Preparation errors get the prefix "prepare: ", evaluation errors come back bare. A case that
  // expects "Field 'f' is null" therefore passes only if the plan was prepared and the row itself
  // caused the error.
  auto prepared = filter_prepare_conditions(plan);
  if (!prepared) return "prepare: " + prepared.error();
  // Index 0 judges the first condition alone, so the plan handed in needs at least one.
  auto met = filter_condition_matches(*prepared, 0, row, vars);
  if (!met) return met.error();
  return *met ? "true" : "false";
}

Value text(const char* s) { return Value(std::string(s)); }
// The parse result is dereferenced unchecked, so the literal has to be a readable decimal.
Value decimal(const char* s) { return Value(*decimal_parse(s)); }

// One row of the clause table. The cases are filled by position, so a new member or a changed
// order means touching each of them.
struct ClauseCase {
  const char* name;
  std::optional<Value> field;  // none: the row has no column "f"
  const char* op;
  const char* value;
  bool case_sensitive;
  // Says what an absent or null field does. With "include" it acts as empty text, so == "" holds,
  // while < "1" fails for want of a number. With "exclude" the clause is false, even for !=. With
  // "error" the row yields an error text. The operators is_null and not_null answer normally in
  // all three.
  const char* null_behavior;
  const char* expected;
};

class VisualClauseTable : public ::testing::TestWithParam<ClauseCase> {};

TEST_P(VisualClauseTable, GivesTheExpectedOutcome) {
  const ClauseCase& c = GetParam();
  // Wraps the case in a plan with one visual condition holding one clause. The null and case
  // settings sit beside the list of conditions, not inside the clause. The clause value is passed
  // as text even for numeric operators, so turning it into a number is left to the filter.
  Json config = {{"null_behavior", c.null_behavior},
                 {"case_sensitive", c.case_sensitive},
                 {"conditions", Json::array({{{"id", "a"},
                                              {"label", "A"},
                                              {"mode", "visual"},
                                              {"clauses", Json::array({{{"field", "f"},
                                                                        {"operator", c.op},
                                                                        {"value", c.value}}})}}})}};
  EXPECT_EQ(outcome(plan_of(config.dump()), row_with(c.field)), c.expected) << c.name;
}

// == and != compare text: integer 5 equals "5" but not "5.0". The order operators compare numbers:
// "9" > "10" is false, though it would be true in text order, and a side without a number, such as
// "12abc" or a date, gives false and not an error. For in and not_in the list is split at commas
// and its items are trimmed, but the field is not: " X , y" matches "x" when case is ignored, yet
// not " x". An empty item counts, so "a,,b" matches empty text.
const ClauseCase kClauseCases[] = {
    {"eq_same_text", text("abc"), "==", "abc", true, "exclude", "true"},
    {"eq_case_differs", text("abc"), "==", "ABC", true, "exclude", "false"},
    {"eq_ignoring_case", text("abc"), "==", "ABC", false, "exclude", "true"},
    {"eq_unicode_lowered", text("\xC3\x84RGER"), "==", "\xC3\xA4rger", false, "exclude", "true"},
    {"eq_int_as_text", Value(std::int64_t{5}), "==", "5", true, "exclude", "true"},
    {"eq_compares_text_not_number", Value(std::int64_t{5}), "==", "5.0", true, "exclude", "false"},
    {"eq_float_text", Value(2.5), "==", "2.5", true, "exclude", "true"},
    {"eq_bool_text", Value(true), "==", "true", true, "exclude", "true"},
    {"eq_json_compact_text", Value(Json::parse(R"({"a": 1})")), "==", R"({"a":1})", true, "exclude", "true"},
    {"ne_differs", text("a"), "!=", "b", true, "exclude", "true"},
    {"ne_equal", text("a"), "!=", "a", true, "exclude", "false"},
    {"lt_text_without_number", text("12abc"), "<", "20", true, "exclude", "false"},
    {"lt_decimal_and_padded_value", decimal("1.5"), "<", " 2 ", true, "exclude", "true"},
    {"lt_padded_string_field", text(" 3 "), "<", "4", true, "exclude", "true"},
    {"lt_value_not_a_number", Value(std::int64_t{1}), "<", "abc", true, "exclude", "false"},
    {"lt_date_has_no_number", Value(Date{"2024-01-01"}), "<", "5", true, "exclude", "false"},
    {"gt_bool_counts_as_one", Value(true), ">", "0.5", true, "exclude", "true"},
    {"gt_exponent_text", text("1e3"), ">", "999", true, "exclude", "true"},
    {"gt_number_not_text_order", text("9"), ">", "10", true, "exclude", "false"},
    {"le_equal", Value(std::int64_t{10}), "<=", "10", true, "exclude", "true"},
    {"ge_below", Value(9.99), ">=", "10", true, "exclude", "false"},
    {"ge_datetime_has_no_number", Value(DateTime{"2024-01-01 10:00:00"}), ">=", "0", true, "exclude", "false"},
    {"contains_part", text("hello world"), "contains", "lo w", true, "exclude", "true"},
    {"contains_empty_value", text("hello"), "contains", "", true, "exclude", "true"},
    {"contains_case_differs", text("Hello"), "contains", "hell", true, "exclude", "false"},
    {"starts_ignoring_case", text("Hello"), "starts", "HE", false, "exclude", "true"},
    {"starts_case_differs", text("Hello"), "starts", "he", true, "exclude", "false"},
    {"ends_suffix", text("file.csv"), "ends", ".csv", true, "exclude", "true"},
    {"ends_not_suffix", text("file.csv.gz"), "ends", ".csv", true, "exclude", "false"},
    {"in_trimmed_lowered_item_x", text("x"), "in", " X , y", false, "exclude", "true"},
    {"in_trimmed_lowered_item_y", text("Y"), "in", " X , y", false, "exclude", "true"},
    {"in_field_not_trimmed", text(" x"), "in", " X , y", false, "exclude", "false"},
    {"in_empty_item_between_commas", text(""), "in", "a,,b", true, "exclude", "true"},
    {"in_empty_value_offers_empty_item", text(""), "in", "", true, "exclude", "true"},
    {"in_case_differs", text("A"), "in", "a,b", true, "exclude", "false"},
    {"not_in_absent_item", text("c"), "not_in", "a,b", true, "exclude", "true"},
    {"not_in_listed_item", text("b"), "not_in", "a,b", true, "exclude", "false"},
    {"regex_ignoring_case", text("ABC"), "regex", "^a", false, "exclude", "true"},
    {"regex_case_differs", text("ABC"), "regex", "^a", true, "exclude", "false"},
    {"regex_unanchored_search", text("order-42-x"), "regex", "\\d+", true, "exclude", "true"},
    {"regex_on_number_text", Value(std::int64_t{12345}), "regex", "^\\d{5}$", true, "exclude", "true"},
    {"is_null_present", text(""), "is_null", "", true, "exclude", "false"},
    {"not_null_present_empty_text", text(""), "not_null", "", true, "exclude", "true"},
    // Missing field, nulls treated as empty.
    {"empty_eq_empty_value", std::nullopt, "==", "", true, "include", "true"},
    {"empty_ne_value", std::nullopt, "!=", "a", true, "include", "true"},
    {"empty_lt_has_no_number", std::nullopt, "<", "1", true, "include", "false"},
    {"empty_in_list_with_empty_item", std::nullopt, "in", "a,", true, "include", "true"},
    {"empty_is_null", std::nullopt, "is_null", "", true, "include", "true"},
    {"empty_not_null", std::nullopt, "not_null", "", true, "include", "false"},
    // Missing field or Null value, nulls excluded.
    {"exclude_eq_empty_value", std::nullopt, "==", "", true, "exclude", "false"},
    {"exclude_null_value_ne", Value(Null{}), "!=", "x", true, "exclude", "false"},
    {"exclude_is_null", Value(Null{}), "is_null", "", true, "exclude", "true"},
    // Missing field, nulls are errors.
    {"error_is_null", std::nullopt, "is_null", "", true, "error", "true"},
    {"error_not_null", std::nullopt, "not_null", "", true, "error", "false"},
    {"error_eq", std::nullopt, "==", "", true, "error", "Field 'f' is null"},
    {"error_regex", Value(Null{}), "regex", ".*", true, "error", "Field 'f' is null"},
};

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Operators, VisualClauseTable, ::testing::ValuesIn(kClauseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The logic of a clause joins it to the clause after it, not to the one before. That is why the
// last one in a chain has no effect.
Json clause(const char* field, const char* op, const char* value, const char* logic = "AND") {
  return {{"field", field}, {"operator", op}, {"value", value}, {"logic", logic}};
}

// Puts the given clauses into one condition; an empty array gives a condition without clauses. The
// case setting is left out, so the reader's default applies.
FilterPlan visual_plan(Json clauses, const char* null_behavior = "exclude") {
  Json config = {{"null_behavior", null_behavior},
                 {"conditions", Json::array({{{"id", "a"}, {"label", "A"}, {"mode", "visual"}, {"clauses", clauses}}})}};
  return plan_of(config.dump());
}

TEST(VisualClauses, ChainLeftToRightWithoutPrecedence) {
  // t OR f AND f: left to right gives false, AND-before-OR would give true.
  Row row = row_new();
  // Against the value "1", column "t" makes a clause true and column "f" makes it false, so the
  // chains below read like truth tables.
  row_set(row, "t", text("1"));
  row_set(row, "f", text("0"));
  EXPECT_EQ(outcome(visual_plan(Json::array({clause("t", "==", "1", "OR"), clause("f", "==", "1"),
                                              clause("f", "==", "1")})),
                    row),
            "false");
  // f OR t AND t: true; the last clause's logic is never used.
  EXPECT_EQ(outcome(visual_plan(Json::array({clause("f", "==", "1", "OR"), clause("t", "==", "1"),
                                              clause("t", "==", "1", "OR")})),
                    row),
            "true");
  // Only the exact text "OR" joins with OR.
  EXPECT_EQ(outcome(visual_plan(Json::array({clause("t", "==", "1", "or"), clause("f", "==", "1")})), row), "false");
  // A condition without clauses holds for the row. The filter node tests rely on this when they
  // need a branch that takes everything.
  EXPECT_EQ(outcome(visual_plan(Json::array()), row), "true");
}

TEST(VisualClauses, EveryClauseIsEvaluatedSoALaterNullErrorSurfaces) {
  Row row = row_new();
  row_set(row, "f", text("0"));
  // The first clause already decides an AND chain, yet the missing field still fails.
  EXPECT_EQ(outcome(visual_plan(Json::array({clause("f", "==", "1"), clause("gone", "==", "1")}), "error"), row),
            "Field 'gone' is null");
  // The same chain with nulls excluded: the absent field only makes its clause false. The error
  // above thus comes from the null setting, not from the absent column alone.
  EXPECT_EQ(outcome(visual_plan(Json::array({clause("f", "==", "1"), clause("gone", "==", "1")}), "exclude"), row),
            "false");
}

// Gives the local calendar date, moved by a number of 24-hour steps. A local day can last 23 or 25
// hours where clocks change, so one step need not land on the neighbouring date; two steps back,
// as used below, always reach an earlier one.
std::string local_date_text(int day_offset) {
  time_t now = time(nullptr) + static_cast<time_t>(day_offset) * 86400;
  tm t{};
  // localtime_r fills the caller's struct and not a shared static one. It applies the machine's
  // time zone, which is the date the template is expected to use.
  localtime_r(&now, &t);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%d", &t);
  return buf;
}

// One row of the template table. It has no null setting, so the cases run with the reader's
// default, under which an absent field gives false for num_greater, str_starts and date_is_future.
struct TemplateCase {
  const char* name;
  std::optional<Value> field;
  const char* template_id;
  // What an absent parameter means depends on the template. Without a text or a pattern,
  // str_contains and str_regex accept the row; without a threshold or a bound, num_less,
  // num_between and date_range refuse it. Without a field, is_null is true and is_not_null is
  // false.
  const char* params;  // JSON object; "field" is added when the case names "f"
  bool case_sensitive;
  const char* expected;
};

class TemplateTable : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(TemplateTable, GivesTheExpectedOutcome) {
  const TemplateCase& c = GetParam();
  // The parameters are parsed and passed on as the case wrote them, so a case with {} really tests
  // a template that names no field.
  Json config = {{"case_sensitive", c.case_sensitive},
                 {"conditions", Json::array({{{"id", "a"},
                                              {"label", "A"},
                                              {"mode", "template"},
                                              {"templateId", c.template_id},
                                              {"templateParams", Json::parse(c.params)}}})}};
  EXPECT_EQ(outcome(plan_of(config.dump()), row_with(c.field)), c.expected) << c.name;
}

// A bound given as a bare date means midnight at the start of that day. With "to" at 2024-01-31,
// the value 2024-01-31 is inside but 2024-01-31 00:00:01 is already outside. An offset in the
// value is ignored: 2024-02-01T01:00:00+02:00 is compared as 01:00 on 1 February and falls after a
// limit of 2024-01-31 23:00:00, although both name the same moment if the limit is read as UTC.
const TemplateCase kTemplateCases[] = {
    {"is_null_absent", std::nullopt, "is_null", R"({"field":"f"})", true, "true"},
    {"is_null_present", text("x"), "is_null", R"({"field":"f"})", true, "false"},
    {"is_null_without_field_param", text("x"), "is_null", R"({})", true, "true"},
    {"is_not_null_present", text("x"), "is_not_null", R"({"field":"f"})", true, "true"},
    {"is_not_null_without_field_param", text("x"), "is_not_null", R"({})", true, "false"},
    {"num_less_text_number", text(" 3 "), "num_less", R"({"field":"f","threshold":"5"})", true, "true"},
    {"num_less_no_threshold", text("3"), "num_less", R"({"field":"f"})", true, "false"},
    {"num_greater_decimal", decimal("10.01"), "num_greater", R"({"field":"f","threshold":"10"})", true, "true"},
    {"num_greater_absent", std::nullopt, "num_greater", R"({"field":"f","threshold":"-1"})", true, "false"},
    {"num_between_bounds_inclusive", Value(std::int64_t{10}), "num_between",
     R"({"field":"f","min":"10","max":"10"})", true, "true"},
    {"num_between_max_missing", Value(std::int64_t{10}), "num_between", R"({"field":"f","min":"1"})", true, "false"},
    {"num_is_zero_negative_zero", Value(-0.0), "num_is_zero", R"({"field":"f"})", true, "true"},
    {"num_is_zero_text", text("x"), "num_is_zero", R"({"field":"f"})", true, "false"},
    {"num_is_negative", Value(std::int64_t{-1}), "num_is_negative", R"({"field":"f"})", true, "true"},
    {"str_contains_without_text", text("abc"), "str_contains", R"({"field":"f"})", true, "true"},
    {"str_contains_case_differs", text("abc"), "str_contains", R"({"field":"f","text":"B"})", true, "false"},
    {"str_contains_ignoring_case", text("abc"), "str_contains", R"({"field":"f","text":"B"})", false, "true"},
    {"str_starts_ignoring_case", text("abc"), "str_starts", R"({"field":"f","prefix":"AB"})", false, "true"},
    {"str_starts_absent_field", std::nullopt, "str_starts", R"({"field":"f","prefix":"a"})", true, "false"},
    {"str_ends", text("report.pdf"), "str_ends", R"({"field":"f","suffix":".pdf"})", true, "true"},
    {"str_is_empty_blank", text(" \t "), "str_is_empty", R"({"field":"f"})", true, "true"},
    {"str_is_empty_absent", std::nullopt, "str_is_empty", R"({"field":"f"})", true, "true"},
    {"str_is_empty_text", text(" x "), "str_is_empty", R"({"field":"f"})", true, "false"},
    {"str_regex_without_pattern", text("anything"), "str_regex", R"({"field":"f"})", true, "true"},
    {"str_regex_ignoring_case", text("ABC"), "str_regex", R"({"field":"f","pattern":"b"})", false, "true"},
    {"str_regex_no_match", text("ABC"), "str_regex", R"({"field":"f","pattern":"^b"})", true, "false"},
    {"date_range_last_day", text("2024-01-31"), "date_range",
     R"({"field":"f","from":"2024-01-01","to":"2024-01-31"})", true, "true"},
    {"date_range_after_midnight_of_to", text("2024-01-31 00:00:01"), "date_range",
     R"({"field":"f","from":"2024-01-01","to":"2024-01-31"})", true, "false"},
    {"date_range_offset_not_applied", text("2024-01-31T23:00:00-05:00"), "date_range",
     R"({"field":"f","from":"2024-01-31 23:00:00","to":"2024-01-31T23:00:00"})", true, "true"},
    {"date_range_offset_not_applied_other_way", text("2024-02-01T01:00:00+02:00"), "date_range",
     R"({"field":"f","from":"2024-01-01","to":"2024-01-31 23:00:00"})", true, "false"},
    {"date_range_date_value", Value(Date{"2024-01-15"}), "date_range",
     R"({"field":"f","from":"2024-01-01","to":"2024-01-31"})", true, "true"},
    {"date_range_missing_to", text("2024-01-15"), "date_range", R"({"field":"f","from":"2024-01-01"})", true,
     "false"},
    {"date_range_unreadable_field", text("15/01/2024"), "date_range",
     R"({"field":"f","from":"2024-01-01","to":"2024-01-31"})", true, "false"},
    {"date_is_past", text("2000-01-01 00:00:00"), "date_is_past", R"({"field":"f"})", true, "true"},
    {"date_is_past_future_date", text("2999-01-01"), "date_is_past", R"({"field":"f"})", true, "false"},
    {"date_is_future", text(" 2999-12-31T08:00:00 "), "date_is_future", R"({"field":"f"})", true, "true"},
    {"date_is_future_absent", std::nullopt, "date_is_future", R"({"field":"f"})", true, "false"},
    {"date_is_weekend_saturday", text("2024-06-01"), "date_is_weekend", R"({"field":"f"})", true, "true"},
    {"date_is_weekend_sunday_time", text("2024-06-02 23:59:59"), "date_is_weekend", R"({"field":"f"})", true,
     "true"},
    {"date_is_weekend_monday", text("2024-06-03"), "date_is_weekend", R"({"field":"f"})", true, "false"},
};

INSTANTIATE_TEST_SUITE_P(Templates, TemplateTable, ::testing::ValuesIn(kTemplateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Templates, DateIsTodayUsesTheLocalDate) {
  FilterPlan plan = plan_of(
      R"({"conditions":[{"id":"a","label":"A","mode":"template","templateId":"date_is_today","templateParams":{"field":"f"}}]})");
  EXPECT_EQ(outcome(plan, row_with(text(local_date_text(0).c_str()))), "true");
  // A time part must not matter: midnight today still counts as today.
  EXPECT_EQ(outcome(plan, row_with(text((local_date_text(0) + " 00:00:00").c_str()))), "true");
  // Two days back and not one, so that a day with a clock change can't bring the date back to
  // today.
  EXPECT_EQ(outcome(plan, row_with(text(local_date_text(-2).c_str()))), "false");
}

// The expression is pasted into the JSON as it stands, so it has to be one complete JSON value,
// here an expression tree.
FilterPlan code_plan(const std::string& expr) {
  return plan_of(R"({"conditions":[{"id":"a","label":"A","mode":"code","expr":)" + expr + "}]}");
}

// The value is raw JSON too: text needs its own quotes. R"("0")" is the text 0, while "0" is the
// number.
std::string literal(const std::string& json_value) { return R"({"kind":"Literal","value":)" + json_value + "}"; }

// Text is false only when it is empty or exactly "0" or "false". It is neither trimmed nor
// lowered, so " 0" and "FALSE" are true. The number 0, null and false are false.
TEST(CodeConditions, TruthOfTheExpressionValue) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("FALSE")", "true"}, {R"(" 0")", "true"}, {R"("yes")", "true"}, {"2.5", "true"},
      {R"("false")", "false"}, {R"("0")", "false"}, {R"("")", "false"}, {"0", "false"},
      {"null", "false"},      {"false", "false"},
  };
  for (const auto& [value, expected] : cases) {
    // A literal reads no field, so an empty row is enough.
    EXPECT_EQ(outcome(code_plan(literal(value)), row_new()), expected) << value;
  }
}

TEST(CodeConditions, SeeTheRowAndTheLaneVariables) {
  // The tree stands for: field "f" of the row is greater than the lane variable "limit". It needs
  // both sources, so the test fails if either the row or the variables don't reach the evaluation.
  FilterPlan plan = code_plan(
      R"({"kind":"binaryOp","op":"gt","left":{"kind":"fieldRef","input":"row","field":"f"},)"
      R"("right":{"kind":"FunctionCall","name":"var","args":[{"kind":"Literal","value":"limit"}]}})");
  // The limit is 10: 11 > 10 holds and 9 > 10 does not. The variables are handed over by address
  // and have to outlive both calls.
  Variables vars{{"limit", Value(std::int64_t{10})}};
  EXPECT_EQ(outcome(plan, row_with(Value(std::int64_t{11})), &vars), "true");
  EXPECT_EQ(outcome(plan, row_with(Value(std::int64_t{9})), &vars), "false");
}

// Modes and operators are matched by exact spelling, so "Visual" and "EQ" are refused. The case
// with "~" puts it behind a valid clause, which shows that checking doesn't stop at the first
// clause.
TEST(Preparation, RefusesFaultyConditionsWithTheUsersMessage) {
  const std::pair<const char*, std::string> cases[] = {
      {R"({"id":"a","label":"c1","mode":"Visual"})", "condition 'c1': unknown mode 'Visual'"},
      {R"({"id":"a","label":"c1","mode":"code"})",
       "condition 'c1' is in code mode but carries no compiled KXEL expression \u2014 run the pipeline again "
       "from the studio"},
      {R"({"id":"a","label":"c1","mode":"template"})", "condition 'c1': no template selected"},
      {R"({"id":"a","label":"c1","mode":"template","templateId":"num_equal"})",
       "condition 'c1': unknown template 'num_equal'"},
      {R"({"id":"a","label":"c1","mode":"visual","clauses":[{"field":"f","operator":"==","value":"1"},)"
       R"({"field":"f","operator":"~","value":"1"}]})",
       "condition 'c1': unknown operator '~'"},
      {R"({"id":"a","label":"c1","mode":"visual","clauses":[{"field":"f","operator":"EQ","value":"1"}]})",
       "condition 'c1': unknown operator 'EQ'"},
  };
  for (const auto& [condition, expected] : cases) {
    // Reading the plan has to succeed even for these conditions; plan_of would fail the test
    // otherwise. The refusal belongs to the preparation step.
    FilterPlan plan = plan_of(std::string(R"({"conditions":[)") + condition + "]}");
    auto prepared = filter_prepare_conditions(plan);
    // Stops here if preparation succeeded, because error() may only be read from a failed result.
    ASSERT_FALSE(prepared) << condition;
    EXPECT_EQ(prepared.error(), expected);
  }
}

TEST(Preparation, BadPatternsNameThePatternAndTheFirstFaultyConditionWins) {
  // The first condition is valid, the second has a broken pattern and the third an unknown mode.
  // Two are faulty, and the message has to be about c2, the earlier one.
  auto clause_regex = filter_prepare_conditions(plan_of(
      R"({"conditions":[{"id":"a","label":"ok","mode":"visual","clauses":[{"field":"f","operator":"regex","value":"a+"}]},
                        {"id":"b","label":"c2","mode":"visual","clauses":[{"field":"f","operator":"regex","value":"(ab"}]},
                        {"id":"c","label":"c3","mode":"Code"}]})"));
  ASSERT_FALSE(clause_regex);
  // Only the beginning is compared, since the rest is the regex library's own wording. The size
  // check below makes sure that some reason follows the colon.
  EXPECT_TRUE(clause_regex.error().starts_with("condition 'c2': invalid regex '(ab': ")) << clause_regex.error();
  EXPECT_GT(clause_regex.error().size(), std::string("condition 'c2': invalid regex '(ab': ").size());

  // A pattern given as a template parameter is refused with the same form of message as one in a
  // clause.
  auto template_regex = filter_prepare_conditions(plan_of(
      R"({"conditions":[{"id":"a","label":"t","mode":"template","templateId":"str_regex","templateParams":{"field":"f","pattern":"[z"}}]})"));
  ASSERT_FALSE(template_regex);
  EXPECT_TRUE(template_regex.error().starts_with("condition 't': invalid regex '[z': ")) << template_regex.error();
}

// The numbers used are exact in binary, so plain equality works. A kind without a number gives an
// empty optional and not zero, which is how the order operators can tell "no number" from 0.
TEST(ValueNumbers, ReadEachKind) {
  EXPECT_EQ(value_as_f64(Value(true)), 1.0);
  EXPECT_EQ(value_as_f64(Value(false)), 0.0);
  EXPECT_EQ(value_as_f64(Value(std::int64_t{-7})), -7.0);
  EXPECT_EQ(value_as_f64(decimal("2.25")), 2.25);
  // Blanks around the number are skipped, tabs included, and an exponent is read: -1.5e2 is -150.
  EXPECT_EQ(value_as_f64(text(" -1.5e2\t")), -150.0);
  // The text has to be a number as a whole. Reading stops at the comma, and the 1 before it is not
  // taken as the result.
  EXPECT_EQ(value_as_f64(text("1,5")), std::nullopt);
  EXPECT_EQ(value_as_f64(text("")), std::nullopt);
  EXPECT_EQ(value_as_f64(Value(Date{"2024-01-01"})), std::nullopt);
  // A JSON value doesn't count as a number even when it holds one.
  EXPECT_EQ(value_as_f64(Value(Json::parse("3"))), std::nullopt);
  EXPECT_EQ(value_as_f64(Value(Null{})), std::nullopt);
}

// The forms are a date alone, a date and time separated by a blank or by T, and the form with an
// offset. The result splits into days, seconds since midnight and nanoseconds: 10:20:30 is 36000 +
// 1200 + 30 = 37230 seconds.
TEST(FilterDates, ReadTheFourFormsWholly) {
  auto at = [](const char* s) { return parse_filter_datetime(s); };
  ASSERT_TRUE(at("2024-03-05"));
  EXPECT_EQ(at("2024-03-05")->seconds, 0);
  EXPECT_EQ(at(" 2024-03-05 10:20:30 ")->seconds, 10 * 3600 + 20 * 60 + 30);
  EXPECT_EQ(at("2024-03-05T10:20:30")->seconds, 10 * 3600 + 20 * 60 + 30);
  // The offset is accepted but not applied: the seconds stay 37230 and the day stays the same.
  // Applying +09:00 would give 01:20:30, which is 4830 seconds. The fraction .5 becomes 500000000
  // nanoseconds.
  auto rfc = at("2024-03-05T10:20:30.5+09:00");
  ASSERT_TRUE(rfc);
  EXPECT_EQ(rfc->seconds, 10 * 3600 + 20 * 60 + 30);
  EXPECT_EQ(rfc->nanos, 500000000);
  EXPECT_EQ(rfc->days, at("2024-03-05")->days);
  // These fail for a day that doesn't exist, missing seconds, trailing text, another order of
  // parts or hour 24. A fraction is accepted with an offset, but not in the form with a blank.
  for (const char* bad : {"", "2024-02-30", "2024-03-05 10:20", "2024-03-05 10:20:30.5", "2024-03-05x", "05.03.2024",
                          "2024-03-05 24:00:00"}) {
    EXPECT_FALSE(at(bad)) << bad;
  }
}

TEST(BranchDownstream, KeepsOnlyNodesNoLaterBranchOrRejectReaches) {
  // Branch a reaches x, z and shared; branch b reaches shared and y; reject reaches r and y.
  // Taking away what comes later leaves x and z for a, and shared for b, which loses y to reject.
  // The edge into "flt" is there to show that the walk follows edges forward only.
  std::vector<EdgeLink> edges = {
      {"flt", "a", "x"}, {"x", "output", "z"},  {"flt", "a", "shared"}, {"flt", "b", "shared"},
      {"flt", "b", "y"}, {"flt", "reject", "r"}, {"r", "output", "y"},  {"other", "output", "flt"},
  };
  // The conditions carry no clauses, as only their ids, labels and order matter here.
  FilterPlan plan = plan_of(R"({"conditions":[{"id":"a","label":"A","mode":"visual"},
                                              {"id":"b","label":"B","mode":"visual"}]})");
  testing::internal::CaptureStderr();
  auto owned = filter_branch_downstream("flt", edges, plan.conditions);
  std::string err = testing::internal::GetCapturedStderr();
  // Guards the two index accesses below.
  ASSERT_EQ(owned.size(), 2u);
  EXPECT_EQ(owned[0], (std::set<std::string>{"x", "z"}));
  EXPECT_EQ(owned[1], (std::set<std::string>{"shared"}));
  // Only a branch that is not the last one reports what it shares.
  EXPECT_EQ(err,
            "[filter flt] ordered: branch 'A' shares downstream node(s) shared with a later branch or reject \u2014 "
            "those cannot be awaited\n");
}

TEST(ConditionKeys, ShowEveryConditionWithZeroForNoMatch) {
  FilterPlan plan = plan_of(R"({"conditions":[{"id":"a","label":"Big"},{"id":"b","label":"Small"}]})");
  // Counts are looked up by condition id, but the text shows the label, in the order of the
  // conditions. An id without a count, here "a", is shown as 0.
  EXPECT_EQ(format_condition_keys(plan.conditions, {{"b", 3}}), (std::vector<std::string>{"Big:0", "Small:3"}));
}

}  // namespace
}  // namespace kx
