// A node whose expression reads a field that none of its input rows carries logs one
// warning naming the field, once the input has ended; a field some row carries, or an
// empty input, logs nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nodes/analytics/analytics_test_support.hpp"

namespace kx {
namespace unread_fields_node_test {

// Gives the expression field > 15. The test rows hold amounts from 10 to 12, so it is false for
// each of them even when the field is there.
Json reads(const char* field) {
  return Json{{"kind", "BinaryOp"}, {"op", "GT"}, {"left", {{"kind", "DirectFieldRef"}, {"field", field}}},
              {"right", {{"kind", "Literal"}, {"value", 15}}}};
}

// The node's config (or, for a Log, its props) with one expression or template reading `field`.
struct Kind {
  const char* type;
  // A plain function pointer is enough, as the lambdas in the table capture nothing; the field
  // name reaches them as the argument.
  Json (*config)(const char* field);
  bool props = false;
};

// The settings go to one side, config or props, and the other side gets an empty object. The rows
// are taken by value and handed on, so each run needs a fresh list.
test::NodeRun run(const Kind& kind, const char* field, std::vector<Row> rows) {
  const Json settings = kind.config(field);
  return test::run_node({kind.type, kind.props ? settings : Json::object(), kind.props ? Json::object() : settings, std::move(rows)});
}

// Filter stands here twice, since its code mode holds an expression tree and its visual mode a
// list of clauses, and both have to report the field they read.
const Kind kKinds[] = {
    {"filter", [](const char* f) { return Json{{"conditions", Json::array({{{"id", "c1"}, {"label", "big"}, {"mode", "code"}, {"expr", reads(f)}}})}}; }},
    {"filter", [](const char* f) {
       return Json{{"conditions", Json::array({{{"id", "c1"}, {"label", "big"}, {"mode", "visual"},
                                                {"clauses", Json::array({{{"field", f}, {"operator", ">"}, {"value", "15"}}})}}})}};
     }},
    {"transform", [](const char* f) { return Json{{"mode", "add"}, {"fields", Json::array({{{"name", "out"}, {"expr", reads(f)}}})}}; }},
    {"data_quality", [](const char* f) {
       // The rule checks amount, which the rows carry, and its expression alone reads the field
       // under test, so a missing field gives one warning here as well.
       return Json{{"rules", Json::array({{{"id", "r1"}, {"field", "amount"}, {"dimension", "conformity"}, {"check_type", "custom"}, {"expression", reads(f)}}})}};
     }},
    {"aggregate", [](const char* f) {
       return Json{{"functions", Json::array({{{"fn", "count"}, {"alias", "n"}, {"filter", reads(f)}}})}};
     }},
    {"log", [](const char* f) { return Json{{"logTemplate", std::string("total {") + f + "}"}}; }, true},
    {"window", [](const char* f) {
       return Json{{"windows", Json::array({{{"fn", "streak"}, {"output_field", "run"}, {"expr", reads(f)}}})}};
     }},
    // A field the script sets and reads again in a later line is not one its input lacks.
    {"script", [](const char* f) {
       const Json set = {{"kind", "Assign"}, {"field", "flag"}, {"expr", {{"kind", "Literal"}, {"value", true}}}};
       const Json reread = {{"kind", "Assign"}, {"field", "copy"}, {"expr", {{"kind", "DirectFieldRef"}, {"field", "flag"}}}};
       // The condition is false for amounts of 10 to 12 and the else branch is empty, so no row
       // ever gets the flag in the carried case. Reading it afterwards must still log nothing,
       // since the script itself assigns it.
       return Json{{"body", Json::array({{{"kind", "If"}, {"cond", reads(f)}, {"then", Json::array({set})}, {"else", Json::array()}}, reread})}};
     }},
    {"tmap", [](const char* f) {
       // The same expression serves as the output's filter and as its field, so the field is read
       // in two places and must still be named once.
       const Json main_ref = {{"kind", "BinaryOp"}, {"op", "GT"}, {"left", {{"kind", "FieldRef"}, {"input", "main"}, {"field", f}}},
                              {"right", {{"kind", "Literal"}, {"value", 15}}}};
       return Json{{"main_input_id", "in_main"}, {"lookups", Json::array()}, {"transforms", Json::array()}, {"lane_variables", Json::array()},
                   {"outputs", Json::array({{{"output_id", "output"}, {"label", "out"}, {"filter_expr", main_ref},
                                             {"fields", Json::array({{{"name", "big"}, {"type", "string"}, {"expr", main_ref}}})}}})}};
     }},
    {"json_serializer", [](const char* f) { return Json{{"tree", Json::array({{{"key", "out"}, {"type", "string"}, {"exprIr", reads(f)}}})}}; }},
    {"xml_serializer", [](const char* f) {
       return Json{{"tree", Json::array({{{"xmlName", "out"}, {"kind", "element"}, {"exprIr", reads(f)}}})}};
     }},
};

std::vector<Row> three_rows() {
  std::vector<Row> rows;
  for (int i = 0; i < 3; ++i) rows.push_back(test::text_row({{"amount", Value(std::int64_t{10 + i})}}));
  return rows;
}

// The warnings naming `field` (any field when it is empty).
std::vector<std::string> warnings_naming(const std::string& run_id, const std::string& field) {
  // The quotes are part of the text searched for, so a search for amount does not match a warning
  // about trueamount. With an empty name the text ends after the opening quote and matches a
  // warning about whichever field.
  std::vector<std::string> out;
  for (const NodeLog& log : test::events_of<NodeLog>(run_id))
    if (log.level == "warn" && log.message.find("field \"" + field + (field.empty() ? "" : "\"")) != std::string::npos)
      out.push_back(log.message);
  return out;
}

// Reading a field that is not there does not fail the node: the outcome is a success, and the
// warning is the sole sign. Three rows read it, yet one message is expected, with the row count in
// it.
TEST(UnreadFields, AFieldNoInputRowCarriesIsNamedOnce) {
  for (const Kind& kind : kKinds) {
    auto ran = run(kind, "trueamount", three_rows());
    ASSERT_TRUE(ran.outcome.has_value()) << kind.type << ": " << ran.outcome.error();
    const auto warnings = warnings_naming(ran.run_id, "trueamount");
    ASSERT_EQ(warnings.size(), 1u) << kind.type;
    EXPECT_EQ(warnings[0], "field \"trueamount\" is in none of the 3 input row(s): every row read it as null") << kind.type;
  }
}

TEST(UnreadFields, AFieldTheRowsCarryOrNoRowsLogNothing) {
  for (const Kind& kind : kKinds) {
    auto carried = run(kind, "amount", three_rows());
    ASSERT_TRUE(carried.outcome.has_value()) << kind.type << ": " << carried.outcome.error();
    // The empty name looks for a warning about any field, so other fields the settings mention,
    // such as the script's flag, are covered too.
    EXPECT_TRUE(warnings_naming(carried.run_id, "").empty()) << kind.type;
    // With no rows, a field that is in none of them says nothing about the input, so the name that
    // gave a warning before must give none here.
    auto empty = run(kind, "trueamount", {});
    EXPECT_TRUE(warnings_naming(empty.run_id, "trueamount").empty()) << kind.type;
  }
}

// A custom Join's condition reading `left_field` of the left rows and `right_field` of the
// right ones, over the same three rows on both sides.
std::string run_custom_join(const char* left_field, const char* right_field) {
  const Json condition = {{"kind", "BinaryOp"}, {"op", "EQ"},
                          {"left", {{"kind", "FieldRef"}, {"input", "left"}, {"field", left_field}}},
                          {"right", {{"kind", "FieldRef"}, {"input", "right"}, {"field", right_field}}}};
  NodeContext ctx = test::node_context("join", "n1", Json{{"join_type", "custom"}}, Json{{"condition", condition}});
  ctx.spec["config"] = Json{{"condition", condition}};
  // The run id is copied before the context is moved into the call, because the caller needs it
  // afterwards to find the warnings of this run.
  const std::string run_id = ctx.node.run_id;
  // Nothing reads rx until the dispatch has returned, so the joined rows wait in the channel;
  // three rows a side make at most nine pairs.
  auto [tx, rx] = row_channel(64);
  NodeCall call{std::move(ctx), "join", {}, {}, std::nullopt, std::nullopt};
  call.inputs.emplace("input_left", test::ended_input(three_rows()));
  call.inputs.emplace("input_right", test::ended_input(three_rows()));
  call.outputs.emplace("output", std::move(tx));
  const NodeOutcome outcome = node_dispatch(std::move(call));
  // An ASSERT would return without a value, which does not compile in a function that returns a
  // string, so this check is an EXPECT.
  EXPECT_TRUE(outcome.has_value()) << outcome.error();
  (void)test::drain_queued(rx);
  return run_id;
}

// Each side is checked against its own rows: amount is present on both, so a warning about it
// would mean that the fields of one side were looked up in the other or that the missing name was
// mixed up.
TEST(UnreadFields, AJoinConditionNamesTheFieldEachSideLacks) {
  const std::string left_missing = run_custom_join("trueamount", "amount");
  ASSERT_EQ(warnings_naming(left_missing, "trueamount").size(), 1u);
  EXPECT_TRUE(warnings_naming(left_missing, "amount").empty());
  const std::string right_missing = run_custom_join("amount", "rightamount");
  ASSERT_EQ(warnings_naming(right_missing, "rightamount").size(), 1u);
  EXPECT_TRUE(warnings_naming(right_missing, "amount").empty());
  EXPECT_TRUE(warnings_naming(run_custom_join("amount", "amount"), "").empty());
}

}  // namespace unread_fields_node_test
}  // namespace kx
