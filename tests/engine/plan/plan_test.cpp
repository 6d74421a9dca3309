/*
 * Checks parse_plan, which reads the JSON text of a whole plan into nested records, and
 * lane_variable_from_json, which decides the kind of a lane variable. Most tests put a lane body
 * into a fixed frame and compare either the records or the full error text with its line and
 * column. Records may be written as objects or as positional lists, with required fields, defaults
 * and skipped unknown keys. The frame is part of the expectations: changing its length shifts the
 * expected columns.
 */
#include "engine/plan/plan.hpp"

#include <gtest/gtest.h>

#include "engine/values/value_text.hpp"

namespace kx {
namespace plan_test {

constexpr const char* kEmptyPlan = R"({"run_id":"r","lanes":[],"bridges":[]})";

// A plan with one lane whose body (without braces) is `lane`.
std::string plan_with_lane(const std::string& lane) {
  // The text before the lane body is 24 characters long, so the body starts at column 25. The
  // columns expected in the error cases rely on this.
  return R"({"run_id":"r","lanes":[{)" + lane + R"(}],"bridges":[]})";
}

// Holds the five required lane fields and nothing else. Callers append further fields with a
// leading comma; repeating one of these fields on purpose gives a duplicate.
constexpr const char* kLaneHead = R"("lane_id":"l1","label":"L","nodes":[],"edges":[],"variables":{})";

// A text that reads without error gives "(read)", which equals no expected message, so the
// comparison fails visibly.
std::string error_of(const std::string& text) {
  auto plan = parse_plan(text);
  if (plan) return "(read)";
  return plan.error();
}

TEST(PlanReading, FullPlanReadsIntoRecords) {
  // The keys "version" in the plan and "note" in the edge belong to no record and are skipped. The
  // second node has no "spec".
  const std::string text = R"({
  "run_id": "run-1",
  "version": 3,
  "lanes": [{
    "lane_id": "lane_a", "label": "Main",
    "nodes": [
      {"node_id": "n1", "node_type": "source_file", "label": "Read",
       "config": {"bridge_id": "ch_1"}, "spec": {"version": 1, "props": {"path": "/in.csv"}}},
      {"node_id": "n2", "node_type": "log", "label": "Log", "config": null}
    ],
    "edges": [{"edge_id": "e1", "source_node": "n1", "source_handle": "output",
               "target_node": "n2", "target_handle": "input", "note": "skipped"}],
    "variables": {"city": "Rome", "zip": "00123", "rate": "12.50", "n": 5, "flag": true},
    "transactions": [{"id": "tx_1", "name": "T", "mode": "xa", "timeout": 60, "on_error": "rollback"}],
    "datasets": [{"name": "ds", "node_id": "n1"}],
    "counters": [{"name": "c", "step": -3, "reset": "session"}]
  }],
  "bridges": [{"bridge_id": "ch_1", "source_lane": "lane_a", "source_node": "n2",
               "target_lane": "lane_b", "target_node": "n9"}]
}
)";
  auto plan = parse_plan(text);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_EQ(plan->run_id, "run-1");
  ASSERT_EQ(plan->lanes.size(), 1u);
  const LanePlan& lane = plan->lanes[0];
  EXPECT_EQ(lane.lane_id, "lane_a");
  EXPECT_EQ(lane.label, "Main");
  ASSERT_EQ(lane.nodes.size(), 2u);
  EXPECT_EQ(lane.nodes[0].node_type, "source_file");
  // Config and spec are kept as JSON and are not interpreted at this stage.
  EXPECT_EQ(lane.nodes[0].config.dump(), R"({"bridge_id":"ch_1"})");
  EXPECT_EQ(lane.nodes[0].spec.dump(), R"({"version":1,"props":{"path":"/in.csv"}})");
  EXPECT_TRUE(lane.nodes[1].config.is_null());
  EXPECT_TRUE(lane.nodes[1].spec.is_null());
  EXPECT_EQ(lane.edges, (std::vector<EdgePlan>{{"e1", "n1", "output", "n2", "input"}}));
  EXPECT_EQ(lane.transactions, (std::vector<TransactionPlan>{{"tx_1", "T", "xa", 60, "rollback"}}));
  EXPECT_EQ(lane.datasets, (std::vector<DatasetPlan>{{"ds", "n1"}}));
  EXPECT_EQ(lane.counters, (std::vector<CounterPlan>{{"c", -3, CounterReset::Session}}));
  EXPECT_EQ(plan->bridges, (std::vector<BridgePlan>{{"ch_1", "lane_a", "n2", "lane_b", "n9"}}));
  ASSERT_EQ(lane.variables.size(), 5u);
  // Quoted variables are sorted by their text: "00123" stays a text so that its zeros survive,
  // while "12.50" becomes a decimal that keeps its last zero. Unquoted values keep their JSON
  // kind.
  EXPECT_EQ(std::get<std::string>(lane.variables.at("city")), "Rome");
  EXPECT_EQ(std::get<std::string>(lane.variables.at("zip")), "00123");
  EXPECT_EQ(decimal_to_text(std::get<Decimal>(lane.variables.at("rate"))), "12.50");
  EXPECT_EQ(std::get<std::int64_t>(lane.variables.at("n")), 5);
  EXPECT_EQ(std::get<bool>(lane.variables.at("flag")), true);
}

TEST(PlanReading, EmptyPlanAndTrailingWhitespace) {
  // Only whitespace may follow the plan; another character is an error, as the "trailing
  // characters" case below shows.
  auto plan = parse_plan(std::string(kEmptyPlan) + " \t\r\n \n");
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_EQ(plan->run_id, "r");
  EXPECT_TRUE(plan->lanes.empty());
  EXPECT_TRUE(plan->bridges.empty());
}

TEST(PlanReading, ErrorsNameTheirCauseAndPosition) {
  struct Case {
    std::string text;
    const char* error;
  };
  // Both fragments are left open after a comma. Each case adds its field and then the closing
  // "}]".
  const std::string tx = R"("transactions":[{"id":"t","name":"n","mode":"native",)";
  const std::string counter = R"("counters":[{"name":"c",)";
  // A missing field is reported at the closing brace of its record: a lane body of 47 characters
  // after the 24 of the frame puts that brace at column 72. If several are missing, the first in
  // record order is named. A repeated field is reported at the end of its second key, and "nodes2"
  // is not mistaken for "nodes". For numbers, one out of range is an invalid value, while a
  // fraction or a text is an invalid type, even 1.0. Variant names are case-sensitive.
  const Case cases[] = {
      {"{}", "missing field `run_id` at line 1 column 2"},
      {R"({"lanes":[],"bridges":[]})", "missing field `run_id` at line 1 column 25"},
      {R"({"run_id":"r"})", "missing field `lanes` at line 1 column 14"},
      {R"({"run_id":"r","lanes":[]})", "missing field `bridges` at line 1 column 25"},
      {std::string(kEmptyPlan) + " x", "trailing characters at line 1 column 40"},
      {R"({"run_id":"r","lanes":[],"lanes":[],"bridges":[]})", "duplicate field `lanes` at line 1 column 32"},
      {R"({"run_id":5,"lanes":[],"bridges":[]})", "invalid type: integer `5`, expected a string at line 1 column 11"},
      {R"({"run_id":"r","lanes":null,"bridges":[]})",
       "invalid type: null, expected a sequence at line 1 column 26"},
      {R"({"run_id":"r","lanes":[5],"bridges":[]})",
       "invalid type: integer `5`, expected struct LanePlan at line 1 column 24"},
      {"5", "invalid type: integer `5`, expected struct Plan at line 1 column 1"},
      {plan_with_lane(R"("lane_id":"l","label":"L","nodes":[],"edges":[])"),
       "missing field `variables` at line 1 column 72"},
      {plan_with_lane(R"("lane_id":"l","label":"L","nodes":[],"edges":[],"variables":[])"),
       "invalid type: sequence, expected a map at line 1 column 84"},
      {plan_with_lane(std::string(kLaneHead) + R"(,"nodes2":1,"nodes":[{"node_id":"n","node_type":"t","label":"x"}])"),
       "duplicate field `nodes` at line 1 column 106"},
      {plan_with_lane(R"("lane_id":"l","label":"L","edges":[],"variables":{},"nodes":[{"node_id":"n","node_type":"t","label":"x"}])"),
       "missing field `config` at line 1 column 128"},
      {plan_with_lane(std::string(kLaneHead) + "," + tx + R"("timeout":-1}])"),
       "invalid value: integer `-1`, expected u64 at line 1 column 153"},
      {plan_with_lane(std::string(kLaneHead) + "," + tx + R"("timeout":1.5}])"),
       "invalid type: floating point `1.5`, expected u64 at line 1 column 154"},
      {plan_with_lane(std::string(kLaneHead) + "," + tx + R"("timeout":"30"}])"),
       "invalid type: string \"30\", expected u64 at line 1 column 155"},
      {plan_with_lane(std::string(kLaneHead) + "," + counter + R"("step":9223372036854775808}])"),
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 138"},
      {plan_with_lane(std::string(kLaneHead) + "," + counter + R"("step":1.0}])"),
       "invalid type: floating point `1.0`, expected i64 at line 1 column 122"},
      {plan_with_lane(std::string(kLaneHead) + "," + counter + R"("reset":"Session"}])"),
       "unknown variant `Session`, expected `run` or `session` at line 1 column 129"},
      {plan_with_lane(std::string(kLaneHead) + "," + counter + R"("reset":null}])"),
       "expected value at line 1 column 121"},
      {plan_with_lane(std::string(kLaneHead) + R"(,"edges":1)"), "duplicate field `edges` at line 1 column 95"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(PlanReading, ErrorsSpanLines) {
  // The column starts again on each line, so the closing brace on the fourth line is column 1.
  EXPECT_EQ(error_of("{\n  \"run_id\": \"r\",\n  \"lanes\": []\n}"), "missing field `bridges` at line 4 column 1");
}

TEST(PlanReading, LaneOptionalListsDefaultToEmpty) {
  // The lane head has only the required fields, so transactions, datasets and counters must come
  // out as empty lists rather than fail.
  auto plan = parse_plan(plan_with_lane(kLaneHead));
  ASSERT_TRUE(plan.has_value()) << plan.error();
  const LanePlan& lane = plan->lanes[0];
  EXPECT_TRUE(lane.transactions.empty());
  EXPECT_TRUE(lane.datasets.empty());
  EXPECT_TRUE(lane.counters.empty());
}

TEST(PlanReading, TransactionAndCounterDefaults) {
  // The counters show three spellings: an object with defaults, a variant written as an object
  // with a null content, and a positional list cut short after the name.
  auto plan = parse_plan(plan_with_lane(std::string(kLaneHead) +
                                        R"(,"transactions":[{"id":"t","name":"n","mode":"native"}],)"
                                        R"("counters":[{"name":"a"},{"name":"b","reset":{"session":null}},["c"]])"));
  ASSERT_TRUE(plan.has_value()) << plan.error();
  const LanePlan& lane = plan->lanes[0];
  // Defaults are a timeout of 30 and an empty on_error for transactions, and step 1 with reset Run
  // for counters.
  EXPECT_EQ(lane.transactions, (std::vector<TransactionPlan>{{"t", "n", "native", 30, ""}}));
  EXPECT_EQ(lane.counters, (std::vector<CounterPlan>{
                               {"a", 1, CounterReset::Run}, {"b", 1, CounterReset::Session}, {"c", 1, CounterReset::Run}}));
}

TEST(PlanReading, PositionalForms) {
  // The list stops after the variables, the last required field; the optional lists behind them
  // may be left out.
  const std::string lane_array = R"(["l1","L",[],[["e1","a","out","b","in"]],{"v":1}])";
  auto plan = parse_plan(R"({"run_id":"r","lanes":[)" + lane_array + R"(],"bridges":[["b","l1","n","l2","m"]]})");
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_EQ(plan->lanes[0].edges, (std::vector<EdgePlan>{{"e1", "a", "out", "b", "in"}}));
  EXPECT_TRUE(plan->lanes[0].transactions.empty());
  EXPECT_EQ(plan->bridges.size(), 1u);
  auto whole = parse_plan(R"(["r",[],[]])");
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_EQ(whole->run_id, "r");

  // Too few elements are reported at the closing bracket of the list, here column 46. Too many are
  // reported where the first extra element begins, here the "x" at column 60.
  EXPECT_EQ(error_of(R"({"run_id":"r","lanes":[],"bridges":[["b","l1"]]})"),
            "invalid length 2, expected struct BridgePlan with 5 elements at line 1 column 46");
  EXPECT_EQ(error_of(R"({"run_id":"r","lanes":[],"bridges":[["b","l1","n","l2","m","x"]]})"),
            "trailing characters at line 1 column 60");
  EXPECT_EQ(error_of(R"(["r",[]])"), "invalid length 2, expected struct Plan with 3 elements at line 1 column 8");
}

// Variables form a free map, so a repeated name is no error and the later value wins. In a record
// the same repetition fails as a duplicate field.
TEST(PlanReading, VariablesKeepTheLastOfARepeatedName) {
  auto plan = parse_plan(plan_with_lane(R"("lane_id":"l","label":"L","nodes":[],"edges":[],"variables":{"a":1,"a":2})"));
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_EQ(std::get<std::int64_t>(plan->lanes[0].variables.at("a")), 2);
}

// The three nodes leave the spec out, set it to null, and end the positional form before it.
// Unlike spec, config is required: without it the node fails, although null is accepted.
TEST(PlanReading, NodeSpecAbsentOrNullReadsAsNull) {
  auto plan = parse_plan(plan_with_lane(
      R"("lane_id":"l","label":"L","edges":[],"variables":{},"nodes":[)"
      R"({"node_id":"a","node_type":"t","label":"x","config":null},)"
      R"({"node_id":"b","node_type":"t","label":"x","config":{},"spec":null},)"
      R"(["c","t","x",[1,2]]])"));
  ASSERT_TRUE(plan.has_value()) << plan.error();
  for (const auto& node : plan->lanes[0].nodes) EXPECT_TRUE(node.spec.is_null()) << node.node_id;
  EXPECT_EQ(plan->lanes[0].nodes[2].config.dump(), "[1,2]");
}

// Gives depth opening brackets followed by as many closing ones, so depth is exactly the number of
// levels added.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(PlanReading, NestingBudgetCountsFromThePlan) {
  // The levels above the spec are the plan object, the lanes list, the lane, the nodes list and
  // the node, which makes the spec object the sixth.
  const auto with_spec = [](const std::string& spec) {
    return plan_with_lane(R"("lane_id":"l","label":"L","edges":[],"variables":{},"nodes":[)"
                          R"({"node_id":"a","node_type":"t","label":"x","config":null,"spec":)" +
                          spec + "}]");
  };
  // The settings envelope object is level 6, so it may hold 121 levels of arrays.
  auto ok = parse_plan(with_spec("{\"deep\":" + nested_arrays(121) + "}"));
  // Six levels and 121 arrays make 127, the deepest nesting that is read.
  EXPECT_TRUE(ok.has_value()) << ok.error();
  // One array more reaches level 128 and must fail. Only the start of the message is compared, so
  // the exact column stays open.
  const std::string too_deep = error_of(with_spec("{\"deep\":" + nested_arrays(122) + "}"));
  EXPECT_EQ(too_deep.rfind("recursion limit exceeded at line 1 column ", 0), 0u) << too_deep;
  // The same depth under a key that no record knows is skipped without the budget.
  auto skipped = parse_plan(plan_with_lane(std::string(kLaneHead) + ",\"extra\":" + nested_arrays(200)));
  EXPECT_TRUE(skipped.has_value()) << skipped.error();
}

// Guards codes such as postal codes against losing their zeros by being turned into numbers.
TEST(PlanReading, LaneVariablesKeepCodesAsTexts) {
  struct Case {
    Json json;
    const char* kind;
    const char* text;
  };
  // A quoted text becomes a Decimal only if it is written as an ordinary number. A zero followed
  // by another digit marks a code, also after a minus sign, so "007" and "-0012" stay texts, while
  // "0" and "0.5" are numbers. An underscore also keeps the text. "1e3" is a number and loses its
  // exponent form when shown as 1000. Values that were not quoted keep their own kind, and a list
  // stays Json.
  const Case cases[] = {
      {"00123", "String", "00123"}, {"007", "String", "007"},   {"-0012", "String", "-0012"},
      {"1_000", "String", "1_000"}, {"12.50", "Decimal", "12.50"}, {"1e3", "Decimal", "1000"},
      {"0.5", "Decimal", "0.5"},    {"0", "Decimal", "0"},       {"abc", "String", "abc"},
      {"_1", "String", "_1"},       {5, "Int", "5"},              {true, "Bool", "true"},
      {nullptr, "Null", ""},        {Json::array({1}), "Json", "[1]"},
  };
  // As with the parsing of single values, the position of each name must match the alternative of
  // Value with that index.
  static const char* kinds[] = {"Null", "Bool", "Int", "Float", "Decimal", "String", "Date", "DateTime", "Json"};
  for (const auto& c : cases) {
    Value v = lane_variable_from_json(c.json);
    // Both sides are C strings, so EXPECT_STREQ is needed to compare their characters and not
    // their addresses.
    EXPECT_STREQ(kinds[v.index()], c.kind) << c.json.dump();
    EXPECT_EQ(value_to_text(v), c.text) << c.json.dump();
  }
}

}  // namespace
}  // namespace kx
