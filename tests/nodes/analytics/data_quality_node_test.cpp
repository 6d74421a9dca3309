// The data-quality node through the dispatcher: every check kind with Null,
// empty and invalid inputs, every repair, scores, levels, the result object and
// the set-up failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nodes/analytics/analytics_test_support.hpp"
#include "engine/values/value_json.hpp"

namespace kx {
namespace data_quality_node_test {

using test::run_node;

// Runs data_quality nodes on small hand-made rows and checks the outcome, the rows sent and the
// result object written into each row. Rules are built as JSON by the helper here, wrapped into a
// config by dq, and passed with rows and reference datasets to run_node; result_of then takes the
// result object out of a row. The table-driven tests give each case its own run, so no repair or
// previous row carries over between cases. Extra keys overwrite the helper's defaults, so a case
// can change the dimension or add a repair.
Json rule(const char* check, Json extra = Json::object(), const char* field = "v") {
  Json r{{"id", std::string("r-") + check}, {"field", field}, {"dimension", "conformity"}, {"check_type", check}};
  r.update(extra);
  return r;
}

// The extra keys, such as thresholds, weights or output_field, land beside rules at the top level
// of the config, not inside a rule.
Json dq(Json rules, Json extra = Json::object()) {
  Json config{{"rules", std::move(rules)}};
  config.update(extra);
  return config;
}

// No value leaves the v column out of the row altogether, which is a different input from a v that
// holds Null. The checks and repairs are tested on both.
Row with_v(std::optional<Value> v, std::initializer_list<std::pair<const char*, Value>> more = {}) {
  Row r = test::text_row(more);
  if (v) row_set(r, "v", *v);
  return r;
}

// The rows cover the awkward lookups: one has no code at all, and B2 occurs twice with different
// names, so a test can tell which duplicate wins.
KeyedRows references(std::optional<std::string> key_field) {
  std::vector<Row> rows{test::text_row({{"code", Value(std::string("A1"))}, {"name", Value(std::string("Ay"))}}),
                        test::text_row({{"name", Value(std::string("no code"))}}),
                        test::text_row({{"code", Value(std::string("B2"))}, {"name", Value(std::string("Bee"))}}),
                        test::text_row({{"code", Value(std::string("B2"))}, {"name", Value(std::string("Bee again"))}})};
  // The key field decides how the dataset is indexed. Keyed by code, a search on code can use the
  // key; keyed by name or by nothing, it cannot, and the tests expect the same answers either way.
  return index_rows_by_key("ref", std::move(rows), std::move(key_field));
}

// The row's result object.
Json result_of(const Row& row, const char* field = "_dq") {
  const Value* v = row_get(row, field);
  // A missing field or a value of another kind gives a null Json, so a comparison with an expected
  // result object fails instead of throwing from std::get.
  if (!v || !std::holds_alternative<Json>(*v)) return Json();
  return std::get<Json>(*v);
}

Value text(const char* s) { return Value(std::string(s)); }

// A case passes when the result lists no issue for its single rule.
struct CheckCase {
  Json rule;
  std::optional<Value> value;  // none: the row lacks the field
  bool passes;
};

// Null passes most of these checks and is left to not_null and not_empty: range, is_numeric,
// pattern and referential all accept it. An empty text is not Null, so it passes not_null but
// fails pattern and referential. Lengths count characters, not bytes: the text of a, b and the
// euro sign is 3 long, though it takes 5 bytes in UTF-8, and so meets a minimum of 3.
TEST(DataQualityNode, EveryCheckKind) {
  // A pattern is searched for inside the text, as the case of b found in abc shows. The anchors
  // are what limit this one to exactly three digits.
  const Json digits = Json{{"pattern", "^\\d{3}$"}};
  // The list is split at commas, its entries are trimmed and empty ones dropped, which leaves a
  // and b. The row's value is not trimmed, so a with a leading space is not in the list, and
  // neither is the empty text.
  const Json list = Json{{"list", " a , ,b"}};
  const Json ref_on_code = Json{{"mat_name", "ref"}, {"ref_field", "code"}};
  // This dataset is keyed by name while the rule looks at code. A1 must still be found, and the
  // row without a code must not make an empty text count as present.
  const Json ref_scan = Json{{"mat_name", "scan"}, {"ref_field", "code"}};
  // The text false fails a custom rule just as a false result would, whereas the text no passes. A
  // custom rule without an expression passes too.
  const Json is_false = Json{{"expression", Json{{"kind", "Literal"}, {"value", "false"}}}};
  // A bound that can't be read is ignored: with min x and max 10, 7 passes and 11 fails. Range
  // trims its bounds, so min 2 with spaces around it still rejects 1, but min_length does not, so
  // a 3 with a leading space sets no minimum and ab passes. In compare_fields, 5 is less than the
  // text 10 because both read as numbers; as plain text the order would be reversed. An unknown
  // operator or an absent compare field lets the row pass.
  const CheckCase cases[] = {
      {rule("not_null"), Value(Null{}), false},
      {rule("not_null"), std::nullopt, false},
      {rule("not_null"), text(""), true},
      {rule("not_empty"), Value(Null{}), false},
      {rule("not_empty"), text(" \u00a0\t"), false},
      {rule("not_empty"), text("a"), true},
      {rule("range", {{"min", "x"}, {"max", "10"}}), text("7"), true},
      {rule("range", {{"min", "x"}, {"max", "10"}}), text("11"), false},
      {rule("range", {{"min", "x"}, {"max", "10"}}), text("ten"), false},
      {rule("range", {{"min", "x"}, {"max", "10"}}), Value(Null{}), true},
      {rule("range", {{"max", "10"}}), Value(std::nan("")), false},
      {rule("range", {{"min", " 2 "}}), Value(std::int64_t{1}), false},
      {rule("range", {{"min", " 2 "}}), *decimal_parse("2.0"), true},
      {rule("is_numeric"), text("1e3"), true},
      {rule("is_numeric"), text(" 5"), false},
      {rule("is_numeric"), Value(true), false},
      {rule("is_numeric"), Value(Null{}), true},
      {rule("min_length", {{"min", "3"}}), text("ab\u20ac"), true},
      {rule("min_length", {{"min", "3"}}), text("ab"), false},
      {rule("min_length", {{"min", " 3"}}), text("ab"), true},
      {rule("max_length", {{"max", "+2"}}), text("\u00e9\u00e9"), true},
      {rule("max_length", {{"max", "+2"}}), text("abc"), false},
      {rule("max_length", {{"max", "-"}}), text("abc"), true},
      {rule("pattern", digits), text("123"), true},
      {rule("pattern", digits), text("12a"), false},
      {rule("pattern", digits), text(""), false},
      {rule("pattern", digits), Value(Null{}), true},
      {rule("pattern", {{"pattern", "^\\d+$"}}), text("\u0661\u0662"), true},
      {rule("pattern", {{"pattern", "b"}}), text("abc"), true},
      {rule("is_email"), text("a@b.c"), true},
      {rule("is_email"), text("@b.c"), false},
      {rule("is_email"), text("a@.c"), false},
      {rule("is_email"), text("a@bc"), false},
      {rule("is_email"), text("a@b.c."), false},
      {rule("is_url"), text("https://x"), true},
      {rule("is_url"), text("HTTP://x"), false},
      {rule("is_date"), text("29/02/2024"), true},
      {rule("is_date"), text("2023-02-30"), false},
      {rule("in_list", list), text("b"), true},
      {rule("in_list", list), text(" a"), false},
      {rule("in_list", list), text(""), false},
      {rule("in_list"), text("a"), false},
      {rule("not_in_list", list), text("a"), false},
      {rule("not_in_list", list), text("c"), true},
      {rule("not_in_list"), text("a"), true},
      {rule("referential", ref_on_code), text("B2"), true},
      {rule("referential", ref_on_code), text("Z9"), false},
      {rule("referential", ref_on_code), text(""), false},
      {rule("referential", ref_scan), text("A1"), true},
      {rule("referential", ref_scan), text(""), false},
      {rule("referential", {{"ref_field", "code"}}), text("A1"), false},
      {rule("referential", ref_on_code), Value(Null{}), true},
      {rule("compare_fields", {{"compare_field", "w"}, {"compare_op", "<"}}), Value(std::int64_t{5}), true},
      {rule("compare_fields", {{"compare_field", "w"}, {"compare_op", ">="}}), Value(std::int64_t{5}), false},
      {rule("compare_fields", {{"compare_field", "t"}, {"compare_op", ">"}}), text("b"), true},
      {rule("compare_fields", {{"compare_field", "nope"}, {"compare_op", ">"}}), text("b"), true},
      {rule("compare_fields", {{"compare_field", "e"}, {"compare_op", "=="}}), Value(Null{}), true},
      {rule("compare_fields", {{"compare_field", "w"}, {"compare_op", "=="}}), Value(Null{}), false},
      {rule("compare_fields", {{"compare_field", "w"}, {"compare_op", "~"}}), text("x"), true},
      {rule("custom", is_false), Value(Null{}), false},
      {rule("custom", {{"expression", Json{{"kind", "Literal"}, {"value", "no"}}}}), Value(Null{}), true},
      {rule("custom"), Value(Null{}), true},
  };
  for (const CheckCase& c : cases) {
    // The row has a single rule, so an empty issue list speaks for that rule alone. Columns w, t
    // and e give compare_fields a numeric text, a plain text and an empty text to compare with.
    test::NodeRunSetup setup{"data_quality", {}, dq(Json::array({c.rule})),
                             std::vector<Row>{with_v(c.value, {{"w", text("10")}, {"t", text("a")}, {"e", text("")}})}};
    // Both datasets are rebuilt for each case because run_node moves their rows into the lane's
    // registry.
    setup.datasets.emplace("ref", references("code"));
    setup.datasets.emplace("scan", references("name"));
    auto run = run_node(std::move(setup));
    ASSERT_TRUE(run.outcome.has_value()) << c.rule.dump() << ": " << run.outcome.error();
    ASSERT_EQ(run.rows.size(), 1u);
    const Json result = result_of(run.rows[0]);
    EXPECT_EQ(result["issues"].empty(), c.passes) << c.rule.dump() << " on " << (c.value ? value_to_text(*c.value) : "missing");
  }
}

// An invalid regex is refused when the node starts, as the Filter refuses one: no row goes out.
TEST(DataQualityNode, AnInvalidPatternIsRefusedAtStart) {
  // The first rule is valid, yet the whole node must stop: one bad pattern is enough, and the
  // error names the rule that holds it.
  auto run = run_node({"data_quality", {}, dq(Json::array({rule("not_null"), rule("pattern", {{"pattern", "([a-"}})})),
                       std::vector<Row>{with_v(text("a"))}});
  ASSERT_FALSE(run.outcome.has_value());
  EXPECT_EQ(run.outcome.error(), "data_quality n1: rule 'r-pattern': invalid regex '([a-': missing ]: [a-");
  EXPECT_TRUE(run.rows.empty());
  // A disabled rule's pattern is never compiled.
  auto disabled = run_node({"data_quality", {}, dq(Json::array({rule("pattern", {{"pattern", "([a-"}, {"enabled", false}})})),
                            std::vector<Row>{with_v(text("a"))}});
  EXPECT_TRUE(disabled.outcome.has_value());
}

// The repair keys are merged into a not_null rule, so each case differs only in how the Null is to
// be replaced.
struct RepairCase {
  Json repair;
  std::optional<Value> repaired;  // none: nothing repaired
};

// Every case starts from a v that is Null and breaks not_null. Any value other than Null mends
// that rule, even the empty text, so the table shows what each repair produces and when it
// produces nothing.
TEST(DataQualityNode, EveryRepair) {
  // A default is read as the narrowest kind it fits: 42 with spaces around it becomes an Int, -2.5
  // a Float, true a Bool, null a Null that repairs nothing, a blank the empty text, and n/a stays
  // text. Concatenation trims the field names and skips empty names and Null fields: w, e, z, a
  // blank name and t joined with a dash give 10, an empty text and a, hence 10--a.
  const RepairCase cases[] = {
      // A null mends no not_null rule: nothing repaired.
      {{{"repair", "set_null"}}, std::nullopt},
      {{{"repair", "set_empty_string"}}, text("")},
      {{{"repair", "set_default"}, {"repair_default", " 42 "}}, Value(std::int64_t{42})},
      {{{"repair", "set_default"}, {"repair_default", "-2.5"}}, Value(-2.5)},
      {{{"repair", "set_default"}, {"repair_default", "true"}}, Value(true)},
      {{{"repair", "set_default"}, {"repair_default", "null"}}, std::nullopt},
      {{{"repair", "set_default"}, {"repair_default", " "}}, text("")},
      {{{"repair", "set_default"}, {"repair_default", "n/a"}}, text("n/a")},
      {{{"repair", "expression"}, {"repair_expression", Json{{"kind", "Literal"}, {"value", "x"}}}}, text("x")},
      {{{"repair", "expression"}}, std::nullopt},
      {{{"repair", "copy_from_field"}, {"repair_field", "w"}}, text("10")},
      {{{"repair", "copy_from_field"}, {"repair_field", "nope"}}, std::nullopt},
      {{{"repair", "copy_from_previous"}}, std::nullopt},
      {{{"repair", "concat_fields"}, {"repair_fields", "w, e ,z,,t"}, {"repair_separator", "-"}}, text("10--a")},
      {{{"repair", "concat_fields"}, {"repair_fields", "z"}}, std::nullopt},
      {{{"repair", "lookup_from_materialize"}, {"mat_name", "ref"}, {"repair_field", "code"}, {"lookup_field", "name"}}, text("Bee")},
      {{{"repair", "lookup_from_materialize"}, {"mat_name", "scan"}, {"repair_field", "code"}, {"lookup_field", "name"}}, text("Bee")},
      {{{"repair", "lookup_from_materialize"}, {"mat_name", "ref"}, {"repair_field", "code"}, {"ref_field", "code"}}, text("B2")},
      {{{"repair", "lookup_from_materialize"}, {"mat_name", "ref"}, {"repair_field", "w"}, {"lookup_field", "name"}}, std::nullopt},
      {{{"repair", "none"}}, std::nullopt},
      {{{"repair", "fix"}}, std::nullopt},
  };
  for (const RepairCase& c : cases) {
    // The code column holds B2, the value the lookup repairs search for. The w column holds 10,
    // which matches no reference row, so looking it up repairs nothing.
    test::NodeRunSetup setup{"data_quality", {}, dq(Json::array({rule("not_null", c.repair)})),
                             std::vector<Row>{with_v(Value(Null{}), {{"w", text("10")}, {"t", text("a")}, {"e", text("")},
                                                                     {"z", Value(Null{})}, {"code", text("B2")}})}};
    setup.datasets.emplace("ref", references("code"));
    // Without a key the lookup has to find B2 by other means than the index. Both datasets must
    // give Bee, the first of the two B2 rows, and not Bee again.
    setup.datasets.emplace("scan", references(std::nullopt));
    auto run = run_node(std::move(setup));
    ASSERT_TRUE(run.outcome.has_value()) << c.repair.dump() << ": " << run.outcome.error();
    // An issue stays in the list after a successful repair, so the first entry exists in both
    // outcomes and its repaired flag tells them apart.
    const Json issue = result_of(run.rows[0])["issues"][0];
    EXPECT_EQ(issue["repaired"], c.repaired.has_value()) << c.repair.dump();
    const Value* now = row_get(run.rows[0], "v");
    if (c.repaired) {
      EXPECT_EQ(issue["new_value"], value_to_json(*c.repaired)) << c.repair.dump();
      EXPECT_EQ(issue["action"], c.repair["repair"]);
      // The JSON comparison above treats 42 and 42.0 as equal, so the kind is checked as well.
      // Wrapping one side in std::string makes this compare the names and not two pointers.
      EXPECT_EQ(test::kind_name(*now), std::string(test::kind_name(*c.repaired))) << c.repair.dump();
    } else {
      // An unrepaired issue has just rule, field, dimension, severity, message and repaired. The
      // keys action, original and new_value are added only when a repair took effect.
      EXPECT_EQ(issue.size(), 6u) << issue.dump();
      EXPECT_TRUE(is_null(*now));
    }
  }
}

// A repair counts only if the new value passes the same rule again. Otherwise the row keeps its
// original value and the issue stays unrepaired.
TEST(DataQualityNode, ARepairThatStillFailsTheRuleRepairsNothing) {
  const Json still_text{{"kind", "Literal"}, {"value", "still not a number"}};
  const Json too_big{{"kind", "Literal"}, {"value", 500}};
  // Starting from the text abc, 50 lies within 0 to 100 and mends the range rule, while 500 does
  // not. Setting Null is no mend for is_numeric either, even though a Null that arrives as input
  // passes that check.
  struct Case {
    Json rule;
    bool repaired;
  } cases[] = {
      {rule("is_numeric", {{"repair", "expression"}, {"repair_expression", still_text}}), false},
      {rule("range", {{"min", "0"}, {"max", "100"}, {"repair", "expression"}, {"repair_expression", too_big}}), false},
      {rule("range", {{"min", "0"}, {"max", "100"}, {"repair", "set_default"}, {"repair_default", "50"}}), true},
      {rule("is_numeric", {{"repair", "set_null"}}), false},
  };
  for (const Case& c : cases) {
    auto run = run_node({"data_quality", {}, dq(Json::array({c.rule})), std::vector<Row>{with_v(text("abc"))}});
    ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
    const Json result = result_of(run.rows[0]);
    EXPECT_EQ(result["repaired"], c.repaired) << c.rule.dump();
    // The failing rule is the only one and has error severity, so validity and level depend
    // entirely on whether its repair held.
    EXPECT_EQ(result["valid"], c.repaired) << c.rule.dump();
    EXPECT_EQ(result["level"], c.repaired ? "ok" : "error") << c.rule.dump();
    // The value stays as it came unless the repair mended it.
    EXPECT_EQ(value_to_text(*row_get(run.rows[0], "v")), c.repaired ? "50" : "abc") << c.rule.dump();
  }
}

TEST(DataQualityNode, RepairsFeedLaterRulesAndThePreviousRow) {
  // The order of the rules matters. The field x is missing from both rows, so not_empty fails and
  // fills it, and in_list, coming after, must see filled and raise no issue. The first rule can
  // act only on the second row, whose Null takes the a from the row before.
  const Json rules = Json::array({rule("not_null", {{"repair", "copy_from_previous"}}),
                                  rule("not_empty", {{"repair", "set_default"}, {"repair_default", "filled"}}, "x"),
                                  rule("in_list", {{"list", "filled"}}, "x")});
  auto run = run_node({"data_quality", {}, dq(rules), std::vector<Row>{with_v(text("a")), with_v(Value(Null{}))}});
  ASSERT_TRUE(run.outcome.has_value());
  ASSERT_EQ(run.rows.size(), 2u);
  // The missing field is appended by its repair; the in_list rule sees the repair.
  EXPECT_EQ(test::row_texts(run.rows[0]).substr(0, 12), "v=a,x=filled");
  EXPECT_EQ(value_to_text(*row_get(run.rows[1], "v")), "a");
  const Json second = result_of(run.rows[1]);
  // One issue comes from v and one from x. A third would mean that in_list had looked at x as it
  // was before the repair.
  EXPECT_EQ(second["issues"].size(), 2u);
  // Comparing the dumped text also fixes the order of the keys, which a comparison of JSON objects
  // may not.
  EXPECT_EQ(second["issues"][0].dump(),
            R"({"rule":"r-not_null","field":"v","dimension":"conformity","severity":"error","message":"v: check 'not_null' failed","repaired":true,"action":"copy_from_previous","original":null,"new_value":"a"})");
}

// The input is always the text 5, so not_null and is_numeric pass and an in_list without a list
// fails. With two of three rules passing, the dimension keeps 0.6666666666666666 while the score
// is rounded to 0.667. No active rules give a score of 1.0, and so do weights that are all zero. A
// dimension named style is left out of the scores, but its issue is still listed and still sets
// the level.
TEST(DataQualityNode, ScoresLevelsAndTheResultObject) {
  // Keeps field and dimension the same, so the cases built with it vary only in check and
  // severity.
  auto completeness = [](const char* id, const char* check, const char* severity = "warning") {
    return Json{{"id", id}, {"field", "v"}, {"dimension", "completeness"}, {"check_type", check}, {"severity", severity}};
  };
  // Validity and level are separate answers. With a valid threshold of 0.1, a score of 0.5 is
  // valid, yet a failed rule of severity error still makes the level error. Severity is matched by
  // case: Error with a capital does not count as error, and the level stays ok. A label replaces
  // the generated message.
  struct Case {
    Json config;
    // The exact text, so number formatting and key order count too: dimensions lists conformity
    // before accuracy even when the accuracy rule comes first.
    std::string result;
  } cases[] = {
      {dq(Json::array()), R"({"score":1.0,"valid":true,"level":"ok","repaired":false,"dimensions":{},"issues":[]})"},
      {dq(Json::array({rule("not_null", {{"enabled", false}})})),
       R"({"score":1.0,"valid":true,"level":"ok","repaired":false,"dimensions":{},"issues":[]})"},
      {dq(Json::array({completeness("a", "not_null"), completeness("b", "is_numeric"), completeness("c", "in_list")})),
       R"({"score":0.667,"valid":false,"level":"warn","repaired":false,"dimensions":{"completeness":0.6666666666666666},"issues":[{"rule":"c","field":"v","dimension":"completeness","severity":"warning","message":"v: check 'in_list' failed","repaired":false}]})"},
      {dq(Json::array({completeness("a", "in_list"), completeness("b", "is_numeric", "error")}),
          {{"thresholds", {{"valid", 0.4}, {"warning", 0.3}}}}),
       R"({"score":0.5,"valid":true,"level":"ok","repaired":false,"dimensions":{"completeness":0.5},"issues":[{"rule":"a","field":"v","dimension":"completeness","severity":"warning","message":"v: check 'in_list' failed","repaired":false}]})"},
      {dq(Json::array({rule("in_list", {{"severity", "error"}}), rule("is_numeric")}), {{"thresholds", {{"valid", 0.1}, {"warning", 0.1}}}}),
       R"({"score":0.5,"valid":true,"level":"error","repaired":false,"dimensions":{"conformity":0.5},"issues":[{"rule":"r-in_list","field":"v","dimension":"conformity","severity":"error","message":"v: check 'in_list' failed","repaired":false}]})"},
      {dq(Json::array({rule("in_list", {{"severity", "Error"}, {"dimension", "accuracy"}}), rule("is_numeric")}),
          {{"weights", {{"accuracy", 0}, {"conformity", 0}}}}),
       R"({"score":1.0,"valid":true,"level":"ok","repaired":false,"dimensions":{"conformity":1.0,"accuracy":0.0},"issues":[{"rule":"r-in_list","field":"v","dimension":"accuracy","severity":"Error","message":"v: check 'in_list' failed","repaired":false}]})"},
      {dq(Json::array({rule("in_list", {{"dimension", "style"}, {"label", "not listed"}}), rule("is_numeric")})),
       R"({"score":1.0,"valid":true,"level":"error","repaired":false,"dimensions":{"conformity":1.0},"issues":[{"rule":"r-in_list","field":"v","dimension":"style","severity":"error","message":"not listed","repaired":false}]})"},
      {dq(Json::array({rule("in_list", {{"list", "7"}, {"repair", "set_default"}, {"repair_default", "7"}}), rule("is_numeric")}),
          {{"score_before_repair", true}, {"show_original", true}, {"output_field", "quality"}}),
       R"({"score":1.0,"score_original":0.5,"valid":true,"level":"ok","repaired":true,"dimensions":{"conformity":1.0},"issues":[{"rule":"r-in_list","field":"v","dimension":"conformity","severity":"error","message":"v: check 'in_list' failed","repaired":true,"action":"set_default","original":"5","new_value":7}],"original_row":{"v":"5"}})"},
  };
  for (const Case& c : cases) {
    auto run = run_node({"data_quality", {}, c.config, std::vector<Row>{with_v(text("5"))}});
    ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
    // The one case that sets output_field names it quality, and the others use the default field.
    // In that case the repair turns 5 into 7, so the score rises from 0.5 to 1.0 and
    // score_original keeps the earlier figure.
    const char* field = c.config.contains("output_field") ? "quality" : "_dq";
    EXPECT_EQ(result_of(run.rows[0], field).dump(), c.result) << c.config.dump();
  }
}

TEST(DataQualityNode, EmptyInputAndManyRows) {
  // An empty vector is a connected input that ends at once, which is a success with no rows. No
  // input at all is an error, covered by the set-up failures.
  auto empty = run_node({"data_quality", {}, dq(Json::array({rule("not_null")})), std::vector<Row>{}});
  ASSERT_TRUE(empty.outcome.has_value());
  EXPECT_EQ(empty.outcome->rows_in, 0u);
  std::vector<Row> rows;
  for (int i = 0; i < 2500; ++i) rows.push_back(with_v(Value(std::int64_t{i})));
  // run_node drains the output only after the node has returned, so its channel must hold all rows
  // at once; for this input it makes room for 16 + 2500 * 4 = 10016.
  auto many = run_node({"data_quality", {}, dq(Json::array({rule("not_null")})), std::move(rows)});
  ASSERT_TRUE(many.outcome.has_value());
  EXPECT_EQ(many.outcome->rows_out, 2500u);
  // Progress may be reported only at multiples of 1000 rows, never for the last 500 of the 2500.
  for (const NodeProgress& p : test::events_of<NodeProgress>(many.run_id)) EXPECT_EQ(p.rows_in % 1000, 0u);
}

// The inputs are empty or absent, so these errors must come from the set-up and not from checking
// a row. The dataset gone is undeclared because the setup lists no datasets, from which run_node
// builds the registry.
TEST(DataQualityNode, SetupFailures) {
  struct Case {
    test::NodeRunSetup setup;
    std::string error;
  } cases[] = {
      {{"data_quality", {}, dq(Json::array({rule("is_mail")})), std::vector<Row>{}},
       "data_quality n1: rule 'r-is_mail': unknown check type 'is_mail'"},
      {{"data_quality", {}, dq(Json::array({Json{{"id", "x"}}})), std::vector<Row>{}},
       "data_quality n1: invalid config: missing field `field`"},
      {{"data_quality", {}, dq(Json::array({rule("referential", {{"mat_name", "gone"}})})), std::vector<Row>{}},
       "dataset 'gone' not declared in this lane. Publish the Materialize node in the lane (Configuration tab) and "
       "check the name."},
      {{"data_quality", {}, dq(Json::array()), std::nullopt}, "data_quality n1 requires a connected input"},
  };
  for (Case& c : cases) {
    auto run = run_node(std::move(c.setup));
    // Stops the test before error() is asked of an outcome that succeeded.
    ASSERT_FALSE(run.outcome.has_value());
    EXPECT_EQ(run.outcome.error(), c.error);
  }
  // A disabled rule of an unknown type is never looked at.
  auto disabled = run_node({"data_quality", {}, dq(Json::array({rule("is_mail", {{"enabled", false}})})), std::vector<Row>{}});
  EXPECT_TRUE(disabled.outcome.has_value());
}

}  // namespace
}  // namespace kx
