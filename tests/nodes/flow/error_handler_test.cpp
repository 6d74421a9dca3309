/*
 * Feeds error rows into the error handler's "catch" input and checks the three things it does with
 * them: logging to the panel, forwarding to "error_out" and aborting the lane. The rules, tried in
 * order, choose an action for each row, and the row's critical and excluded flags can change the
 * result. Inputs are filled and ended beforehand, so the handler runs to its end on the test's
 * thread, and its logs, queued rows and abort reason are read afterwards.
 */
#include "nodes/flow/error_handler.hpp"

#include <gtest/gtest.h>

#include "engine/exec/advanced_settings.hpp"
#include "nodes/node_test_support.hpp"

namespace kx {
namespace error_handler_test {

using test::log_messages;
using test::node_context;

// The node id and message are fixed, which is why the expected logs begin with "n7: boom". The
// node type and the two flags are what the cases vary.
Row error_row(const char* node_type, bool critical, bool excluded) {
  return node_error_row("n7", node_type, "boom", ErrorRowFlags{critical, excluded}, "lane-1");
}

// What one run left behind; abort_reason is empty when the lane was not aborted.
struct HandlerRun {
  NodeOutcome outcome;
  std::vector<NodeLog> logs;
  std::size_t forwarded = 0;
  std::string abort_reason;
};

HandlerRun run_handler(const char* rules, std::vector<Row> rows, bool with_error_out = true) {
  // A null pointer leaves the rules property out, which is a different case from rules that are
  // present but can't be parsed.
  NodeContext ctx = node_context("error-handler", "eh", rules ? Json{{"rules", rules}} : Json::object());
  InputPorts inputs;
  inputs.emplace("catch", test::ended_input(std::move(rows)));
  OutputPorts outputs;
  auto [tx, rx] = row_channel();
  if (with_error_out) outputs.emplace("error_out", tx);
  // The handler runs inside this initializer; the other fields are placeholders filled in below,
  // once its effects are complete.
  HandlerRun run{run_error_handler(ctx, std::move(inputs), std::move(outputs)), {}, 0, {}};
  run.logs = test::events_of<NodeLog>(ctx.node.run_id);
  run.forwarded = test::drain_queued(rx).size();
  run.abort_reason = ctx.lane_abort_state->lane_abort_reason();
  return run;
}

TEST(ErrorHandler, ActionsFollowRulesFlagsAndOrder) {
  struct Case {
    const char* name;
    const char* rules;
    Row row;
    std::vector<std::string> errors;  // level "error" messages
    std::size_t forwarded;
    std::string abort_reason;
  };
  const char* ignore_all = R"([{"matchType":"always","action":"ignore"}])";
  // The spaces around source_db are deliberate: the match value is trimmed before it is compared
  // with the node type, and the stop cases rely on that.
  const char* stop_source_db = R"([{"matchType":"node_type","matchValue":" source_db ","action":"stop"}])";
  // With no rule matching, the row is logged and forwarded. A critical row can't be silenced:
  // ignore is raised to log_only and the lane still aborts. An excluded row is dropped quietly
  // under emit, yet a stop rule still logs, forwards and aborts. Rule numbers in the messages
  // count from 1. Match types are compared by exact case, so "Always" matches nothing, while an
  // unknown action such as "IGNORE" acts as emit under a rule that did match.
  Case cases[] = {
      {"no rules, critical", nullptr, error_row("source_db", true, false), {"n7: boom"}, 1, "critical error on n7"},
      {"critical matched by ignore", ignore_all, error_row("source_db", true, false),
       {"n7: boom [rule #1 \u2192 log_only]"}, 0, "critical error on n7"},
      {"excluded matched by stop", stop_source_db, error_row("source_db", false, true),
       {"n7: boom [rule #1 \u2192 stop]"}, 1, "'stop' rule on n7"},
      {"excluded matched by emit", R"([{"matchType":"always","action":"emit"}])", error_row("x", false, true), {}, 0, ""},
      {"first rule wins", R"([{"matchType":"always","action":"ignore"},
                              {"matchType":"node_type","matchValue":"source_db","action":"stop"}])",
       error_row("source_db", false, false), {}, 0, ""},
      {"later rule when the first does not match", R"([{"matchType":"node_type","matchValue":"sink_db","action":"ignore"},
                              {"matchType":"node_type","matchValue":"source_db","action":"log_only"}])",
       error_row("source_db", false, false), {"n7: boom [rule #2 \u2192 log_only]"}, 0, ""},
      {"match type in another case", R"([{"matchType":"Always","action":"ignore"}])", error_row("x", false, false),
       {"n7: boom"}, 1, ""},
      {"action in another case is emit", R"([{"matchType":"always","action":"IGNORE"}])",
       error_row("x", false, false), {"n7: boom [rule #1 \u2192 emit]"}, 1, ""},
      {"empty match value never matches", R"([{"matchType":"node_type","matchValue":"","action":"ignore"}])",
       error_row("", false, false), {"n7: boom"}, 1, ""},
      {"unreadable rules", "not json", error_row("x", false, false), {"n7: boom"}, 1, ""},
  };
  for (Case& c : cases) {
    std::vector<Row> rows;
    rows.push_back(std::move(c.row));
    HandlerRun run = run_handler(c.rules, std::move(rows));
    std::vector<std::string> errors;
    for (const NodeLog& log : run.logs) {
      // Sorts out lines of other levels, such as the info line with the number of active rules, so
      // the table lists only what was said about the row itself.
      if (log.level == "error") errors.push_back(log.message);
      EXPECT_EQ(log.target, "panel");
    }
    EXPECT_EQ(errors, c.errors) << c.name;
    EXPECT_EQ(run.forwarded, c.forwarded) << c.name;
    EXPECT_EQ(run.abort_reason, c.abort_reason) << c.name;
    ASSERT_TRUE(run.outcome.has_value()) << c.name;
    EXPECT_EQ(run.outcome->rows_in, 1u);
    EXPECT_EQ(run.outcome->rows_out, c.forwarded);
  }
}

TEST(ErrorHandler, CriticalOnlyForTheTextTrue) {
  Row row = error_row("x", false, false);
  // Replaces the flag with a boolean true. Only the text "true" marks a row as critical, so this
  // row is handled as an ordinary error: forwarded, with no abort.
  row_set(row, "_error_critical", Value(true));
  std::vector<Row> rows;
  rows.push_back(std::move(row));
  HandlerRun run = run_handler(nullptr, std::move(rows));
  EXPECT_EQ(run.abort_reason, "");
  EXPECT_EQ(run.forwarded, 1u);
}

TEST(ErrorHandler, StopNodeRowsAreReportedNotRuled) {
  std::vector<Row> rows;
  rows.push_back(stop_error_row("s1", "deliberate stop: done", "lane-1"));
  // The rule would match any row and stop the lane, but a row from a stop node skips the rules. It
  // is logged as a warning and forwarded, and the abort reason stays empty.
  HandlerRun run = run_handler(R"([{"matchType":"always","action":"stop"}])", std::move(rows));
  ASSERT_EQ(run.logs.size(), 2u);
  EXPECT_EQ(run.logs[0].message, "1 active rule(s)");
  EXPECT_EQ(run.logs[0].level, "info");
  // Row number 0 marks a message from before the first row; the rows themselves count from 1.
  EXPECT_EQ(run.logs[0].row_num, 0u);
  EXPECT_EQ(run.logs[1].message, "Deliberate shutdown by s1: deliberate stop: done");
  EXPECT_EQ(run.logs[1].level, "warn");
  EXPECT_EQ(run.logs[1].row_num, 1u);
  EXPECT_EQ(run.forwarded, 1u);
  EXPECT_EQ(run.abort_reason, "");
}

TEST(ErrorHandler, ClosedErrorOutIsReportedOnce) {
  NodeContext ctx = node_context("error-handler", "eh2");
  InputPorts inputs;
  std::vector<Row> rows;
  for (int i = 0; i < 3; ++i) rows.push_back(error_row("x", false, false));
  inputs.emplace("catch", test::ended_input(std::move(rows)));
  OutputPorts outputs;
  {
    // The receiver is destroyed at the end of this block, so the handler's first attempt to
    // forward finds the port closed.
    auto [tx, rx] = row_channel();
    outputs.emplace("error_out", tx);
  }
  NodeOutcome outcome = run_error_handler(ctx, std::move(inputs), std::move(outputs));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->rows_in, 3u);
  EXPECT_EQ(outcome->rows_out, 0u);
  // The notice comes once, right after the first row's log. Later rows are still logged but no
  // longer forwarded, so rows_in is 3 and rows_out 0.
  EXPECT_EQ(log_messages(ctx.node.run_id),
            (std::vector<std::string>{"n7: boom",
                                      "Downstream pipeline of error_out closed: subsequent errors stay in the panel",
                                      "n7: boom", "n7: boom"}));
}

TEST(ErrorHandler, ReportsNodesCutOffByTheStop) {
  NodeContext ctx = node_context("error-handler", "eh3");
  // Registers a task that never finishes, so the abort set off by the critical row finds one node
  // still running and reports that number.
  ctx.lane_abort_state->register_node_task(
      "busy", AbortHandle{std::stop_source(), std::make_shared<std::atomic<bool>>(false)});
  InputPorts inputs;
  std::vector<Row> rows;
  rows.push_back(error_row("x", true, false));
  inputs.emplace("catch", test::ended_input(std::move(rows)));
  NodeOutcome outcome = run_error_handler(ctx, std::move(inputs), {});
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(log_messages(ctx.node.run_id),
            (std::vector<std::string>{"n7: boom", "CRITICAL error on n7: interrupted 1 nodes still running"}));
}

TEST(ErrorHandler, WithoutCatchCompletesAtOnceAndClosesOtherPorts) {
  // The rules are still read and announced without a "catch" input, and a rule that names no
  // action counts as active.
  NodeContext ctx = node_context("error-handler", "eh4", Json{{"rules", R"([{"matchType":"always"}])"}});
  OutputPorts outputs;
  auto [tx, rx] = row_channel();
  outputs.emplace("output", tx);
  InputPorts inputs;
  auto [in_tx, in_rx] = row_channel();
  inputs.emplace("input", std::move(in_rx));
  NodeOutcome outcome = run_error_handler(ctx, std::move(inputs), std::move(outputs));
  ASSERT_TRUE(outcome.has_value());
  // The elapsed time can't be known in advance, so it is taken from the outcome itself and only
  // the other fields are really compared.
  EXPECT_EQ(*outcome, (NodeStats{0, 0, 0, outcome->elapsed_ms, std::nullopt}));
  EXPECT_EQ(log_messages(ctx.node.run_id), std::vector<std::string>{"1 active rule(s)"});
  EXPECT_EQ(test::events_of<NodeCompleted>(ctx.node.run_id).size(), 1u);
  EXPECT_EQ(in_tx.send(row_new()), SendStatus::Closed);  // the unused input was closed
}

}  // namespace
}  // namespace kx
