// Every node kind that evaluates expressions warns once with the rows whose
// evaluation met an arithmetic overflow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/exec/overflow_warning.hpp"
#include "nodes/lane_plan_harness.hpp"

namespace kx {
namespace {

// Builds one small lane for each case in a table, runs it and counts overflow warnings in the log
// of the node under test. Each lane feeds ten rows from "L" into node "n" and collects its output,
// and the join case adds a second feed "R" for its right side. Each case adds one to the same
// field, so the same four rows overflow everywhere and a single expected text serves the whole
// table. The collected rows are not compared; only the run's success and the log lines are.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// `a + 1` over the field `a` of `input` ("" for the row in scope).
Json a_plus_one(const char* input = "") {
  Json a = *input ? Json{{"kind", "FieldRef"}, {"input", input}, {"field", "a"}}
                  : Json{{"kind", "DirectFieldRef"}, {"field", "a"}};
  return Json{{"kind", "BinaryOp"}, {"op", "ADD"}, {"left", std::move(a)}, {"right", {{"kind", "Literal"}, {"value", 1}}}};
}

// Turns a number into a yes/no result for settings that need a condition. It also puts the
// addition one level below the top of the expression, so the overflow happens in a nested operand.
Json above_zero(Json number) {
  return Json{{"kind", "BinaryOp"}, {"op", "GT"}, {"left", std::move(number)}, {"right", {{"kind", "Literal"}, {"value", 0}}}};
}

// Ten rows, each in a group of its own; rows 0, 3, 6 and 9 hold the largest Int.
std::vector<Row> ten_rows() {
  std::vector<Row> rows;
  for (int i = 0; i < 10; ++i) {
    Row row = row_new();
    row_set(row, "g", Value(std::string("g") + std::to_string(i)));
    // kMax + 1 does not fit into 64 bits while 3 + 1 = 4 does, so one pass of `a + 1` over these
    // rows overflows exactly four times.
    row_set(row, "a", Value(i % 3 == 0 ? kMax : std::int64_t{3}));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<Row> one_right_row() {
  Row row = row_new();
  // With b = 1 the join's `left.a + right.b` gives the same sums as `a + 1`. A single right row
  // means one pair for each left row, which keeps the count at four.
  row_set(row, "b", Value(std::int64_t{1}));
  return {std::move(row)};
}

TEST(OverflowWarning, EveryNodeKindThatEvaluatesExpressionsCountsTheRows) {
  struct Case {
    const char* name;
    const char* type;
    Json props;
    Json config;
    const char* input_handle;  // where the ten rows go in
    bool right_input;          // the join's right rows
  };
  // The serializers take the bare sum because they write it out as a value; the other cases wrap
  // it in a comparison. The "having" case tests the max of each group, and only because each row
  // has its own group are there ten groups, four of them overflowing.
  const Case cases[] = {
      {"window streak", "window", Json::object(),
       Json{{"windows", Json::array({{{"fn", "streak"}, {"output_field", "s"}, {"expr", above_zero(a_plus_one())}}})}},
       "input", false},
      {"aggregate filter", "aggregate", Json::object(),
       Json{{"functions", Json::array({{{"fn", "count"}, {"field", ""}, {"alias", "n"}, {"filter", above_zero(a_plus_one())}}})}},
       "input", false},
      {"aggregate having", "aggregate", Json{{"group_by", "g"}},
       Json{{"functions", Json::array({{{"fn", "max"}, {"field", "a"}, {"alias", "a"}}})},
            {"having", above_zero(a_plus_one())}},
       "input", false},
      {"data quality", "data_quality", Json::object(),
       Json{{"rules", Json::array({{{"id", "r"}, {"field", "a"}, {"dimension", "validity"}, {"check_type", "custom"},
                                    {"expression", above_zero(a_plus_one())}}})}},
       "input", false},
      {"custom join", "join", Json{{"join_type", "custom"}},
       Json{{"condition", above_zero(Json{{"kind", "BinaryOp"}, {"op", "ADD"},
                                          {"left", {{"kind", "FieldRef"}, {"input", "left"}, {"field", "a"}}},
                                          {"right", {{"kind", "FieldRef"}, {"input", "right"}, {"field", "b"}}}})}},
       "input_left", true},
      {"xml serializer", "xml_serializer", Json::object(),
       Json{{"root_element", "r"},
            {"tree", Json::array({{{"xmlName", "p"}, {"iterHandle", "input"},
                                   {"children", Json::array({{{"xmlName", "v"}, {"sourceHandle", "input"},
                                                              {"exprIr", a_plus_one()}}})}}})}},
       "input", false},
      {"json serializer", "json_serializer", Json::object(),
       Json{{"tree", Json::array({{{"key", "p"}, {"type", "array"}, {"iterHandle", "input"},
                                   {"children", Json::array({{{"key", "v"}, {"type", "number"}, {"sourceHandle", "input"},
                                                              {"exprIr", a_plus_one()}}})}}})}},
       "input", false},
  };
  const std::string warning = overflow_rows_text(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LaneBuilder lane(std::string("overflow-") + c.type);
    lane.feed("L", ten_rows()).node("n", c.type, c.config, c.props).collect("out");
    lane.edge("L", "n", "output", c.input_handle).edge("n", "out");
    if (c.right_input) lane.feed("R", one_right_row()).edge("R", "n", "output", "input_right");
    const test::LaneRun run = lane.run();
    // An overflow is only a warning, so the lane must still end well.
    ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
    // Gives the reference below something to bind to when "n" logged nothing; the counts are then
    // 0 and the checks fail with an empty list.
    const std::vector<std::string> none;
    const auto it = run.logs.find("n");
    const std::vector<std::string>& logs = it == run.logs.end() ? none : it->second;
    EXPECT_EQ(std::ranges::count(logs, warning), 1) << testing::PrintToString(logs);
    // The exact match above would not notice a further warning with another number of rows, such
    // as one for each batch. Matching on the prefix does.
    EXPECT_EQ(std::ranges::count_if(logs, [](const std::string& l) { return l.starts_with("arithmetic overflow"); }), 1)
        << testing::PrintToString(logs);
  }
}

}  // namespace
}  // namespace kx
