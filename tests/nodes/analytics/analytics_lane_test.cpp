// A lane of analytics nodes run by the lane executor through the engine's
// dispatcher: generated rows are windowed, aggregated, checked and unpivoted.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/exec/lane_executor.hpp"
#include "nodes/node_dispatch.hpp"
#include "nodes/node_test_support.hpp"

namespace kx {
namespace analytics_lane_test {

// Builds a six-node plan by hand and runs it once through execute_lane, with node_dispatch passed
// in to run the nodes. Rows flow from gen through win, agg, dq and pv to lg along edges that join
// an output port to an input port. The test then reads completion events and log messages back by
// run id, so row counts are checked along the way and cell contents at the end.
NodePlan plan_node(std::string id, std::string type, Json config = Json(), Json props = Json::object()) {
  NodePlan node{id, std::move(type), id, Json::object(), Json{{"props", std::move(props)}}};
  if (!config.is_null()) node.spec["config"] = std::move(config);
  return node;
}

EdgePlan plan_edge(std::string from, std::string to) { return EdgePlan{from + "-" + to, from, "output", to, "input"}; }

TEST(AnalyticsLane, GeneratedRowsAreWindowedAggregatedCheckedAndUnpivoted) {
  NodePlan gen = plan_node("gen", "script", Json::object(), Json{{"sourceMode", "genera"}});
  gen.spec["config"]["body"] = Json::parse(R"([{"kind":"Repeat","count":{"kind":"Literal","value":6},"varName":"i","body":[
    {"kind":"Assign","field":"i","expr":{"kind":"FieldRef","input":"__local","field":"i"}},{"kind":"Emit"}]}])");
  LanePlan lane;
  lane.lane_id = "lane-analytics";
  // With i from 1 to 6 taken in descending order, running goes 6, 11, 15, 18, 20, 21. The
  // aggregate has no group_by, so it yields one row with top 21 and rows 6. As 21 is over the
  // maximum of 20, it is set to 20, and the unpivot turns the two columns into two rows.
  lane.nodes = {
      gen,
      plan_node("win", "window", Json::parse(R"({"windows":[{"fn":"cumsum","field":"i","output_field":"running"}]})"),
                Json{{"orderBy", "i desc"}}),
      plan_node("agg", "aggregate",
                Json::parse(R"({"functions":[{"fn":"max","field":"running","alias":"top"},{"fn":"count","alias":"rows"}]})")),
      plan_node("dq", "data_quality",
                Json::parse(R"({"rules":[{"id":"r","field":"top","dimension":"accuracy","check_type":"range","max":"20",
                                "repair":"set_default","repair_default":"20"}]})")),
      plan_node("pv", "pivot", Json(), Json{{"pivotMode", "unpivot"}, {"unpivotColumns", R"(["top","rows"])"}}),
      plan_node("lg", "log"),
  };
  lane.edges = {plan_edge("gen", "win"), plan_edge("win", "agg"), plan_edge("agg", "dq"), plan_edge("dq", "pv"),
                plan_edge("pv", "lg")};
  const std::string run = test::unique_run_id("lane-analytics");
  LaneOutcome outcome = execute_lane(run, lane, {}, {}, StopSignal(), &node_dispatch);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  std::map<std::string, NodeStats> completed;
  for (const NodeCompleted& e : test::events_of<NodeCompleted>(run)) completed[e.node_id] = e.stats;
  EXPECT_EQ(completed["win"].rows_out, 6u);
  EXPECT_EQ(completed["agg"].rows_in, 6u);
  EXPECT_EQ(completed["agg"].rows_out, 1u);
  EXPECT_EQ(completed["dq"].rows_out, 1u);
  EXPECT_EQ(completed["pv"].rows_out, 2u);
  EXPECT_EQ(completed["lg"].rows_in, 2u);
  // The running total reaches 21, so the range rule's repair shows in both rows.
  const auto logs = test::log_messages(run);
  // Asserted before the loop, since a loop over no messages would check nothing.
  ASSERT_EQ(logs.size(), 2u);
  for (const auto& m : logs) EXPECT_NE(m.find(R"("level":"ok","repaired":true)"), std::string::npos) << m;
}

}  // namespace
}  // namespace kx
