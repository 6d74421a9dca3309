// Explode nodes in lanes run by the engine's dispatcher.
#include <gtest/gtest.h>

#include "nodes/lane_plan_harness.hpp"

namespace kx {
namespace explode_node_test {

using test::LaneBuilder;
using test::LaneRun;
using test::row_texts;
using test::text_row;
using Texts = std::vector<std::string>;

Row parent(Value items) {
  return text_row({{"id", Value(std::int64_t{7})}, {"items", std::move(items)}, {"name", Value(std::string("n"))}});
}

TEST(ExplodeNode, FieldModeElementsParentsAndPolicies) {
  const Value list = Value(Json::parse("[1,2,3,4,5]"));
  const Value object_text = Value(std::string(R"({"a":1,"name":"m"})"));
  struct Case {
    Json props;
    Value items;
    Texts out;
    Texts rejected;
    const char* error;
  };
  const Case cases[] = {
      {Json::object(), list, {"1", "2", "3", "4", "5"}, {}, ""},
      {{{"limit", 2}, {"includeParent", true}}, list, {"7,n,1", "7,n,2"}, {}, ""},
      // An element field of a parent's name replaces the parent's value in place.
      {{{"structureType", "object_values"}}, object_text, {"1", "m"}, {}, ""},
      {{{"structureType", "object_entries"}, {"includeParent", "yes"}}, object_text, {"7,n,a,1", "7,n,name,m"}, {}, ""},
      {{{"includeParent", true}}, Value(std::string(R"([{"name":"x","q":2}])")), {"7,x,2"}, {}, ""},
      {Json::object(), Value(std::string("hello")), {"hello"}, {}, ""},
      {{{"onPrimitive", "skip"}}, Value(std::string("hello")), {}, {"7,hello,n"}, ""},
      {{{"onPrimitive", "error"}}, Value(std::string("hello")), {}, {}, "explode: the field is not a collection (value: hello)"},
      {Json::object(), Value(Json::array()), {}, {"7,[],n"}, ""},
      {{{"onEmpty", "error"}}, Value(Json::array()), {}, {}, "explode x: field 'items' produces an empty structure"},
      {{{"onEmpty", "null_row"}}, Value(Null{}), {""}, {}, ""},
      {{{"onEmpty", "error"}}, Value(Null{}), {}, {}, "explode x: field 'items' is null"},
      {{{"structureType", "list"}}, list, {}, {}, "explode: unknown structure type 'list'"},
  };
  for (const Case& c : cases) {
    Json props{{"explodeSource", "flow_field"}, {"flowField", "items"}};
    props.update(c.props);
    LaneBuilder lane("explode");
    lane.feed("F", {parent(c.items)}).node("x", "explode", Json::object(), props).collect("out").collect("rej");
    lane.edge("F", "x").edge("x", "out").edge("x", "rej", "reject", "input");
    LaneRun run = lane.run();
    const std::string what = props.dump();
    EXPECT_EQ(row_texts(run.rows("out")), c.out) << what;
    EXPECT_EQ(row_texts(run.rows("rej")), c.rejected) << what;
    if (*c.error) {
      ASSERT_FALSE(run.outcome.has_value()) << what;
      EXPECT_EQ(run.outcome.error(), std::string("Node x failed: ") + c.error);
      continue;
    }
    ASSERT_TRUE(run.outcome.has_value()) << what << ": " << run.outcome.error();
    const NodeStats& stats = run.completed.at("x");
    EXPECT_EQ(stats.rows_in, 1u) << what;
    EXPECT_EQ(stats.rows_out, c.out.size()) << what;
    EXPECT_EQ(stats.rows_rejected, c.rejected.size()) << what;
    EXPECT_EQ(run.output_stats.at("x"),
              (std::map<std::string, std::uint64_t>{{"output", c.out.size()}, {"reject", c.rejected.size()}}))
        << what;
  }
}

TEST(ExplodeNode, DatasetModeEmitsTheDatasetRowsWithinTheLimit) {
  std::vector<Row> rows;
  for (std::int64_t n = 1; n <= 10; ++n) rows.push_back(text_row({{"n", Value(n)}}));
  LaneBuilder lane("explode-dataset");
  lane.feed("F", std::move(rows));
  lane.node("m", "materialize", Json::object(), Json{{"matName", "d"}});
  lane.node("x", "explode", Json::object(),
            Json{{"explodeSource", "materialize"}, {"materializeName", "d"}, {"limit", "3"},
                 {"explodeMapping", R"([{"sourceField":"n","outputName":"k"}])"}});
  lane.collect("out").dataset("d", "m");
  lane.edge("F", "m").edge("x", "out");
  LaneRun run = lane.run();
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_EQ(row_texts(run.rows("out")), (Texts{"1", "2", "3"}));
  EXPECT_EQ(test::column_names(run.rows("out")[0]), "k");
  const NodeStats& stats = run.completed.at("x");
  EXPECT_EQ(stats.rows_in, 0u);
  EXPECT_EQ(stats.rows_out, 3u);
  EXPECT_FALSE(run.output_stats.contains("x"));
}

TEST(ExplodeNode, SourcesRefused) {
  struct Case {
    Json props;
    const char* error;
  };
  const Case cases[] = {
      {{{"explodeSource", "flow"}}, "explode x: unknown source 'flow'"},
      {{{"explodeSource", "lane_var"}},
       "explode x: the 'lane variable' source is not supported. Load the data into a Materialize and read it from "
       "there."},
      {{{"explodeSource", "flow_field"}, {"structureType", "json_path"}},
       "explode x: the 'json_path' type is not supported. To navigate a nested structure use a JSON Parser upstream, "
       "then explode the resulting array field."},
      {{{"explodeSource", "materialize"}},
       "explode x: 'Materialize' source without a dataset name. Select it in the panel."},
      {{{"explodeSource", "flow_field"}}, "explode x: no field to explode. Select it in the panel."},
  };
  for (const Case& c : cases) {
    LaneBuilder lane("explode-refused");
    lane.feed("F", {}).node("x", "explode", Json::object(), c.props).edge("F", "x");
    LaneRun run = lane.run();
    ASSERT_FALSE(run.outcome.has_value()) << c.props.dump();
    EXPECT_EQ(run.outcome.error(), std::string("Node x failed: ") + c.error);
  }
}

}  // namespace
}  // namespace kx
