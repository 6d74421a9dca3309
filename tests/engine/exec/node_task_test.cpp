/*
 * Runs nodes through the task, retry and time-limit layers and checks how each ending is reported:
 * as an outcome, a row on a port or a completion cell. The nodes are fakes from a test dispatcher
 * that env() wraps, and context() supplies their ids and config. Calls are counted per run id and
 * node id, so the tests that run a node each use a run id of their own.
 */
#include "engine/exec/node_task.hpp"

#include <gtest/gtest.h>

#include "test_dispatcher.hpp"

namespace kx {
namespace node_task_test {

NodeContext context(const std::string& run_id, const std::string& node_id, Json config) {
  NodeContext ctx;
  test::forget_run(run_id);
  ctx.node.run_id = run_id;
  ctx.node.lane_id = "L";
  ctx.node.node_id = node_id;
  ctx.node.label = node_id;
  ctx.config = std::move(config);
  ctx.lane_abort_state = lane_abort_new();
  return ctx;
}

// A default stop_token has no stop state behind it, so env() without an argument describes an
// attempt that can't be aborted.
AttemptEnv env(std::stop_token abort = {}) {
  return AttemptEnv{std::make_shared<const NodeDispatcher>(test::test_dispatch), nullptr, abort};
}

TEST(NodeTask, PanicTexts) {
  EXPECT_EQ(panic_text(7, std::nullopt), "task 7 panicked");
  EXPECT_EQ(panic_text(8, std::string("plain")), "task 8 panicked with message \"plain\"");
  EXPECT_EQ(panic_text(9, std::string("a\"b\\c\nd\te\x01")),
            "task 9 panicked with message \"a\\\"b\\\\c\\nd\\te\\u{1}\"");
}

TEST(NodeTask, ForwardingCountsEveryRowAndStopsWhenDownstreamIsGone) {
  auto [attempt_tx, attempt_rx] = row_channel(10);
  auto [real_tx, real_rx] = row_channel(10);
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  ASSERT_EQ(send_rows(attempt_tx, test::numbered_rows(0, 3)), SendStatus::Sent);
  // The forwarding below runs on this thread until its input ends. A sender still held here would
  // keep it waiting forever.
  attempt_tx = RowSender();
  count_forwarded_rows(std::move(attempt_rx), counter, real_tx);
  EXPECT_EQ(counter->load(), 3u);
  EXPECT_EQ(real_rx.queued(), 3u);

  auto [tx2, rx2] = row_channel(10);
  ASSERT_EQ(send_rows(tx2, test::numbered_rows(0, 3)), SendStatus::Sent);
  real_rx = RowReceiver();
  count_forwarded_rows(std::move(rx2), counter, real_tx);  // returns although tx2 is still open
  // The count went from 3 to 4, not 6: a row is counted before it is passed on, and the first
  // failed send ends the forwarding.
  EXPECT_EQ(counter->load(), 4u);
}

TEST(NodeTask, CatchReceiverGoneSendsTheErrorRowToTheErrorFlow) {
  auto [catch_tx, catch_rx] = row_channel(10);
  // With its receiver gone, the catch port refuses the error row, which leaves the error flow as
  // the place to deliver it.
  catch_rx = RowReceiver();
  auto [flow_tx, flow_rx] = row_channel(10);
  auto completion = completion_registry_new({}, {"f"});
  NodeTask task;
  task.advanced.catch_errors = true;
  task.node_id = "f";
  task.node_type = "fail";
  task.lane_id = "L";
  task.ctx = context("task-catch-gone", "f", {{"message", "bad"}});
  task.completion = completion;
  task.catch_port = catch_tx;
  task.error_flow = flow_tx;
  task.critical = true;
  NodeTaskResult result = run_node_task(std::move(task), env());
  EXPECT_EQ(result.ending, NodeTaskEnding::Failed);
  EXPECT_FALSE(result.handled_on_catch);
  EXPECT_EQ(result.result, NodeOutcome(std::unexpected("bad")));
  std::optional<Row> row = flow_rx.try_recv();
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(std::get<std::string>(*row_get(*row, "_error_critical")), "true");
  // The cell says false although the error row was delivered: reaching the error flow does not
  // turn the failure into a success.
  EXPECT_EQ(completion->cell("f")->value(), std::optional<bool>(false));
}

TEST(NodeTask, RunStoppedDuringTheRetryDelayKeepsTheLastError) {
  NodeContext ctx = context("task-retry-stop", "f", {{"fail_times", 10}});
  // Cancelled before the call, yet the first attempt still runs, hence one counted call. The stop
  // then cuts the 60 s delay short, and no second attempt follows.
  ctx.stop_signal.cancel();
  NodeAdvanced advanced;
  advanced.retry_enabled = true;
  advanced.retry_count = 3;
  advanced.retry_delay_sec = 60;
  NodeRunResult result = run_node_with_retry(advanced, ctx, "flaky", {}, {}, std::nullopt, std::nullopt, env());
  EXPECT_EQ(result.outcome, NodeOutcome(std::unexpected("flaky failure")));
  EXPECT_FALSE(result.aborted);
  EXPECT_EQ(test::calls("task-retry-stop", "f"), 1);
}

TEST(NodeTask, LaneAbortEndsARetriedNodeAsInterrupted) {
  NodeContext ctx = context("task-retry-abort", "f", {{"fail_times", 10}});
  std::stop_source abort;
  // This is the attempt's abort token, not the context's stop signal used in the test above. Only
  // the abort marks the result as aborted.
  abort.request_stop();
  NodeAdvanced advanced;
  advanced.retry_enabled = true;
  advanced.retry_count = 3;
  advanced.retry_delay_sec = 60;
  NodeRunResult result =
      run_node_with_retry(advanced, ctx, "flaky", {}, {}, std::nullopt, std::nullopt, env(abort.get_token()));
  EXPECT_TRUE(result.aborted);
}

TEST(NodeTask, TimeLimitCancelsACooperativeNode) {
  NodeCall call{context("task-timeout", "s", Json::object()), "sleep", {}, {}, std::nullopt, std::nullopt};
  NodeRunResult result = run_node_with_time_limit(1, std::move(call), env());
  EXPECT_EQ(result.outcome, NodeOutcome(std::unexpected("timed out after 1 s (Advanced → Max run time)")));
  // A limit too far away to represent never comes.
  NodeCall quick{context("task-far", "e", Json::object()), "emit", {}, {}, std::nullopt, std::nullopt};
  EXPECT_TRUE(run_node_with_time_limit(UINT64_MAX, std::move(quick), env()).outcome.has_value());
}

}  // namespace
}  // namespace kx
