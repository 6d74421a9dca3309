/*
 * Runs the stop node on short inputs and checks when it shuts its lane down: at the first row, at
 * the end of the input, or not at all if no row comes. The effects are read from the lane abort
 * state in the context, from an error-flow channel where the test connects one, and from the
 * events published under the run id. One test needs a second thread, because its input stays open
 * and only a stop of the run can end the wait.
 */
#include "nodes/flow/stop.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "nodes/node_test_support.hpp"

namespace kx {
namespace stop_node_test {

using test::log_messages;
using test::node_context;
using test::text_row;

std::vector<Row> some_rows(int n) {
  std::vector<Row> rows;
  for (int i = 0; i < n; ++i) rows.push_back(text_row({{"i", Value(std::int64_t{i})}}));
  return rows;
}

// The field must exist and hold text; std::get throws if the value has another type.
std::string text_of(const Row& row, const char* name) { return std::get<std::string>(*row_get(row, name)); }

// A node task of the lane that has not finished yet.
std::shared_ptr<std::atomic<bool>> register_running(LaneAbort& abort, const std::string& id) {
  // The flag is shared between the abort handle and the caller. It starts as false, so the lane
  // counts this task as still running when it is aborted.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  abort.register_node_task(id, AbortHandle{std::stop_source(), finished});
  return finished;
}

TEST(StopNode, ShutdownReasonCarriesTheTrimmedMessage) {
  // A message of blanks only counts as no message, and surrounding spaces are cut before the text
  // is joined to the fixed part.
  const std::pair<Json, const char*> cases[] = {
      {Json::object(), "deliberate stop"},
      {Json{{"message", "   "}}, "deliberate stop"},
      {Json{{"message", "  quota reached  "}}, "deliberate stop: quota reached"},
  };
  for (const auto& [props, reason] : cases) {
    NodeContext ctx = node_context("stop", "s1", props);
    auto [err_tx, err_rx] = row_channel();
    // The error flow must be set before the run; the node then sends exactly one row there, with
    // the same text as the abort reason.
    ctx.error_flow = err_tx;
    NodeOutcome outcome = run_stop_node(ctx, test::ended_input(some_rows(2)));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(ctx.lane_abort_state->lane_abort_reason(), reason);
    std::vector<Row> errors = test::drain_queued(err_rx);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(text_of(errors[0], "_error_source"), "stop");
    EXPECT_EQ(text_of(errors[0], "_error_node_id"), "s1");
    EXPECT_EQ(text_of(errors[0], "_error_message"), reason);
    EXPECT_EQ(text_of(errors[0], "_error_lane_id"), "lane-1");
  }
}

TEST(StopNode, ImmediateTriggerActsOnTheFirstRow) {
  // The trigger is matched exactly, so "After_Input" is not recognised and the node acts as for
  // "immediate": it stops after 1 of the 5 rows.
  NodeContext ctx = node_context("stop", "s2", Json{{"trigger", "After_Input"}});
  NodeOutcome outcome = run_stop_node(ctx, test::ended_input(some_rows(5)));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->rows_in, 1u);
  EXPECT_EQ(outcome->rows_out, 0u);
  auto logs = test::events_of<NodeLog>(ctx.node.run_id);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].message, "Deliberate lane shutdown (immediate trigger \u2014 1 rows received).");
  EXPECT_EQ(logs[0].level, "warn");
  EXPECT_EQ(logs[0].target, "panel");
  EXPECT_EQ(logs[0].row_num, 1u);
  EXPECT_TRUE(ctx.lane_abort_state->lane_is_aborted());
  auto completed = test::events_of<NodeCompleted>(ctx.node.run_id);
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].stats, *outcome);
}

TEST(StopNode, AfterInputWaitsForTheEndAndCountsEveryRow) {
  NodeContext ctx = node_context("stop", "s3", Json{{"trigger", "after_input"}});
  // Gives the abort one unfinished task to interrupt. That is what produces the second log line
  // and the id in the list of aborted nodes.
  register_running(*ctx.lane_abort_state, "other");
  NodeOutcome outcome = run_stop_node(ctx, test::ended_input(some_rows(3)));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->rows_in, 3u);
  EXPECT_EQ(log_messages(ctx.node.run_id),
            (std::vector<std::string>{"Deliberate lane shutdown (after the input is exhausted \u2014 3 rows received).",
                                      "Deliberate stop: interrupted 1 nodes still running"}));
  auto logs = test::events_of<NodeLog>(ctx.node.run_id);
  // The line about interrupted nodes carries the number of rows received.
  EXPECT_EQ(logs.at(1).row_num, 3u);
  EXPECT_EQ(ctx.lane_abort_state->lane_aborted_nodes(), std::vector<std::string>{"other"});
}

// Both triggers need at least one row. An input that ends empty gives a normal completion with no
// log line, no error row and no abort.
TEST(StopNode, NoRowMeansNoShutdown) {
  for (const char* trigger : {"immediate", "after_input"}) {
    NodeContext ctx = node_context("stop", "s4", Json{{"trigger", trigger}});
    auto [err_tx, err_rx] = row_channel();
    ctx.error_flow = err_tx;
    NodeOutcome outcome = run_stop_node(ctx, test::ended_input({}));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->rows_in, 0u);
    EXPECT_TRUE(test::events_of<NodeLog>(ctx.node.run_id).empty());
    EXPECT_EQ(err_rx.queued(), 0u);
    EXPECT_FALSE(ctx.lane_abort_state->lane_is_aborted());
  }
}

TEST(StopNode, WithoutInputCompletesAtOnceWithoutStoppingTheLane) {
  NodeContext ctx = node_context("stop", "s5");
  // The run is never stopped here: the node must not wait for it.
  NodeOutcome outcome = run_stop_node(ctx, std::nullopt);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->rows_in, 0u);
  EXPECT_FALSE(ctx.lane_abort_state->lane_is_aborted());
  EXPECT_EQ(test::event_names(ctx.node.run_id), std::vector<std::string>{"NodeCompleted"});
}

TEST(StopNode, RunStopWhileWaitingEndsWithoutShutdown) {
  NodeContext ctx = node_context("stop", "s6", Json{{"trigger", "after_input"}});
  // The sender stays in scope until the test ends, so the input never closes by itself.
  auto [tx, rx] = row_channel();
  tx.send(text_row({{"i", Value(std::int64_t{1})}}));
  NodeOutcome outcome;
  // The receiver is moved into the lambda, which must be mutable so that it can be moved on into
  // the node.
  std::thread node([&, input = std::move(rx)]() mutable { outcome = run_stop_node(ctx, std::move(input)); });
  ctx.stop_signal.cancel();  // the input stays open: only the stop can end the wait
  // The outcome is written by the other thread and may be read only after the join. The stop can
  // come before or after the node takes the queued row, so the number of rows read is not fixed.
  node.join();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(ctx.lane_abort_state->lane_is_aborted());
  EXPECT_TRUE(test::events_of<NodeLog>(ctx.node.run_id).empty());
}

TEST(StopNode, LaneWithoutErrorFlowIsStillAbortedAndTheFirstReasonStays) {
  NodeContext ctx = node_context("stop", "s7", Json{{"message", "second"}});
  // The lane is aborted before the node runs. The node still succeeds and logs its own shutdown
  // line, but its reason does not replace the earlier one.
  ctx.lane_abort_state->lane_abort("first");
  NodeOutcome outcome = run_stop_node(ctx, test::ended_input(some_rows(1)));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(ctx.lane_abort_state->lane_abort_reason(), "first");
  EXPECT_EQ(log_messages(ctx.node.run_id).size(), 1u);  // no "interrupted" line after a repeated abort
}

}  // namespace
}  // namespace kx
