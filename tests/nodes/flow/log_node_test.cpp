/*
 * Runs the log node on short in-memory row lists and compares its published messages, forwarded
 * rows and counts with expected values. Most tests go through one helper that builds a context,
 * feeds an input that has already ended, and afterwards collects the events by run id and the rows
 * left in the output queue. Tests about a missing or closed output, or about the completion event,
 * call the node directly with a context of their own. The settings reader is also checked by
 * itself, without a run.
 */
#include "nodes/flow/log.hpp"

#include <gtest/gtest.h>

#include "nodes/flow/log_node_config.hpp"
#include "nodes/node_dispatch.hpp"
#include "nodes/node_test_support.hpp"

namespace kx {
namespace log_node_test {

using test::log_messages;
using test::node_context;
using test::text_row;

// Row i holds its own number, counted from 1, in field "i", so the value in a row equals the row
// number its log line should carry.
std::vector<Row> rows_1_to(int n) {
  std::vector<Row> rows;
  for (int i = 1; i <= n; ++i) rows.push_back(text_row({{"i", Value(std::int64_t{i})}}));
  return rows;
}

struct LogRun {
  NodeOutcome outcome;
  std::vector<NodeLog> logs;
  std::vector<Row> forwarded;
};

// The node runs to its end on this thread before anything is collected, so the forwarded rows must
// fit in the channel's queue. The receiver stays in scope throughout; were it dropped early, the
// first send would fail and the node would stop reading.
LogRun run_log(Json props, std::vector<Row> rows, Json spec_config = Json(), std::string label = "Node label") {
  NodeContext ctx = node_context("log", "lg1", std::move(props));
  ctx.node.label = std::move(label);
  if (!spec_config.is_null()) ctx.spec["config"] = std::move(spec_config);
  auto [tx, rx] = row_channel();
  LogRun run{run_log_node(ctx, test::ended_input(std::move(rows)), tx), {}, {}};
  run.logs = test::events_of<NodeLog>(ctx.node.run_id);
  run.forwarded = test::drain_queued(rx);
  return run;
}

// Gives one entry per log event, in order of publication. An entry is 0 when the node was told not
// to show row numbers.
std::vector<std::uint64_t> logged_rows(const LogRun& run) {
  std::vector<std::uint64_t> out;
  for (const NodeLog& log : run.logs) out.push_back(log.row_num);
  return out;
}

TEST(LogNodeConfig, DefaultsAndLenientValues) {
  NodeContext ctx = node_context("log-config", "lg");
  ctx.node.label = "Orders";
  auto spec = build_node_spec(Json{{"props", Json::object()}});
  ASSERT_TRUE(spec.has_value());
  LogNodeConfig cfg = log_node_config(*spec, ctx);
  EXPECT_EQ(cfg.label, "Orders");
  // With no logPrefix given, the prefix is the label in square brackets.
  EXPECT_EQ(cfg.prefix, "[Orders]");
  EXPECT_TRUE(cfg.enabled);
  EXPECT_EQ(cfg.level, "info");
  EXPECT_EQ(cfg.log_template, "");
  EXPECT_EQ(cfg.sample_mode, "all");
  EXPECT_EQ(cfg.sample_n, 10u);
  EXPECT_EQ(cfg.sample_pct, 10u);
  EXPECT_TRUE(cfg.show_row_num);
  EXPECT_EQ(cfg.max_chars, 200u);
  EXPECT_EQ(cfg.target, "panel");

  // Numbers and switches may arrive as text. A sampleN of "0" is raised to 1 while a samplePct of
  // "0" stays 0, "OFF" disables in any case, an unreadable maxChars falls back to 200, and the
  // level is trimmed.
  auto given = build_node_spec(Json::parse(
      R"({"props":{"sampleN":"0","samplePct":"0","logEnabled":"OFF","maxChars":"many","logLevel":"  debug "},
          "config":{"displayName":42}})"));
  ASSERT_TRUE(given.has_value());
  LogNodeConfig g = log_node_config(*given, ctx);
  EXPECT_EQ(g.label, "Orders");  // a non-text display name is ignored
  EXPECT_EQ(g.sample_n, 1u);
  EXPECT_EQ(g.sample_pct, 0u);
  EXPECT_FALSE(g.enabled);
  EXPECT_EQ(g.max_chars, 200u);
  EXPECT_EQ(g.level, "debug");

  ctx.node.label = "";
  EXPECT_EQ(log_node_config(*spec, ctx).prefix, "[Log]");
}

TEST(LogNode, MessagesFromTemplateOrSortedJson) {
  LogRun templ = run_log(Json{{"logTemplate", "id={id} name={name}!"}},
                         {text_row({{"id", Value(std::int64_t{7})}})});
  // The row has no "name": the placeholder prints nothing, and the node says so once at the end.
  ASSERT_EQ(templ.logs.size(), 2u);
  EXPECT_EQ(templ.logs[0].message, "[Node label] id=7 name=!");
  EXPECT_EQ(templ.logs[1].level, "warn");
  EXPECT_EQ(templ.logs[1].message, "field \"name\" is in none of the 1 input row(s): every row read it as null");
  EXPECT_EQ(templ.logs[0].node_label, "Node label");
  EXPECT_EQ(templ.logs[0].level, "info");
  EXPECT_EQ(templ.logs[0].target, "panel");
  EXPECT_EQ(templ.logs[0].row_num, 1u);

  // Without a template the body is the row as JSON with its keys sorted: "b" is set before "a",
  // yet "a" is printed first. The display name replaces the label both in the prefix and in the
  // event.
  LogRun json = run_log(Json{{"logLevel", "debug"}, {"logTarget", "window"}},
                        {text_row({{"b", Value(std::int64_t{2})}, {"a", Value(std::string("x"))}})},
                        Json{{"displayName", "Audit"}});
  ASSERT_EQ(json.logs.size(), 1u);
  EXPECT_EQ(json.logs[0].message, R"([Audit] {"a":"x","b":2})");
  EXPECT_EQ(json.logs[0].node_label, "Audit");
  EXPECT_EQ(json.logs[0].level, "debug");
  EXPECT_EQ(json.logs[0].target, "window");

  // A given prefix is used as it stands, without brackets, and one space separates it from the
  // body. The empty label still becomes "Log" in the event.
  LogRun unnamed = run_log(Json{{"logPrefix", ">>"}, {"logTemplate", "{i}"}}, rows_1_to(1), Json(), "");
  EXPECT_EQ(unnamed.logs.at(0).message, ">> 1");
  EXPECT_EQ(unnamed.logs.at(0).node_label, "Log");
}

// The limit counts the body alone: with 5, "abcdefg" keeps five letters plus the ellipsis, and the
// "P " before it is not counted. A body of exactly 5 gets no ellipsis, and 0 turns the limit off.
TEST(LogNode, LongBodiesAreCutByCharacters) {
  const auto body = [](Json max, const char* text) {
    LogRun run = run_log(Json{{"maxChars", max}, {"logTemplate", "{t}"}, {"logPrefix", "P"}},
                         {text_row({{"t", Value(std::string(text))}})});
    return run.logs.at(0).message;
  };
  EXPECT_EQ(body(5, "abcdefg"), "P abcde\u2026");
  EXPECT_EQ(body(5, "abcde"), "P abcde");
  EXPECT_EQ(body(0, "abcdefg"), "P abcdefg");
  EXPECT_EQ(body(3, "\u00e0\u00e8\u00ec\u00f2"), "P \u00e0\u00e8\u00ec\u2026");  // characters, not bytes
}

TEST(LogNode, SamplingModes) {
  struct Case {
    Json props;
    int rows;
    std::vector<std::uint64_t> logged;
  };
  // every_n starts with the first row, so 3 over seven rows gives 1, 4 and 7. Random sampling is
  // tested at 0 and at 100 or more, where the result does not depend on chance; 250 acts like 100.
  // Mode names are case-sensitive, and an unknown one logs every row.
  const Case cases[] = {
      {Json{{"sampleMode", "first_n"}, {"sampleN", 0}}, 4, {1}},
      {Json{{"sampleMode", "first_n"}, {"sampleN", "2"}}, 4, {1, 2}},
      {Json{{"sampleMode", "every_n"}, {"sampleN", 3}}, 7, {1, 4, 7}},
      {Json{{"sampleMode", "random"}, {"samplePct", 0}}, 20, {}},
      {Json{{"sampleMode", "random"}, {"samplePct", 100}}, 3, {1, 2, 3}},
      {Json{{"sampleMode", "random"}, {"samplePct", 250}}, 3, {1, 2, 3}},
      {Json{{"sampleMode", "FIRST_N"}, {"sampleN", 1}}, 3, {1, 2, 3}},
      {Json{{"sampleMode", "sometimes"}}, 2, {1, 2}},
      {Json{{"logEnabled", "off"}}, 3, {}},
      {Json{{"showRowNum", false}}, 2, {0, 0}},
  };
  for (const Case& c : cases) {
    LogRun run = run_log(c.props, rows_1_to(c.rows));
    EXPECT_EQ(logged_rows(run), c.logged) << c.props.dump();
    ASSERT_TRUE(run.outcome.has_value());
    EXPECT_EQ(run.outcome->rows_in, static_cast<std::uint64_t>(c.rows)) << c.props.dump();
    EXPECT_EQ(run.forwarded.size(), static_cast<std::size_t>(c.rows)) << "every row passes, sampled or not";
  }
}

TEST(LogNode, ForwardsRowsUnchangedAndCompletes) {
  NodeContext ctx = node_context("log", "lg2", Json{{"logEnabled", false}});
  auto [tx, rx] = row_channel();
  NodeOutcome outcome = run_log_node(ctx, test::ended_input(rows_1_to(3)), tx);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->rows_in, 3u);
  EXPECT_EQ(outcome->rows_out, 3u);
  std::vector<Row> out = test::drain_queued(rx);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(std::get<std::int64_t>(*row_get(out[2], "i")), 3);
  auto completed = test::events_of<NodeCompleted>(ctx.node.run_id);
  ASSERT_EQ(completed.size(), 1u);
  // The completion event has to carry the same counts as the returned outcome.
  EXPECT_EQ(completed[0].stats, *outcome);
}

TEST(LogNode, WithoutOutputOrWithItGoneCountsOnlyDelivery) {
  NodeContext ctx = node_context("log", "lg3", Json{{"logEnabled", false}});
  NodeOutcome no_output = run_log_node(ctx, test::ended_input(rows_1_to(4)), std::nullopt);
  ASSERT_TRUE(no_output.has_value());
  EXPECT_EQ(no_output->rows_in, 4u);
  EXPECT_EQ(no_output->rows_out, 0u);

  // This sender outlives its channel's receiver, which ends with the inner block.
  RowSender gone;
  {
    auto [tx, rx] = row_channel();
    gone = tx;
  }  // receiver dropped: the first send fails and reading stops
  NodeOutcome stopped = run_log_node(ctx, test::ended_input(rows_1_to(4)), gone);
  ASSERT_TRUE(stopped.has_value());
  // The row is counted as read before its delivery fails, hence 1 in and 0 out, and the run still
  // ends as a success.
  EXPECT_EQ(stopped->rows_in, 1u);
  EXPECT_EQ(stopped->rows_out, 0u);
}

// Without an output, rows_out is the number of logged rows if the target is one of "window",
// "both_window" or "both", and 0 for "panel" and "console". Once an output is connected, delivery
// decides instead: the last case logs 3 rows but reports 4.
TEST(LogNode, WithoutOutputTheRowsShownInTheLogViewerAreItsRowsOut) {
  struct Case {
    const char* target;
    bool with_output;
    std::uint64_t rows_out;
  };
  // Four rows, the first three logged.
  const Case cases[] = {{"window", false, 3}, {"both_window", false, 3}, {"both", false, 3},
                        {"panel", false, 0},  {"console", false, 0},    {"window", true, 4}};
  for (const Case& c : cases) {
    NodeContext ctx = node_context("log", "lg5", Json{{"logTarget", c.target}, {"sampleMode", "first_n"}, {"sampleN", 3}});
    auto [tx, rx] = row_channel();
    NodeOutcome outcome = run_log_node(ctx, test::ended_input(rows_1_to(4)),
                                       c.with_output ? std::optional<RowSender>(tx) : std::nullopt);
    ASSERT_TRUE(outcome.has_value()) << c.target;
    EXPECT_EQ(outcome->rows_in, 4u) << c.target;
    EXPECT_EQ(outcome->rows_out, c.rows_out) << c.target << (c.with_output ? " with output" : "");
    auto completed = test::events_of<NodeCompleted>(ctx.node.run_id);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].stats, *outcome);
  }
}

// A null spec is reported through the returned error, prefixed with node kind and id, and not by
// an exception.
TEST(LogNode, UnusableEnvelopeFails) {
  NodeContext ctx = node_context("log", "lg4");
  ctx.spec = Json();
  NodeOutcome outcome = run_log_node(ctx, test::ended_input(rows_1_to(1)), std::nullopt);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), std::string("log lg4: ") + std::string(kSpecMissingError));
}

}  // namespace
}  // namespace kx
