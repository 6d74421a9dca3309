// TMap nodes in lanes run by the engine's dispatcher.
#include <gtest/gtest.h>

#include "nodes/lane_plan_harness.hpp"

namespace kx {
namespace tmap_node_test {

using test::LaneBuilder;
using test::LaneRun;
using test::row_texts;
using test::text_row;
using Texts = std::vector<std::string>;

// The text is made a std::string first, so that the Value holds a string and does not depend on
// how a bare char pointer would convert.
Value s(const char* v) { return Value(std::string(v)); }
Value i(std::int64_t v) { return Value(v); }

// Orders joined with customers (inner, on cust) and products (left, on prod) into
// three outputs: every matched order, the big ones, and the rejected ones.
const char* kPlan = R"({
  "main_input_id": "orders",
  "lookups": [
    {"input_id": "customers", "label": "Cust", "join_type": "inner", "join_pairs": [
      {"src_key_expr": {"kind":"FieldRef","input":"main","field":"cust"}, "dst_field": "id"}]},
    {"input_id": "products", "label": "Prod", "join_type": "left", "join_pairs": [
      {"src_key_expr": {"kind":"DirectFieldRef","field":"prod"}, "dst_field": "ignored",
       "dst_key_expr": {"kind":"FieldRef","input":"__current__","field":"code"}}]}
  ],
  "transforms": [
    {"id": "t1", "output_name": "tag", "output_type": "string",
     "expr": {"kind":"BinaryOp","op":"CONCAT","left":{"kind":"DirectFieldRef","field":"cust"},
              "right":{"kind":"Literal","value":"!"}}}
  ],
  "outputs": [
    {"output_id": "all", "label": "All", "fields": [
      {"name":"oid","type":"integer","expr":{"kind":"FieldRef","input":"orders","field":"oid"}},
      {"name":"name","type":"string","expr":{"kind":"FieldRef","input":"customers","field":"name"}},
      {"name":"price","type":"integer","expr":{"kind":"FieldRef","input":"Prod","field":"price"}},
      {"name":"qty","type":"integer","expr":{"kind":"FieldRef","input":"orders","field":"qty"}},
      {"name":"tag","type":"string","expr":{"kind":"DirectFieldRef","field":"tag"}}]},
    {"output_id": "big", "label": "Big",
     "filter_expr": {"kind":"BinaryOp","op":"GTE","left":{"kind":"FieldRef","input":"products","field":"price"},
                     "right":{"kind":"Literal","value":20}},
     "fields": [{"name":"oid","type":"integer","expr":{"kind":"FieldRef","input":"orders","field":"oid"}}]},
    {"output_id": "output_rejected", "label": "rejected",
     "filter_expr": {"kind":"Literal","value":false},
     "fields": [{"name":"oid","type":"integer","expr":{"kind":"DirectFieldRef","field":"oid"}}]}
  ],
  "lane_variables": []
})";

// qty is passed as text although the plan's output declares it an integer, so the conversion at
// the output is exercised with both good and bad text.
Row order(std::int64_t oid, const char* cust, const char* prod, const char* qty) {
  return text_row({{"oid", i(oid)}, {"cust", s(cust)}, {"prod", s(prod)}, {"qty", s(qty)}});
}

// Wires three sources and three collectors around the node "t". The main rows go to port
// input_main even though the plan names that input "orders", while each lookup's port equals its
// input_id. On the way out the edge starts at the plan's output_id, so the collector "rej"
// receives what the node writes to output_rejected.
LaneRun run_tmap_lane(Json plan, std::vector<Row> orders, std::vector<Row> customers, std::vector<Row> products) {
  LaneBuilder lane("tmap");
  lane.feed("O", std::move(orders)).feed("C", std::move(customers)).feed("P", std::move(products));
  lane.node("t", "tmap", std::move(plan));
  lane.collect("all").collect("big").collect("rej");
  lane.edge("O", "t", "output", "input_main").edge("C", "t", "output", "customers").edge("P", "t", "output", "products");
  lane.edge("t", "all", "all", "input").edge("t", "big", "big", "input").edge("t", "rej", "output_rejected", "input");
  return lane.run();
}

// Order 3 has customer c9, which the inner lookup lacks, so it goes to the reject output alone.
// Order 4 has product p3, which the left lookup lacks, so it stays with a null price and fails the
// filter of "big". Order 5 is the only one with a price of at least 20.
TEST(TmapNode, TwoLookupsFilteredAndRejectOutputsAndAConversionWarning) {
  LaneRun run = run_tmap_lane(Json::parse(kPlan),
                         {order(1, "c1", "p1", "5"), order(2, "c2", "p1", "x"), order(3, "c9", "p2", "2"),
                          order(4, "c1", "p3", "1"), order(5, "c2", "p2", "3")},
                         {text_row({{"id", s("c1")}, {"name", s("Ann")}}), text_row({{"id", s("c2")}, {"name", s("Bob")}})},
                         {text_row({{"code", s("p1")}, {"price", i(10)}}), text_row({{"code", s("p2")}, {"price", s("20")}})});
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  // A null is rendered as "-", and the "x" of order 2 stays in qty because it cannot become an
  // integer.
  EXPECT_EQ(row_texts(run.rows("all")), (Texts{"1,Ann,10,5,c1!", "2,Bob,10,x,c2!", "4,Ann,-,1,c1!", "5,Bob,20,3,c2!"}));
  EXPECT_EQ(test::column_names(run.rows("all")[0]), "oid,name,price,qty,tag");
  // Index 3 is order 5, the one whose product carries its price as text. The rendered row would
  // look the same for text and integer, so the type is checked here.
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(*row_get(run.rows("all")[3], "price")));  // "20" converted
  EXPECT_EQ(row_texts(run.rows("big")), (Texts{"5"}));
  EXPECT_EQ(row_texts(run.rows("rej")), (Texts{"3"}));  // its filter is not evaluated
  const NodeStats& stats = run.completed.at("t");
  // Only the five orders count as read; the two customers and two products loaded as lookups do
  // not.
  EXPECT_EQ(stats.rows_in, 5u);
  // Each row is counted once per output it was written to: 4 to "all", 1 to "big" and 1 to the
  // rejects.
  EXPECT_EQ(stats.rows_out, 6u);
  EXPECT_EQ(stats.rows_rejected, 1u);
  EXPECT_EQ(run.output_stats.at("t"),
            (std::map<std::string, std::uint64_t>{{"all", 4}, {"big", 1}, {"output_rejected", 1}}));
  std::vector<std::string> warnings;
  for (const NodeLog& log : test::events_of<NodeLog>(run.run_id))
    if (log.node_id == "t" && log.level == "warn") warnings.push_back(log.message);
  // One message per output field with the number of values, not one per row. It uses the output's
  // label "All", not its id "all".
  EXPECT_EQ(warnings,
            (Texts{"t: field 'All.qty': 1 value(s) could not be converted to integer and were kept as they are"}));
}

// oid * 2^62 leaves the 64 bits from oid 2 on: null, and the node counts each
// main row that met it once.
TEST(TmapNode, IntOverflowIsNullAndCountedByRow) {
  Json plan = Json::parse(kPlan);
  // Only the expression of "tag" is replaced. With oid 1 the product is 2^62 and fits; with oid 2
  // it is 2^63, one more than the largest Int; with oid 4 it is 2^64, which plain 64-bit wrapping
  // would turn into 0 instead of null.
  plan["transforms"][0]["expr"] = Json::parse(R"({"kind":"BinaryOp","op":"MUL",
    "left":{"kind":"DirectFieldRef","field":"oid"},"right":{"kind":"Literal","value":4611686018427387904}})");
  LaneRun run = run_tmap_lane(plan, {order(1, "c1", "p1", "5"), order(2, "c1", "p1", "5"), order(4, "c1", "p1", "1")},
                              {text_row({{"id", s("c1")}, {"name", s("Ann")}})},
                              {text_row({{"code", s("p1")}, {"price", i(10)}})});
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  // Only the tag becomes null; the rest of the row is written as usual, and the row is not
  // rejected.
  EXPECT_EQ(row_texts(run.rows("all")), (Texts{"1,Ann,10,5,4611686018427387904", "2,Ann,10,5,-", "4,Ann,10,1,-"}));
  std::vector<std::string> warnings;
  for (const NodeLog& log : test::events_of<NodeLog>(run.run_id))
    if (log.node_id == "t" && log.level == "warn") warnings.push_back(log.message);
  EXPECT_EQ(warnings, (Texts{"arithmetic overflow in 2 row(s): a result beyond the range of its type (Int: 64 bits, "
                             "Decimal: 96 bits) was set to null"}));
}

// Two customers with the same id and three products with the same code give 2 * 3 = 6 rows for a
// single order. The expected order is part of the check: the first lookup varies slowest, and
// matches within a lookup keep the order in which they were loaded.
TEST(TmapNode, SeveralMatchesMultiplyCombinations) {
  LaneRun run = run_tmap_lane(Json::parse(kPlan), {order(1, "c1", "p1", "1")},
                         {text_row({{"id", s("c1")}, {"name", s("Ann")}}), text_row({{"id", s("c1")}, {"name", s("Al")}})},
                         {text_row({{"code", s("p1")}, {"price", i(10)}}), text_row({{"code", s("p1")}, {"price", i(11)}}),
                          text_row({{"code", s("p1")}, {"price", i(12)}})});
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_EQ(row_texts(run.rows("all")), (Texts{"1,Ann,10,1,c1!", "1,Ann,11,1,c1!", "1,Ann,12,1,c1!", "1,Al,10,1,c1!",
                                               "1,Al,11,1,c1!", "1,Al,12,1,c1!"}));
}

// Keys are exact: a separator inside a part does not imitate two parts, and a null
// part matches only a null or missing lookup value.
TEST(TmapNode, CompositeKeysMatchExactParts) {
  Json plan = Json::parse(kPlan);
  Json& customers = plan["lookups"][0];
  customers["join_pairs"] = Json::parse(R"([
    {"src_key_expr": {"kind":"DirectFieldRef","field":"cust"}, "dst_field": "a"},
    {"src_key_expr": {"kind":"DirectFieldRef","field":"prod"}, "dst_field": "b"}])");
  // The products lookup is removed so that the customer keys alone decide the match. The outputs
  // still refer to Prod, whose fields then read as null.
  plan["lookups"].erase(1);
  std::vector<Row> orders{text_row({{"oid", i(1)}, {"cust", s("x|y")}, {"prod", s("z")}}),
                          text_row({{"oid", i(2)}, {"cust", Null{}}, {"prod", s("z")}}),
                          text_row({{"oid", i(3)}, {"cust", s("")}, {"prod", s("w")}})};
  // Order 1 has the parts "x|y" and "z", the first lookup row "x" and "y|z"; joined with a bar
  // both would read "x|y|z". Order 2 has a null cust and meets a row with no "a" at all. Order 3
  // has empty text where the last lookup row has null, and these two must differ.
  std::vector<Row> lookup{text_row({{"a", s("x")}, {"b", s("y|z")}, {"name", s("split")}}),
                          text_row({{"b", s("z")}, {"name", s("missing")}}),
                          text_row({{"a", Null{}}, {"b", s("w")}, {"name", s("null")}})};
  LaneRun run = run_tmap_lane(plan, std::move(orders), std::move(lookup), {});
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  // Only order 2 finds its row. Its tag is just "!", so CONCAT takes the null cust as empty text,
  // and qty is null because these orders have no such column.
  EXPECT_EQ(row_texts(run.rows("all")), (Texts{"2,missing,-,-,!"}));
  EXPECT_EQ(row_texts(run.rows("rej")), (Texts{"1", "3"}));
}

TEST(TmapNode, InvalidPlanFailsBeforeAnyRow) {
  // The plan has a main input and nothing else, neither lookups nor outputs.
  LaneRun run = run_tmap_lane(Json{{"main_input_id", "m"}}, {order(1, "c1", "p1", "1")}, {}, {});
  ASSERT_FALSE(run.outcome.has_value());
  // Only the start is compared, which leaves the wording of the parser's own detail free. The lane
  // puts "Node t failed: " in front of the node's message.
  EXPECT_TRUE(run.outcome.error().starts_with("Node t failed: tmap t: invalid config: ")) << run.outcome.error();
}

}  // namespace
}  // namespace kx
