// Union nodes in lanes run by the engine's dispatcher.
#include <algorithm>

#include <gtest/gtest.h>

#include "nodes/lane_plan_harness.hpp"

namespace kx {
namespace union_node_test {

using test::LaneBuilder;
using test::LaneRun;
using test::row_texts;
using test::text_row;
using Texts = std::vector<std::string>;

std::vector<Row> numbered(const char* field, int from, int to) {
  std::vector<Row> rows;
  for (int n = from; n <= to; ++n) rows.push_back(text_row({{field, Value(std::int64_t{n})}}));
  return rows;
}

// Flows A on "input_main" and B on "input_2" into union u.
LaneRun run_union_lane(Json config, std::vector<Row> a, std::vector<Row> b) {
  LaneBuilder lane("union");
  lane.feed("A", std::move(a)).feed("B", std::move(b));
  lane.node("u", "union", std::move(config));
  lane.collect("out");
  lane.edge("A", "u", "output", "input_main").edge("B", "u", "output", "input_2").edge("u", "out");
  return lane.run();
}

TEST(UnionNode, ConcatMapsFieldsAndTagsTheSource) {
  const Json fields = Json::parse(R"([{"name":"n","from":{"input_main":"a","input_2":"k"}},
                                      {"name":"t","from":{"input_main":"b"}}])");
  std::vector<Row> a{text_row({{"a", Value(std::int64_t{1})}, {"b", Value(std::string("x"))}}),
                     text_row({{"a", Value(std::int64_t{2})}})};
  std::vector<Row> b{text_row({{"k", Value(std::int64_t{3})}})};
  struct Case {
    const char* missing_field;
    Texts out;
  };
  const Case cases[] = {
      {"null", {"1,x,first", "2,-,first", "3,-,input_2"}},
      {"omit", {"1,x,first", "2,-,first", "3,input_2"}},
  };
  for (const Case& c : cases) {
    Json config{{"mode", "concat"},
                {"fields", fields},
                {"missing_field", c.missing_field},
                {"add_source_field", true},
                {"source_field_name", "src"},
                {"handle_labels", {{"input_main", "first"}}}};
    LaneRun run = run_union_lane(config, a, b);
    ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
    EXPECT_EQ(row_texts(run.rows("out")), c.out) << c.missing_field;
    EXPECT_EQ(run.completed.at("u").rows_in, 3u);
    EXPECT_EQ(run.completed.at("u").rows_out, 3u);
  }
}

TEST(UnionNode, MissingFieldErrorRefusesTheMappingBeforeAnyRow) {
  Json config{{"mode", "concat"},
              {"missing_field", "error"},
              {"fields", Json::parse(R"([{"name":"n","from":{"input_main":"a"}}])")}};
  LaneRun run = run_union_lane(config, numbered("a", 1, 2), numbered("k", 3, 3));
  ASSERT_FALSE(run.outcome.has_value());
  EXPECT_EQ(run.outcome.error(),
            "Node u failed: union u: the flows do not all have the same fields (missing field = error): "
            "'n' (not in input_2)");
  EXPECT_TRUE(run.rows("out").empty());
}

TEST(UnionNode, MixDeliversEveryRowOfUnequalFlows) {
  LaneRun run = run_union_lane(Json{{"mode", "mix"}}, numbered("a", 1, 3), numbered("a", 101, 2600));
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  Texts out = row_texts(run.rows("out"));
  ASSERT_EQ(out.size(), 2503u);
  EXPECT_EQ(run.completed.at("u").rows_in, 2503u);
  EXPECT_EQ(run.completed.at("u").rows_out, 2503u);
  // Each flow keeps its own order.
  Texts from_a;
  std::copy_if(out.begin(), out.end(), std::back_inserter(from_a), [](const std::string& t) { return t.size() == 1; });
  EXPECT_EQ(from_a, (Texts{"1", "2", "3"}));
}

TEST(UnionNode, ZipOfThreeAndFiveRowsByMismatchPolicy) {
  const Json fields = Json::parse(R"([{"name":"x","from":{"input_main":"a"}},{"name":"y","from":{"input_2":"b"}}])");
  struct Case {
    const char* mismatch;
    Texts out;
    const char* error;
  };
  const Case cases[] = {
      {"truncate", {"1,11", "2,12", "3,13"}, ""},
      {"error", {"1,11", "2,12", "3,13"}, "Node u failed: union u: zip \u2014 flows have different lengths (zip_mismatch=error)"},
      {"pad", {"1,11", "2,12", "3,13", "-,14", "-,15"}, ""},
  };
  for (const Case& c : cases) {
    LaneRun run = run_union_lane(Json{{"mode", "zip"}, {"fields", fields}, {"zip_mismatch", c.mismatch}},
                            numbered("a", 1, 3), numbered("b", 11, 15));
    EXPECT_EQ(row_texts(run.rows("out")), c.out) << c.mismatch;
    if (*c.error) {
      ASSERT_FALSE(run.outcome.has_value()) << c.mismatch;
      EXPECT_EQ(run.outcome.error(), c.error);
    } else {
      ASSERT_TRUE(run.outcome.has_value()) << c.mismatch << ": " << run.outcome.error();
    }
  }
}

// The filter fills the channel of the second flow while the first flow gets its
// rows only at the end: mix must keep taking the second flow's rows.
TEST(UnionNode, MixMergesFilterBranchesAgainWithoutHanging) {
  const Json filter = Json::parse(R"({"conditions":[{"id":"high","label":"High","mode":"visual",
    "clauses":[{"field":"i","operator":">","value":"4000"}]}]})");
  LaneBuilder lane("union-branches");
  lane.feed("F", numbered("i", 1, 5000));
  lane.node("f", "filter", filter).node("u", "union", Json{{"mode", "mix"}}).collect("out");
  lane.edge("F", "f").edge("f", "u", "high", "input_main").edge("f", "u", "reject", "input_2").edge("u", "out");
  LaneRun run = lane.run();
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_EQ(run.rows("out").size(), 5000u);
  EXPECT_EQ(run.completed.at("u").rows_out, 5000u);
}

TEST(UnionNode, SettingsRefused) {
  struct Case {
    Json config;
    const char* error;
  };
  const Case cases[] = {
      {{{"mode", "Concat"}}, "Node u failed: union u: unknown mode 'Concat'"},
      {{{"mode", "zip"}}, "Node u failed: union u: zip mode requires field mapping (Mapping tab)"},
  };
  for (const Case& c : cases) {
    LaneRun run = run_union_lane(c.config, numbered("a", 1, 1), numbered("a", 2, 2));
    ASSERT_FALSE(run.outcome.has_value());
    EXPECT_EQ(run.outcome.error(), c.error);
  }
}

}  // namespace
}  // namespace kx
