// Flows that split and meet again at a node that reads its inputs in an order: a
// join's right side first, a concat's flows in turn, a zip's flows in lockstep, a
// TMap's lookups before its main flow. Each shape ends with the rows it means, at
// counts below, just above and far above a lane channel's room.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "nodes/lane_plan_harness.hpp"
#include "support/temp_folder.hpp"

namespace kx {
namespace split_meet_test {

using test::LaneBuilder;
using test::LaneRun;
using test::text_row;

std::vector<Row> input_rows(std::int64_t count) {
  std::vector<Row> rows;
  rows.reserve(static_cast<std::size_t>(count));
  for (std::int64_t k = 0; k < count; ++k)
    rows.push_back(text_row({{"id", Value(k)}, {"grp", Value(k % 10)}, {"amount", Value(k * 3)}}));
  return rows;
}

// Routes every row (amount >= 0) to its port "keep".
const Json kPassAll = Json::parse(R"({"conditions": [{"id": "keep", "label": "Keep", "mode": "visual",
  "clauses": [{"field": "amount", "operator": ">=", "value": "0"}]}]})");
const Json kCountByGroup{{"functions", Json::array({{{"fn", "count"}, {"field", ""}, {"alias", "cnt"}}})}};
const Json kByGroup{{"group_by", "grp"}};

Json join_on(const char* type, const char* key) {
  return Json{{"join_type", type}, {"leftKey", key}, {"rightKey", key}};
}

const char* kTmapPlan = R"({
  "main_input_id": "main",
  "lookups": [{"input_id": "lk", "label": "Lk", "join_type": "left", "join_pairs": [
    {"src_key_expr": {"kind":"FieldRef","input":"main","field":"id"}, "dst_field": "id"}]}],
  "transforms": [],
  "outputs": [{"output_id": "out", "label": "Out", "fields": [
    {"name":"id","type":"integer","expr":{"kind":"FieldRef","input":"main","field":"id"}},
    {"name":"amount","type":"integer","expr":{"kind":"FieldRef","input":"Lk","field":"amount"}}]}],
  "lane_variables": []
})";

struct Shape {
  const char* name;
  // Adds the nodes between the feed "F" and the collector "out".
  std::function<void(LaneBuilder&)> build;
  std::function<std::size_t(std::size_t)> rows_out;
  bool far = false;  // also run far above a channel's room (the longest runs, so only a few)
};

// `folder`: where the File Outputs of the shapes write.
std::vector<Shape> shapes(const std::string& folder) {
  const auto groups = [](std::size_t n) { return std::min<std::size_t>(n, 10); };
  return {
      {"self-join",
       [](LaneBuilder& lane) {
         lane.node("j", "join", Json::object(), join_on("inner", "id"));
         lane.edge("F", "j", "output", "input_left").edge("F", "j", "output", "input_right").edge("j", "out");
       },
       [](std::size_t n) { return n; }, true},
      {"each row with its group's count",
       [](LaneBuilder& lane) {
         lane.node("f", "filter", kPassAll).node("a", "aggregate", kCountByGroup, kByGroup);
         lane.node("j", "join", Json::object(), join_on("left", "grp"));
         lane.edge("F", "f").edge("F", "a").edge("f", "j", "keep", "input_left");
         lane.edge("a", "j", "output", "input_right").edge("j", "out");
       },
       [](std::size_t n) { return n; }, true},
      {"concat of one flow twice",
       [](LaneBuilder& lane) {
         lane.node("u", "union", Json{{"mode", "concat"}});
         lane.edge("F", "u", "output", "input_main").edge("F", "u", "output", "in2").edge("u", "out");
       },
       [](std::size_t n) { return 2 * n; }},
      {"concat of the group counts, then the filtered rows",
       [groups](LaneBuilder& lane) {
         lane.node("a", "aggregate", kCountByGroup, kByGroup).node("f", "filter", kPassAll);
         lane.node("u", "union", Json{{"mode", "concat"}});
         lane.edge("F", "a").edge("F", "f").edge("a", "u", "output", "input_main");
         lane.edge("f", "u", "keep", "in2").edge("u", "out");
       },
       [groups](std::size_t n) { return groups(n) + n; }},
      {"zip of the group counts and the rows",
       [](LaneBuilder& lane) {
         lane.node("a", "aggregate", kCountByGroup, kByGroup);
         lane.node("u", "union",
                   Json{{"mode", "zip"},
                        {"zip_mismatch", "pad"},
                        {"fields", Json::array({{{"name", "id"}, {"from", {{"in2", "id"}}}},
                                                {{"name", "cnt"}, {"from", {{"input_main", "cnt"}}}}})}});
         lane.edge("F", "a").edge("a", "u", "output", "input_main").edge("F", "u", "output", "in2").edge("u", "out");
       },
       [](std::size_t n) { return n; }},
      {"join of a flow with its own Materialize dataset",
       [](LaneBuilder& lane) {
         lane.node("m", "materialize", Json::object(), Json{{"matName", "m1"}, {"matMode", "buffer"}});
         Json props = join_on("left", "id");
         props["rightSource"] = "materialize";
         props["materializeName"] = "m1";
         lane.node("j", "join", Json::object(), props).dataset("m1", "m");
         lane.edge("F", "m").edge("F", "j", "output", "input_left").edge("j", "out");
       },
       [](std::size_t n) { return n; }},
      {"File Output's status row joined with every row",
       [folder](LaneBuilder& lane) {
         lane.node("w", "sink_file", Json::object(), Json{{"format", "csv"}, {"path", folder + "/status-join.csv"}});
         lane.node("j", "join", Json::object(), Json{{"join_type", "cross"}});
         lane.edge("F", "w").edge("w", "j", "output", "input_right").edge("F", "j", "output", "input_left");
         lane.edge("j", "out");
       },
       [](std::size_t n) { return n; }},
      {"concat of a File Output's status row, then the rows",
       [folder](LaneBuilder& lane) {
         lane.node("w", "sink_file", Json::object(), Json{{"format", "csv"}, {"path", folder + "/status-concat.csv"}});
         lane.node("u", "union", Json{{"mode", "concat"}});
         lane.edge("F", "w").edge("w", "u", "output", "input_main").edge("F", "u", "output", "in2").edge("u", "out");
       },
       [](std::size_t n) { return n + 1; }},
      {"TMap looking its own flow up",
       [](LaneBuilder& lane) {
         lane.node("t", "tmap", Json::parse(kTmapPlan));
         lane.edge("F", "t", "output", "input_main").edge("F", "t", "output", "lk").edge("t", "out", "out", "input");
       },
       [](std::size_t n) { return n; }},
  };
}

TEST(SplitMeet, EveryShapeEndsWithItsRows) {
  const test::TempFolder folder;
  for (const std::size_t count : {std::size_t{10}, std::size_t{2001}, std::size_t{100000}}) {
    const std::vector<Row> rows = input_rows(static_cast<std::int64_t>(count));
    for (const Shape& shape : shapes(folder.path.string())) {
      if (count > 2 * kRowChannelCapacity + 1 && !shape.far) continue;
      LaneBuilder lane("split-meet");
      lane.feed("F", rows).collect("out");
      shape.build(lane);
      // A shape that would wait for ever is cut off, and fails here on its outcome.
      StopSignal done;
      StopSignal stop;
      std::thread guard([&] {
        if (!done.wait_for(std::chrono::seconds(120))) stop.abandon();
      });
      LaneRun run = lane.run(stop);
      done.cancel();
      guard.join();
      ASSERT_TRUE(run.outcome.has_value()) << shape.name << ", " << count << " rows: " << run.outcome.error();
      EXPECT_EQ(run.rows("out").size(), shape.rows_out(count)) << shape.name << ", " << count << " rows";
    }
  }
}

}  // namespace split_meet_test
}  // namespace kx
