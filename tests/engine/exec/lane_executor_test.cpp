/*
 * Runs small lanes through execute_lane with a test dispatcher and checks four traces of each run:
 * the returned outcome, the events on the bus, the text on stderr and the rows that test nodes
 * recorded. A test builds its plan with the helpers below and hands it to run(), which returns
 * once the lane has ended. Events, call counts, recorded rows and gates are all looked up by run
 * id, so a test needs a run id of its own unless it means to share state. Nodes run at the same
 * time, so a test that needs an order gives a node an "after" setting or an edge.
 */
#include "engine/exec/lane_executor.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "test_dispatcher.hpp"

namespace kx {
namespace lane_executor_test {

using test::bus_cursor;
using test::collected;
using test::events_of;
using test::run_events;

// The id is copied before the label is built because both need it; failure texts such as "Node
// label of f (f) failed" come from that label. With the default null for advanced, the "advanced"
// key stays absent from config rather than being set to null. The spec starts as an empty object,
// which member() fills in later.
NodePlan node(std::string id, std::string type, Json config = Json::object(), Json advanced = nullptr) {
  NodePlan n;
  n.node_id = id;
  n.node_type = std::move(type);
  n.label = "label of " + id;
  n.config = std::move(config);
  if (!advanced.is_null()) n.config["advanced"] = std::move(advanced);
  n.spec = Json::object();
  return n;
}

// A braced initializer is evaluated from left to right, so the id is joined from both names before
// they are moved out. Example: edge("f", "c", "catch") has the id "f->c" and leads from port
// "catch" of f to port "input" of c.
EdgePlan edge(std::string from, std::string to, std::string from_port = "output", std::string to_port = "input") {
  return EdgePlan{from + "->" + to, std::move(from), std::move(from_port), std::move(to), std::move(to_port)};
}

// The lane id is fixed at "L", and expected texts such as "lane-gid_L" and "[executor] lane L:"
// depend on it.
LanePlan lane_of(std::vector<NodePlan> nodes, std::vector<EdgePlan> edges = {}) {
  LanePlan lane;
  lane.lane_id = "L";
  lane.label = "lane";
  lane.nodes = std::move(nodes);
  lane.edges = std::move(edges);
  return lane;
}

// Holds what one run left behind. The events are those of this run id from the cursor onwards, and
// err is what the process wrote to stderr while the lane ran.
struct LaneRun {
  LaneOutcome outcome;
  std::vector<EngineEvent> events;
  std::string err;
};

// The cursor is read before the lane starts, so that events of an earlier run under the same id
// stay out of the result. The capture takes the stderr of the whole process and GoogleTest allows
// one at a time, so run() must not be called inside another capture. Both bridge arguments are
// empty here; a test that needs bridges calls execute_lane itself.
LaneRun run(const std::string& run_id, LanePlan lane, StopSignal stop = {}) {
  test::forget_run(run_id);
  std::uint64_t cursor = bus_cursor();
  testing::internal::CaptureStderr();
  LaneOutcome outcome = execute_lane(run_id, std::move(lane), {}, {}, stop, test::test_dispatch);
  std::string err = testing::internal::GetCapturedStderr();
  return LaneRun{std::move(outcome), run_events(run_id, cursor), std::move(err)};
}

// Keeps the order of the events and drops the level, so a test that cares about "warn" or "info"
// has to read the NodeLog events directly.
std::vector<std::string> log_messages(const LaneRun& r, const std::string& node_id) {
  std::vector<std::string> out;
  for (const NodeLog& log : events_of<NodeLog>(r.events))
    if (log.node_id == node_id) out.push_back(log.message);
  return out;
}

// The row must have the field and it must hold a string, since the result of row_get is
// dereferenced without a check. Callers first assert that there is a row to read.
std::string text_field(const Row& row, const char* name) { return std::get<std::string>(*row_get(row, name)); }

// A lane without nodes is a success with an empty map, not an error, and it writes nothing to
// stderr.
TEST(ExecuteLane, EmptyLaneSucceedsAtOnce) {
  LaneRun r = run("lane-empty", lane_of({}));
  ASSERT_TRUE(r.outcome.has_value());
  EXPECT_TRUE(r.outcome->empty());
  EXPECT_EQ(r.err, "");
}

TEST(ExecuteLane, NodesRunTogetherAndRowsFlowInOrder) {
  // 3000 rows exceed a channel's capacity: the three nodes must run at once.
  LaneRun r = run("lane-flow", lane_of({node("e", "emit", {{"rows", 3000}}), node("p", "pass"), node("c", "collect")},
                                       {edge("e", "p"), edge("p", "c")}));
  // The text after << is evaluated only when the assertion fails, so error() is not called on an
  // outcome that holds a value.
  ASSERT_TRUE(r.outcome.has_value()) << r.outcome.error();
  EXPECT_EQ(r.outcome->at("e").rows_out, 3000u);
  EXPECT_EQ(r.outcome->at("p").rows_in, 3000u);
  EXPECT_EQ(r.outcome->at("c").rows_in, 3000u);
  std::vector<Row> rows = collected("lane-flow", "c");
  ASSERT_EQ(rows.size(), 3000u);
  // Comparing row i with the number i catches a lost, doubled or swapped row, which the count of
  // 3000 alone would not.
  for (std::int64_t i = 0; i < 3000; ++i) ASSERT_EQ(test::row_number(rows[i]), i);
  // The port lists follow from the edges: nothing leads into e, so its inputs are empty, while p
  // has one edge on each side.
  EXPECT_NE(r.err.find("[executor] spawn node=e type=emit inputs=[] outputs=[\"output\"]\n"), std::string::npos);
  EXPECT_NE(r.err.find("[executor] spawn node=p type=pass inputs=[\"input\"] outputs=[\"output\"]\n"), std::string::npos);
  EXPECT_NE(r.err.find("[executor] node c completed ok\n"), std::string::npos);
}

// The plan has no node called ghost, yet one edge leads to it and one comes from it. If the first
// counted as a reader, e could wait for someone to take its rows; if the second counted as a
// writer, c would never see the end of its input. Only e->c carries rows, so c reads 2.
TEST(ExecuteLane, EdgesNamingNodesOutsideTheLaneHoldNobodyUp) {
  LaneRun r = run("lane-ghost", lane_of({node("e", "emit", {{"rows", 2}}), node("c", "collect")},
                                        {edge("e", "ghost"), edge("ghost", "c"), edge("e", "c")}));
  ASSERT_TRUE(r.outcome.has_value()) << r.outcome.error();
  EXPECT_EQ(r.outcome->at("c").rows_in, 2u);
}

// Nodes a and b name the same bridge, and a stands first in the plan, so a gets the ends and b
// gets none, just like c, whose bridge id does not exist. The count in rows_out is how the probe
// shows the difference: 3 for a, 0 for the other two.
TEST(ExecuteLane, FirstNodeNamingABridgeTakesItsEnds) {
  auto [senders, receivers] = bridge_channels_new({BridgePlan{"br", "L", "x", "L", "y"}});
  LanePlan lane = lane_of({node("a", "bridge_probe", {{"bridge_id", "br"}}), node("b", "bridge_probe", {{"bridge_id", "br"}}),
                           node("c", "bridge_probe", {{"bridge_id", "other"}})});
  testing::internal::CaptureStderr();
  LaneOutcome outcome =
      execute_lane("lane-bridge", std::move(lane), std::move(senders), std::move(receivers), {}, test::test_dispatch);
  // The text is not needed, but the call ends the capture and gives stderr back; without it the
  // next run() could not start its own.
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->at("a").rows_out, 3u);
  EXPECT_EQ(outcome->at("b").rows_out, 0u);
  EXPECT_EQ(outcome->at("c").rows_out, 0u);
}

// A retry count of 3 allows 4 attempts in all: the first one and three more. Node f would fail 10
// times, so it uses up all 4 and its error gains "(after 3 retries)". Node ok fails twice and
// succeeds on attempt 3, so it leaves no trace in the lane error.
TEST(ExecuteLane, RetriesFailingAttemptsThenReportsTheCount) {
  // Count and delay are given as strings, so this also covers reading numbers from text. A delay
  // of 0 keeps the test from waiting between attempts.
  Json retry = {{"onError", "retry_handler"}, {"retryCount", "3"}, {"retryDelaySec", "0"}};
  LaneRun r = run("lane-retry", lane_of({node("f", "flaky", {{"fail_times", 10}}, retry),
                                         node("ok", "flaky", {{"fail_times", 2}}, retry)}));
  ASSERT_FALSE(r.outcome.has_value());
  EXPECT_EQ(r.outcome.error(), "Node label of f (f) failed: flaky failure (after 3 retries)");
  EXPECT_EQ(test::calls("lane-retry", "f"), 4);
  EXPECT_EQ(log_messages(r, "f"), (std::vector<std::string>{"Attempt failed: flaky failure — retry 1/3 in 0 s",
                                                            "Attempt failed: flaky failure — retry 2/3 in 0 s",
                                                            "Attempt failed: flaky failure — retry 3/3 in 0 s"}));
  std::vector<NodeFailed> failed = events_of<NodeFailed>(r.events);
  // The attempts that are retried appear only as logs. A NodeFailed event is published once, when
  // no retry is left.
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].error, "flaky failure (after 3 retries)");
  // The second node succeeds on its third attempt.
  EXPECT_EQ(test::calls("lane-retry", "ok"), 3);
  EXPECT_TRUE(r.outcome.error().find("ok") == std::string::npos);
}

// The emitter sends one row and then fails. A second attempt would send that row again to c, which
// has already received it, so the three allowed retries are given up: one call, one row at c, and
// an error without the "(after ... retries)" ending.
TEST(ExecuteLane, NoRetryOnceTheFailedAttemptEmittedRows) {
  Json retry = {{"onError", "retry_handler"}, {"retryCount", "3"}, {"retryDelaySec", "0"}};
  LaneRun r = run("lane-noretry", lane_of({node("e", "emit", {{"rows", 1}, {"fail", "boom"}}, retry), node("c", "collect")},
                                          {edge("e", "c")}));
  ASSERT_FALSE(r.outcome.has_value());
  EXPECT_EQ(r.outcome.error(), "Node label of e (e) failed: boom");
  EXPECT_EQ(test::calls("lane-noretry", "e"), 1);
  EXPECT_EQ(log_messages(r, "e"), std::vector<std::string>{
                                      "Not retried: the failed attempt had already emitted 1 rows (a retry would duplicate them)"});
  EXPECT_EQ(collected("lane-noretry", "c").size(), 1u);
}

// All three nodes ask for 2 retries and none gets any. Only the "fail" node with an input edge is
// told why; for source_db and sink_db the setting is passed over without a log, with or without
// input.
TEST(ExecuteLane, RetryEligibility) {
  struct Case {
    std::string type;
    bool with_input;
    bool warned;
  };
  const std::string warning = "Retry is not applied: the node has incoming data, which cannot be read twice";
  int i = 0;
  for (const Case& c : {Case{"fail", true, true}, Case{"source_db", false, false}, Case{"sink_db", true, false}}) {
    std::string run_id = "lane-eligible-" + std::to_string(i++);
    std::vector<NodePlan> nodes{node("n", c.type, {{"message", "no"}}, {{"onError", "retry_catch"}, {"retryCount", "2"}})};
    std::vector<EdgePlan> edges;
    // The emitter sends 0 rows on purpose: having an input edge is enough to rule out a retry,
    // whether or not a row ever arrives.
    if (c.with_input) {
      nodes.push_back(node("e", "emit", {{"rows", 0}}));
      edges.push_back(edge("e", "n"));
    }
    LaneRun r = run(run_id, lane_of(nodes, edges));
    EXPECT_FALSE(r.outcome.has_value()) << c.type;
    EXPECT_EQ(test::calls(run_id, "n"), 1) << c.type;
    // The whole list is compared, so a case with warned == false also fails if some other message
    // is logged for n.
    EXPECT_EQ(log_messages(r, "n"), c.warned ? std::vector<std::string>{warning} : std::vector<std::string>{}) << c.type;
  }
}

// The limit of 1 s is shorter than the block, which lasts until the gate is opened. The lane
// therefore has to return while the body of b is still running, and c must end normally with no
// rows.
TEST(ExecuteLane, TimeLimitGivesUpAStuckNodeAndClosesItsPorts) {
  // The node ignores cancellation; its downstream still sees the end of its input.
  LaneRun r = run("lane-timeout", lane_of({node("b", "block", Json::object(), {{"maxRunSec", "1"}}), node("c", "collect")},
                                          {edge("b", "c")}));
  ASSERT_FALSE(r.outcome.has_value());
  EXPECT_EQ(r.outcome.error(), "Node label of b (b) failed: timed out after 1 s (Advanced → Max run time)");
  EXPECT_EQ(r.outcome.has_value(), false);
  // The gate is opened only after the lane has returned, so the send that b then tries comes after
  // its ports were closed. The body finishes in its own time, which is why its record is polled
  // for and not read at once.
  test::open_gate("lane-timeout");
  ASSERT_TRUE(test::eventually([] { return !collected("lane-timeout", "b").empty(); }));
  EXPECT_EQ(text_field(collected("lane-timeout", "b")[0], "late_send"), "closed");
  EXPECT_TRUE(collected("lane-timeout", "c").empty());
}

// An edge from the "catch" port makes the failure of f a handled one: the error travels to c as a
// row and the lane succeeds. The node still counts as failed for observers, with one NodeFailed
// event and the error in its stats.
TEST(ExecuteLane, CatchPortTakesTheErrorAndTheLaneContinues) {
  Json advanced = {{"onError", "catch"}, {"critical", "true"}};
  LaneRun r = run("lane-catch", lane_of({node("f", "fail", {{"message", "bad input"}}, advanced), node("c", "collect")},
                                        {edge("f", "c", "catch")}));
  ASSERT_TRUE(r.outcome.has_value()) << r.outcome.error();
  // The stats are compared as a whole, so every field other than error must keep its default
  // value; the error row sent on the catch port is not counted as output.
  NodeStats expected;
  expected.error = "bad input";
  EXPECT_EQ(r.outcome->at("f"), expected);
  std::vector<Row> rows = collected("lane-catch", "c");
  ASSERT_EQ(rows.size(), 1u);
  // The node is marked critical, yet the row says "false": an error handled on the catch port no
  // longer stops the lane, so the flag is not passed on.
  EXPECT_EQ(text_field(rows[0], "_error_critical"), "false");
  EXPECT_EQ(text_field(rows[0], "_error_message"), "bad input");
  EXPECT_EQ(text_field(rows[0], "_error_node_id"), "f");
  EXPECT_EQ(events_of<NodeFailed>(r.events).size(), 1u);
  EXPECT_EQ(log_messages(r, "f"),
            std::vector<std::string>{"label of f (f): error handled on the catch port — the lane continues"});
  // The setting is still announced as ON when the node starts, although the catch edge takes away
  // its effect on this lane.
  EXPECT_NE(r.err.find("[executor] node f: critical=ON (an error here stops the lane)\n"), std::string::npos);
  EXPECT_NE(r.err.find("[executor] node f failed, error handled on catch: bad input\n"), std::string::npos);
  EXPECT_NE(r.err.find("[executor] spawn node=f type=fail inputs=[] outputs=[\"catch\"]\n"), std::string::npos);
}

// No edge leads to h, and still its spawn line lists a "catch" input: the lane itself connects
// failing nodes to the error handler. Node f asks for "catch" without having a catch edge, so its
// error counts as unhandled, keeps the critical flag and becomes the lane error.
TEST(ExecuteLane, ErrorFlowCarriesTheCriticalFlagToTheHandler) {
  // No catch edge: the error row goes to the handler, which stops the lane on a critical row.
  LaneRun r = run("lane-flow-critical",
                  lane_of({node("h", "error_handler"), node("f", "fail", {{"message", "bad"}},
                                                            {{"onError", "catch"}, {"critical", "true"}}),
                           node("g", "fail", {{"message", "minor"}, {"after", "f"}})}));
  ASSERT_FALSE(r.outcome.has_value());
  EXPECT_EQ(r.outcome.error(), "Node label of f (f) failed: bad");
  std::vector<Row> rows = collected("lane-flow-critical", "h");
  // Node g fails only after f, so row 0 belongs to f. Whether the row of g still arrives before
  // the critical one stops the lane is a matter of timing, hence "at least 1".
  ASSERT_GE(rows.size(), 1u);
  EXPECT_EQ(text_field(rows[0], "_error_critical"), "true");
  EXPECT_EQ(text_field(rows[0], "_error_node_id"), "f");
  EXPECT_NE(r.err.find("[executor] spawn node=h type=error_handler inputs=[\"catch\"] outputs=[]\n"), std::string::npos);
  EXPECT_NE(r.err.find("[executor] node f failed: bad\n"), std::string::npos);
}

TEST(ExecuteLane, AbortInterruptsTheNodesFeedingTheErrorFlow) {
  // The reason is what the abort node is given, shown is the text expected in the event and on
  // stderr, and lane_error is the final outcome. An empty reason becomes "lane interruption" for
  // the node, while the lane error simply loses the part after the colon.
  struct Case {
    std::string reason;
    std::string shown;
    std::string lane_error;
  };
  int i = 0;
  for (const Case& c : {Case{"", "lane interruption", "Lane interrupted"}, Case{"halt", "halt", "Lane interrupted: halt"}}) {
    std::string run_id = "lane-abort-" + std::to_string(i++);
    // a is downstream of the handler, so it is never cut off itself, and starts after
    // s is registered; s sleeps until cut off; e has finished before the abort and fed s.
    LaneRun r = run(run_id, lane_of({node("h", "error_handler"), node("e", "emit", {{"rows", 2}}), node("s", "sleep"),
                                     node("a", "abort", {{"reason", c.reason}, {"after", "e"}})},
                                    {edge("h", "a"), edge("e", "s")}));
    ASSERT_FALSE(r.outcome.has_value());
    EXPECT_EQ(r.outcome.error(), c.lane_error);
    std::vector<NodeInterrupted> cut = events_of<NodeInterrupted>(r.events);
    // Exactly one node is cut off. Node e had already finished, and h and a belong to the error
    // flow, which is left to run to its end.
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].node_id, "s");
    EXPECT_EQ(cut[0].reason, c.shown);
    EXPECT_NE(r.err.find("[executor] node s interrupted (" + c.shown + ")\n"), std::string::npos);
    // Node e itself succeeded, but its 2 rows went to s, which was interrupted, so e is told that
    // they were not fully processed.
    EXPECT_EQ(log_messages(r, "e"), std::vector<std::string>{
                                        "label of e (e): downstream pipeline interrupted, the 2 emitted rows were not fully processed"});
    EXPECT_FALSE(r.outcome.has_value());
  }
}

// Node b does not react to cancellation and has no time limit, so waiting for it would block the
// lane until the gate opens. The abort has to give it up, close its ports and return "Lane
// interrupted: halt" while its body still runs.
TEST(ExecuteLane, AbortForceClosesANodeStuckInABlockingCall) {
  LaneRun r = run("lane-abort-stuck", lane_of({node("h", "error_handler"), node("a", "abort", {{"reason", "halt"}}),
                                               node("b", "block"), node("c", "collect")},
                                              {edge("h", "a"), edge("b", "c")}));
  ASSERT_FALSE(r.outcome.has_value());
  EXPECT_EQ(r.outcome.error(), "Lane interrupted: halt");
  // A set, because the number of interrupted nodes differs from run to run; only the presence of b
  // is certain.
  std::set<std::string> cut;
  for (const NodeInterrupted& e : events_of<NodeInterrupted>(r.events)) cut.insert(e.node_id);
  EXPECT_TRUE(cut.contains("b"));  // c is cut off too, or sees the end of its input first
  // Lets the abandoned body go on, so that its late send can be seen to meet a closed port.
  test::open_gate("lane-abort-stuck");
  ASSERT_TRUE(test::eventually([] { return !collected("lane-abort-stuck", "b").empty(); }));
  EXPECT_EQ(text_field(collected("lane-abort-stuck", "b")[0], "late_send"), "closed");
}

// In the second lane the stop waits for f to fail. Both nodes then end the lane, and the one that
// stands first in the plan decides: f, so the outcome is its error and not a success.
TEST(ExecuteLane, StopNodeEndsTheLaneAsASuccess) {
  // The stop waits for the other node: a stop cuts off whatever still runs.
  LaneRun r = run("lane-stop", lane_of({node("e", "emit", {{"rows", 1}}),
                                        node("s", "stop", {{"message", "done"}, {"after", "e"}})}));
  ASSERT_TRUE(r.outcome.has_value()) << r.outcome.error();
  // The outcome has an entry for the stop node too, not only for the emitter.
  EXPECT_EQ(r.outcome->size(), 2u);
  // An earlier failure in plan order still fails the lane.
  LaneRun failed =
      run("lane-stop-failed", lane_of({node("f", "fail", {{"message", "x"}}), node("s", "stop", {{"after", "f"}})}));
  ASSERT_FALSE(failed.outcome.has_value());
  EXPECT_EQ(failed.outcome.error(), "Node label of f (f) failed: x");
}

// Being interrupted by a stop is not a failure: s gets a NodeInterrupted event, but the lane still
// returns a value.
TEST(ExecuteLane, StopNodeCutsOffAWaitingNodeInALaneWithoutErrorFlow) {
  // s waits until cancelled; its time limit only ends the run if the stop does not.
  LaneRun r = run("lane-stop-cut", lane_of({node("s", "sleep", Json::object(), {{"maxRunSec", "20"}}),
                                            node("st", "stop", {{"message", "enough"}})}));
  ASSERT_TRUE(r.outcome.has_value()) << r.outcome.error();
  std::vector<NodeInterrupted> cut = events_of<NodeInterrupted>(r.events);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].node_id, "s");
}

// The lane gets no edges here; a test that needs some adds them to the returned plan.
LanePlan transactional(std::vector<NodePlan> nodes, std::vector<TransactionPlan> txs) {
  LanePlan lane = lane_of(std::move(nodes));
  lane.transactions = std::move(txs);
  return lane;
}

// The group id is written in two places, config.tx and spec.props.transactionId, and both must
// name the id of a TransactionPlan in the lane. The config has to be completed before it is moved
// into node().
NodePlan member(std::string id, std::string tx, Json config) {
  config["tx"] = tx;
  NodePlan n = node(std::move(id), "tx_member", std::move(config));
  n.spec["props"] = {{"transactionId", tx}};
  return n;
}

// The member succeeds, but the stop ends the lane before the group is committed, so its work is
// undone. Reporting success would hide that, so the rollback becomes the lane error, even though
// no node failed.
TEST(ExecuteLane, StopNodeFailsTheLaneWhenItsTransactionRolledBack) {
  LaneRun r = run("lane-stop-tx", transactional({member("m", "T", {{"ok", true}}), node("s", "stop", {{"after", "m"}})},
                                                {TransactionPlan{"T", "Orders", "native", 30, ""}}));
  ASSERT_FALSE(r.outcome.has_value());
  EXPECT_EQ(r.outcome.error(), "Transaction 'Orders': rolled back — the lane was interrupted");
  // A declared group that no node joins undid nothing: the stop still succeeds.
  LaneRun unused = run("lane-stop-tx-unused", transactional({node("e", "emit", {{"rows", 1}}), node("s", "stop")},
                                                            {TransactionPlan{"T", "Orders", "native", 30, ""}}));
  EXPECT_TRUE(unused.outcome.has_value()) << unused.outcome.error();
}

// One lane covers three endings: T1 commits, T2 rolls back because m3 fails, and T3 fails in the
// commit itself. Both m3 and m4 could supply the lane error; the failed node wins over the failed
// commit.
TEST(ExecuteLane, TransactionOutcomesReachEveryMember) {
  LaneRun r = run("lane-tx", transactional({member("m1", "T1", {{"ok", true}}), member("m2", "T1", {{"ok", true}}),
                                            member("m3", "T2", {{"ok", false}}), member("m4", "T3", {{"fail_commit", true}})},
                                           {TransactionPlan{"T1", "Orders", "native", 30, ""},
                                            TransactionPlan{"T2", "  ", "native", 30, ""},
                                            TransactionPlan{"T3", "Stock", "native", 30, ""}}));
  ASSERT_FALSE(r.outcome.has_value());
  EXPECT_EQ(r.outcome.error(), "Node label of m3 (m3) failed: member failed");
  // Each assignment replaces the one before, so the map ends up with the last log of each member,
  // which is the outcome of its transaction.
  std::map<std::string, std::pair<std::string, std::string>> by_member;  // node → (level, message)
  std::vector<std::string> committed;  // members told of the commit, in the order they were told
  for (const NodeLog& log : events_of<NodeLog>(r.events)) {
    by_member[log.node_id] = {log.level, log.message};
    EXPECT_EQ(log.node_label, "label of " + log.node_id);
    if (log.message == "Transaction 'Orders': committed") committed.push_back(log.node_id);
  }
  EXPECT_EQ(by_member["m1"], (std::pair<std::string, std::string>{"info", "Transaction 'Orders': committed"}));
  // Both members of T1 are told, each once, in plan order. Another "committed" message for the
  // same node would make the list longer.
  EXPECT_EQ(committed, (std::vector<std::string>{"m1", "m2"}));
  // The name of this group is two spaces, which counts as blank, so the message falls back to the
  // id, 'T2'.
  EXPECT_EQ(by_member["m3"], (std::pair<std::string, std::string>{"warn", "Transaction 'T2': rolled back — a member failed"}));
  EXPECT_EQ(by_member["m4"], (std::pair<std::string, std::string>{
                                 "error", "Transaction 'Stock': NOT committed — COMMIT failed on 'db': boom"}));
  // Without an earlier failure the failed commit is the lane error.
  LaneRun commit = run("lane-tx-commit", transactional({member("m", "T", {{"fail_commit", true}})},
                                                       {TransactionPlan{"T", "", "native", 30, ""}}));
  ASSERT_FALSE(commit.outcome.has_value());
  // A failed commit belongs to the group and not to one node, so the text has no "Node ... failed"
  // in front. The group name is empty here, so the id 'T' is shown.
  EXPECT_EQ(commit.outcome.error(), "Transaction 'T': NOT committed — COMMIT failed on 'db': boom");
}

// The member fails with the id part as its message, which makes the value readable from the lane
// error: run id "lane-gid", an underscore, then lane id "L".
TEST(ExecuteLane, TwoPhaseIdsBeginWithTheRunAndTheLane) {
  LaneRun r = run("lane-gid", transactional({member("m", "T", {{"show_gid_part", true}})},
                                            {TransactionPlan{"T", "", "xa", 30, ""}}));
  ASSERT_FALSE(r.outcome.has_value());
  EXPECT_EQ(r.outcome.error(), "Node label of m (m) failed: lane-gid_L");
}

// The catch port saves the lane but not the transaction: a member did fail, so its group must not
// commit. The outcome is a success while the group is rolled back.
TEST(ExecuteLane, CatchInATransactionMemberRollsTheGroupBackButNotTheLane) {
  NodePlan m = member("m", "T", {{"ok", false}});
  m.config["advanced"] = {{"onError", "catch"}};
  LanePlan lane = transactional({m, node("c", "collect")}, {TransactionPlan{"T", "Orders", "native", 30, ""}});
  lane.edges.push_back(edge("m", "c", "catch"));
  LaneRun r = run("lane-tx-catch", lane);
  ASSERT_TRUE(r.outcome.has_value()) << r.outcome.error();
  EXPECT_NE(r.err.find("[executor] lane L: error handled on catch in a transaction member → group rolled back\n"),
            std::string::npos);
  // The order matters here: the node is first told that its error was handled, and the rollback
  // follows when the group is settled.
  EXPECT_EQ(log_messages(r, "m"), (std::vector<std::string>{"label of m (m): error handled on the catch port — the lane continues",
                                                            "Transaction 'Orders': rolled back — a member failed"}));
}

// The label is shown with the id in brackets only if it adds something. An empty label, a blank
// one or one equal to the id leaves just the id, so "x" gives "Node x failed" and not "Node x (x)
// failed".
TEST(ExecuteLane, LaneErrorNamesTheNodeByLabelAndId) {
  struct Case {
    std::string label;
    std::string error;
  };
  int i = 0;
  for (const Case& c : {Case{"Orders", "Node Orders (x) failed: bad"}, Case{"", "Node x failed: bad"},
                        Case{" ", "Node x failed: bad"}, Case{"x", "Node x failed: bad"}}) {
    NodePlan failing = node("x", "fail", {{"message", "bad"}});
    failing.label = c.label;
    LaneRun r = run("lane-named-" + std::to_string(i++), lane_of({failing}));
    ASSERT_FALSE(r.outcome.has_value());
    EXPECT_EQ(r.outcome.error(), c.error) << "label '" << c.label << "'";
  }
}

// Node y fails first in time, because x waits for it, but x stands first in the plan and so names
// the lane error. This keeps the error the same however the threads are scheduled. Both failures
// are still published.
TEST(ExecuteLane, LaneErrorNamesTheFirstFailingNodeInPlanOrder) {
  LaneRun r = run("lane-order", lane_of({node("x", "fail", {{"message", "late"}, {"after", "y"}}),
                                         node("y", "fail", {{"message", "early"}})}));
  ASSERT_FALSE(r.outcome.has_value());
  EXPECT_EQ(r.outcome.error(), "Node label of x (x) failed: late");
  EXPECT_EQ(events_of<NodeFailed>(r.events).size(), 2u);
}

// An exception thrown by a node body ends that node and not the process. The message is quoted and
// escaped, so the quotes and the line break in it appear as \" and \n. Node u throws without a
// message, and the part "with message" is then left out. The task number varies, hence the
// patterns.
TEST(ExecuteLane, PanicIsReportedAsANodeFailure) {
  LaneRun r = run("lane-panic", lane_of({node("t", "throw", {{"message", "bad \"x\"\n"}}), node("u", "throw")}));
  ASSERT_FALSE(r.outcome.has_value());
  EXPECT_TRUE(std::regex_match(r.outcome.error(),
                               std::regex(R"(Panic in node label of t \(t\): task \d+ panicked with message "bad \\"x\\"\\n")")))
      << r.outcome.error();
  std::vector<NodeFailed> failed = events_of<NodeFailed>(r.events);
  // The next check takes failed[1] to be the failure of u, so it relies on the two events arriving
  // in plan order.
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_TRUE(std::regex_match(failed[1].error, std::regex(R"(panic: task \d+ panicked)"))) << failed[1].error;
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(\[executor\] panic in node u: task \d+ panicked\n)")));
}

// The body publishes its own NodeFailed before it returns the error. The executor has to notice
// this, or the count would be 2.
TEST(ExecuteLane, AFailureTheBodyPublishedIsNotPublishedAgain) {
  LaneRun r = run("lane-published", lane_of({node("p", "published", {{"message", "told"}})}));
  ASSERT_FALSE(r.outcome.has_value());
  EXPECT_EQ(r.outcome.error(), "Node label of p (p) failed: told");
  EXPECT_EQ(events_of<NodeFailed>(r.events).size(), 1u);
}

// Two runs under one run id stand for two sessions of a lane. The count of n goes from 1 to 2
// across them, while m, of the same type, starts at 1 in the first run, so the slot depends on the
// node and outlives a session.
TEST(ExecuteLane, NodeCountsInItsOwnSlotAcrossSessions) {
  LanePlan lane = lane_of({node("n", "counter"), node("m", "counter")});
  LaneRun first = run("lane-counter", lane);
  LaneRun second = run("lane-counter", lane);
  // The counters outlive the lane, so they are dropped by hand; otherwise a repeat of this test in
  // the same process would not start from 1.
  drop_run_counters("lane-counter");
  ASSERT_TRUE(first.outcome.has_value() && second.outcome.has_value());
  EXPECT_EQ(first.outcome->at("n").rows_out, 1u);
  EXPECT_EQ(first.outcome->at("m").rows_out, 1u);
  EXPECT_EQ(second.outcome->at("n").rows_out, 2u);
}

}  // namespace
}  // namespace kx
