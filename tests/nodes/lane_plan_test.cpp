// Lanes run by the lane executor through the engine's dispatcher.
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "engine/exec/lane_executor.hpp"
#include "nodes/node_dispatch.hpp"
#include "nodes/node_test_support.hpp"

namespace kx {
namespace lane_plan_test {

// The id fills both the first and the third field of the plan, so it is copied there and not
// moved. `config` goes only into the plan's own config, while the spec starts with nothing but
// `props`; a test that needs a `config` inside the spec adds it afterwards.
NodePlan plan_node(std::string id, std::string type, Json config = Json::object(),
                   Json props = Json::object()) {
  return NodePlan{id, std::move(type), id, std::move(config), Json{{"props", std::move(props)}}};
}

// Joins the default handles only. The edge id comes from the two node ids, "in" and "st" giving
// "in-st", so a second edge between the same pair would get the same id.
EdgePlan plan_edge(std::string from, std::string to) {
  return EdgePlan{from + "-" + to, from, "output", to, "input"};
}

// Rows count from 1, so `numbered(3)` holds i = 1, 2, 3 and `numbered(0)` is empty.
std::vector<Row> numbered(int n) {
  std::vector<Row> rows;
  for (int i = 1; i <= n; ++i) rows.push_back(test::text_row({{"i", Value(std::int64_t{i})}}));
  return rows;
}

// The test plays the lane that feeds bridge "feed": rows, then completion.
BridgeSenders feed_rows(BridgeReceivers& receivers, int rows) {
  // The lane names in this plan are not the ids of the lanes under test; what ties the feed to its
  // node is the bridge id "feed", which the node's `bridge_id` repeats.
  auto [senders, feed_receivers] = bridge_channels_new({BridgePlan{"feed", "outside", "x", "lane", "in"}});
  BridgeSendEnd& end = senders.begin()->second;
  // Sends on the caller's thread before the lane has started, so the channel must have room for
  // all the rows.
  send_rows(end.rows, numbered(rows));
  // Completion is fired first, then the sender is replaced by an empty one so that the row stream
  // ends for the reader.
  end.completion.fire();
  end.rows = RowSender();
  receivers.merge(feed_receivers);
  // A structured binding is not moved implicitly on return, hence the explicit move. The caller
  // keeps the result alive while its lane runs.
  return std::move(senders);
}

TEST(LanePlans, StopNodeEndsItsLane) {
  LanePlan lane;
  lane.lane_id = "lane-stop";
  lane.nodes = {plan_node("in", "bridge_in", Json{{"bridge_id", "feed"}}),
                plan_node("st", "stop", Json::object(), Json{{"message", "enough"}})};
  lane.edges = {plan_edge("in", "st")};
  BridgeReceivers receivers;
  BridgeSenders keep = feed_rows(receivers, 3);
  const std::string run = test::unique_run_id("lane-stop");
  LaneOutcome outcome = execute_lane(run, lane, {}, std::move(receivers), StopSignal(), &node_dispatch);
  auto logs = test::log_messages(run);
  ASSERT_FALSE(logs.empty());
  // Three rows are waiting, but the first one already triggers the stop, so the message and
  // `rows_in` both say 1.
  EXPECT_EQ(logs.front(), "Deliberate lane shutdown (immediate trigger \u2014 1 rows received).");
  // A deliberate stop counts as a normal end: the outcome holds the node stats and no error.
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->at("st").rows_in, 1u);
}

// A script generating rows 1..5 feeds a transform and a log node; a second script fails
// on row 3 and its error row reaches the lane's error handler.
TEST(LanePlans, ScriptRowsFlowThroughTransformAndLogWhileAFailureReachesTheHandler) {
  // The body is parsed into the spec's `config`, after `plan_node` has built the spec. The mode is
  // "genera" for the script without an input and "flusso" for the one fed by an edge.
  auto script = [](std::string id, const char* body, const char* mode) {
    NodePlan n = plan_node(std::move(id), "script", Json::object(), Json{{"sourceMode", mode}});
    n.spec["config"]["body"] = Json::parse(body);
    return n;
  };
  const char* generate = R"([{"kind":"Repeat","count":{"kind":"Literal","value":5},"varName":"i","body":[
    {"kind":"Assign","field":"i","expr":{"kind":"FieldRef","input":"__local","field":"i"}},{"kind":"Emit"}]}])";
  // Rows 1 and 2 miss the condition; row 3 meets it and raises the error text that the outcome
  // later repeats.
  const char* fail_on_three = R"([{"kind":"If","cond":{"kind":"BinaryOp","op":"EQ",
    "left":{"kind":"DirectFieldRef","field":"i"},"right":{"kind":"Literal","value":3}},
    "then":[{"kind":"Error","expr":{"kind":"Literal","value":"three is not allowed"}}]}])";
  NodePlan transform = plan_node("tr", "transform");
  // Adds `double` as i * 2, so row 3 would carry 6.
  transform.spec["config"] =
      Json::parse(R"({"mode":"add","fields":[{"name":"double","expr":{"kind":"BinaryOp",
    "op":"MUL","left":{"kind":"DirectFieldRef","field":"i"},"right":{"kind":"Literal","value":2}}}]})");

  LanePlan lane;
  lane.lane_id = "lane-script";
  // The handler "eh" has no edge: the error row has to reach it without being wired.
  lane.nodes = {script("gen", generate, "genera"), transform, plan_node("lg", "log"),
                script("bad", fail_on_three, "flusso"), plan_node("eh", "error_handler")};
  // "gen" feeds two branches, and each gets its own full set of rows.
  lane.edges = {plan_edge("gen", "tr"), plan_edge("tr", "lg"), plan_edge("gen", "bad")};
  const std::string run = test::unique_run_id("lane-script");
  LaneOutcome outcome = execute_lane(run, lane, {}, {}, StopSignal(), &node_dispatch);

  // The lane still reports the failure even though a handler took the error row.
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "Node bad failed: script bad: three is not allowed");
  std::map<std::string, NodeStats> completed;
  for (const NodeCompleted& e : test::events_of<NodeCompleted>(run)) completed[e.node_id] = e.stats;
  // The failing branch must not cut the other one short, so all 5 rows pass through "tr" and "lg".
  EXPECT_EQ(completed["gen"].rows_out, 5u);
  EXPECT_EQ(completed["tr"].rows_out, 5u);
  EXPECT_EQ(completed["lg"].rows_in, 5u);
  EXPECT_EQ(completed["eh"].rows_in, 1u);
  // A failed node reports `NodeFailed` in place of `NodeCompleted`.
  EXPECT_FALSE(completed.contains("bad"));
  auto failed = test::events_of<NodeFailed>(run);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].node_id, "bad");
}

TEST(LanePlans, RowsCrossTwoLanesThroughABridgeInBothDeliveryModes) {
  for (bool all_at_once : {false, true}) {
    LanePlan sending;
    sending.lane_id = "lane-a";
    sending.nodes = {plan_node("in", "bridge_in", Json{{"bridge_id", "feed"}}),
                     plan_node("bo", "bridge_out", Json{{"bridge_id", "ab"}})};
    sending.edges = {plan_edge("in", "bo")};
    LanePlan receiving;
    receiving.lane_id = "lane-b";
    receiving.nodes = {plan_node("bi", "bridge_in", Json{{"bridge_id", "ab"}, {"all_at_once", all_at_once}}),
                       plan_node("lg", "log", Json::object(), Json{{"logEnabled", false}})};
    receiving.edges = {plan_edge("bi", "lg")};

    auto [senders, receivers] = bridge_channels_new({BridgePlan{"ab", "lane-a", "bo", "lane-b", "bi"}});
    BridgeReceivers feed_receivers;
    BridgeSenders keep = feed_rows(feed_receivers, 2500);
    const std::string run = test::unique_run_id("lane-bridge");
    LaneOutcome a;
    LaneOutcome b;
    // Both lanes run at once, so "lane-b" can drain the bridge while "lane-a" is still filling it.
    // Each thread writes its own outcome, which is read only after the joins.
    std::thread lane_a([&] {
      a = execute_lane(run, sending, std::move(senders), std::move(feed_receivers), StopSignal(),
                       &node_dispatch);
    });
    std::thread lane_b(
        [&] { b = execute_lane(run, receiving, {}, std::move(receivers), StopSignal(), &node_dispatch); });
    lane_a.join();
    lane_b.join();
    ASSERT_TRUE(a.has_value()) << all_at_once << " " << a.error();
    ASSERT_TRUE(b.has_value()) << b.error();
    EXPECT_EQ(a->at("bo").rows_out, 2500u);
    EXPECT_EQ(b->at("lg").rows_in, 2500u);
    auto done = test::events_of<BridgeCompleted>(run);
    // The two lanes share a run id, yet the bridge between them reports its completion once. The
    // run id is new on each pass, so the first pass adds nothing to this count.
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].rows_transfer, 2500u);
  }
}

}  // namespace
}  // namespace kx
