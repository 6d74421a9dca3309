/*
 * Runs the script node on small JSON programs and checks the rows at its output ports, the
 * returned counts and the exact order of its published events. A test takes a bus cursor before
 * the run and later asks for the node's events since then, so the cursor must come first. The
 * output ports are moved into the node while the test keeps the receivers and drains them after
 * the run. Events are compared as text: "completed|3|2|1" would mean 3 rows in, 2 out and 1
 * rejected, and a log line gives level, row number, target and message.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "nodes/flow/script.hpp"
#include "engine/plan/node_spec.hpp"
#include "nodes/row_node_harness.hpp"

namespace kx {
namespace script_node_test {

using test::bus_cursor;
using test::drain;
using test::input_of;
using test::spec_node_context;
using test::node_events_since;
using test::render_rows;

Row row_a(std::int64_t a) {
  Row r = row_new();
  row_set(r, "a", Value(a));
  return r;
}
// Row i has a = i, so a value seen in an expected message is also the number of the row it came
// from, unless a test changes the rows afterwards.
std::vector<Row> rows_a(std::int64_t n) {
  std::vector<Row> out;
  for (std::int64_t i = 1; i <= n; ++i) out.push_back(row_a(i));
  return out;
}

// A null body pointer leaves the "body" key out altogether, which makes the node pass rows
// through. That differs from a body that is present but JSON null, which the node refuses.
Json spec_of(const char* body, const char* source_mode = nullptr) {
  Json spec = {{"props", Json::object()}, {"config", Json::object()}};
  if (body) spec["config"]["body"] = Json::parse(body);
  if (source_mode) spec["props"]["sourceMode"] = source_mode;
  return spec;
}

// The ports of one run: main output "output" and, when asked, "reject".
struct Ports {
  OutputPorts outputs;
  RowReceiver main;
  // Empty unless the reject port was asked for, so it may be dereferenced only after ports(true).
  std::optional<RowReceiver> reject;
};
// Nothing reads the receivers while the node runs, so the queues have to hold the whole output.
// 5000 is far above what these tests send; the largest input is 27 rows.
Ports ports(bool with_reject, const char* main_name = "output") {
  Ports p;
  auto [tx, rx] = row_channel(5000);
  // The sender is moved, not copied, so that the test keeps no sender of its own that would hold
  // the channel open after the node is done.
  p.outputs.emplace(main_name, std::move(tx));
  p.main = std::move(rx);
  if (with_reject) {
    auto [rtx, rrx] = row_channel(5000);
    p.outputs.emplace("reject", std::move(rtx));
    p.reject = std::move(rrx);
  }
  return p;
}

// Single statements for building bodies with fmt::format. As arguments they keep single braces,
// while braces written in the format string itself must be doubled.
const char* kEmit = R"({"kind":"Emit"})";
const char* kSkip = R"({"kind":"Skip"})";

TEST(ScriptNode, WithoutBodyPassesRowsThrough) {
  auto cursor = bus_cursor();
  Ports p = ports(false);
  auto out = run_script_node(spec_node_context("sc-pass", spec_of(nullptr)), input_of(rows_a(3)), std::move(p.outputs));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(render_rows(drain(p.main)), (std::vector<std::string>{"a=Int:1", "a=Int:2", "a=Int:3"}));
  EXPECT_EQ(out->rows_in, 3u);
  EXPECT_EQ(out->rows_out, 3u);
  EXPECT_EQ(node_events_since(cursor, "sc-pass"), (std::vector<std::string>{"completed|3|3|0"}));
}

// Two assignments that overflow in one row count that row once.
TEST(ScriptNode, IntOverflowIsNullAndCountedByRow) {
  auto cursor = bus_cursor();
  Ports p = ports(false);
  const char* body = R"([
    {"kind":"Assign","field":"sq","expr":{"kind":"BinaryOp","op":"MUL","left":{"kind":"DirectFieldRef","field":"a"},"right":{"kind":"DirectFieldRef","field":"a"}}},
    {"kind":"Assign","field":"neg","expr":{"kind":"UnaryOp","op":"NEG","expr":{"kind":"BinaryOp","op":"SUB","left":{"kind":"DirectFieldRef","field":"a"},"right":{"kind":"Literal","value":1}}}}])";
  // Row 1 gives 3*3 = 9 and -(3-1) = -2. In row 2 both the square and a-1 leave the 64-bit range,
  // so both fields become null. In row 3 only the square does: -(a-1) is -9223372036854775806 and
  // fits. That makes three overflows but two rows in the warning.
  std::vector<Row> rows = {row_a(3), row_a(INT64_MIN), row_a(INT64_MAX)};
  auto out = run_script_node(spec_node_context("sc-overflow", spec_of(body)), input_of(std::move(rows)), std::move(p.outputs));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(render_rows(drain(p.main)),
            (std::vector<std::string>{"a=Int:3,sq=Int:9,neg=Int:-2", "a=Int:-9223372036854775808,sq=Null:,neg=Null:",
                                      "a=Int:9223372036854775807,sq=Null:,neg=Int:-9223372036854775806"}));
  EXPECT_EQ(node_events_since(cursor, "sc-overflow"),
            (std::vector<std::string>{"log|warn|0|panel|arithmetic overflow in 2 row(s): a result beyond the range of "
                                      "its type (Int: 64 bits, Decimal: 96 bits) was set to null",
                                      "completed|3|3|0"}));
}

// Emit sends the row as it is at that moment, and the row itself follows at the end of the body.
// An assignment after Emit therefore shows up in the second row of each pair only. Skip drops just
// that final row, not the copy already sent, so two input rows give two output rows instead of
// four.
TEST(ScriptNode, EmitSendsCopyBeforeRowAndSkipDropsRow) {
  struct Case {
    std::string body;
    std::vector<std::string> rows;
  };
  for (const Case& c :
       {Case{fmt::format("[{}]", kEmit), {"a=Int:1", "a=Int:1", "a=Int:2", "a=Int:2"}},
        Case{fmt::format(R"([{},{{"kind":"Assign","field":"b","expr":{{"kind":"Literal","value":"x"}}}}])", kEmit),
             {"a=Int:1", "a=Int:1,b=String:x", "a=Int:2", "a=Int:2,b=String:x"}},
        Case{fmt::format("[{},{}]", kEmit, kSkip), {"a=Int:1", "a=Int:2"}}}) {
    Ports p = ports(false);
    auto out = run_script_node(spec_node_context("sc-emit", spec_of(c.body.c_str())), input_of(rows_a(2)),
                               std::move(p.outputs));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(render_rows(drain(p.main)), c.rows) << c.body;
    // Emitted copies count as rows out, so this number can be higher than the rows read.
    EXPECT_EQ(out->rows_out, c.rows.size());
  }
}

// The loop variable runs from 1 to 3 and is read through the "__local" input. Each turn overwrites
// field "i" of the same row and emits a copy of it.
const char* kGenerate = R"([{"kind":"Repeat","count":{"kind":"Literal","value":3},"varName":"i","body":[
  {"kind":"Assign","field":"i","expr":{"kind":"FieldRef","input":"__local","field":"i"}},{"kind":"Emit"}]}])";

// The row left at the end of the body is not sent in generator mode: three turns give exactly
// three rows, and no fourth with i = 3.
TEST(ScriptNode, GeneratorEmitsWithoutInput) {
  auto cursor = bus_cursor();
  Ports p = ports(false);
  auto out = run_script_node(spec_node_context("sc-gen", spec_of(kGenerate, "genera")), std::nullopt, std::move(p.outputs));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(render_rows(drain(p.main)), (std::vector<std::string>{"i=Int:1", "i=Int:2", "i=Int:3"}));
  EXPECT_EQ(node_events_since(cursor, "sc-gen"), (std::vector<std::string>{"completed|0|3|0"}));
}

// The body still runs once, not once per incoming row: five rows wait at the input, yet the counts
// are 0 in and 3 out. The warning carries row number 0, as it belongs to no row.
TEST(ScriptNode, GeneratorWithInputWarnsAndIgnoresRows) {
  auto cursor = bus_cursor();
  Ports p = ports(false);
  auto out = run_script_node(spec_node_context("sc-gen-in", spec_of(kGenerate, "genera")), input_of(rows_a(5)),
                             std::move(p.outputs));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(drain(p.main).size(), 3u);
  EXPECT_EQ(node_events_since(cursor, "sc-gen-in"),
            (std::vector<std::string>{
                "log|warn|0|panel|Declared as GENERATOR but has an incoming connection: incoming rows are ignored. "
                "Disconnect the edge, or set the node back to 'flow' mode.",
                "completed|0|3|0"}));
}

// With no input the body runs once on a row of its own, and only explicit Emits produce output.
// The field is 2 when the body ends, but the single row sent is the copy taken while it was 1.
TEST(ScriptNode, FlowWithoutInputRunsOnceWithoutAutoEmit) {
  for (const char* mode : {"flusso", "Genera", "anything"}) {
    const char* body = R"([{"kind":"Assign","field":"n","expr":{"kind":"Literal","value":1}},{"kind":"Emit"},
                          {"kind":"Assign","field":"n","expr":{"kind":"Literal","value":2}}])";
    Ports p = ports(false);
    auto out = run_script_node(spec_node_context("sc-flow-none", spec_of(body, mode)), std::nullopt, std::move(p.outputs));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(render_rows(drain(p.main)), (std::vector<std::string>{"n=Int:1"})) << mode;
  }
}

// Generator mode needs the exact lower-case "genera". With "GENERA" both input rows are read,
// where a generator would report 0, and the empty body passes them on.
TEST(ScriptNode, FlowModeIgnoresCaseOfGenera) {
  Ports p = ports(false);
  auto out = run_script_node(spec_node_context("sc-case", spec_of("[]", "GENERA")), input_of(rows_a(2)),
                             std::move(p.outputs));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->rows_in, 2u);
  EXPECT_EQ(drain(p.main).size(), 2u);
}

// Rows above 2 are rejected with a reason; one input row already has the reason field.
const char* kRouting = R"([{"kind":"If","cond":{"kind":"BinaryOp","op":"GT","left":{"kind":"DirectFieldRef","field":"a"},
  "right":{"kind":"Literal","value":2}},"then":[{"kind":"Reject","reason":{"kind":"BinaryOp","op":"CONCAT",
  "left":{"kind":"Literal","value":"big "},"right":{"kind":"DirectFieldRef","field":"a"}}}]}])";

// Four rows with a = 1 to 4, then one with a = 9 whose reason field is already set and stands
// before "a".
std::vector<Row> routing_rows() {
  std::vector<Row> rows = rows_a(4);
  Row with_reason = row_new();
  row_set(with_reason, "_reject_reason", Value(std::string("old")));
  row_set(with_reason, "a", Value(std::int64_t{9}));
  rows.push_back(std::move(with_reason));
  return rows;
}

TEST(ScriptNode, RoutesRejectedRowsToRejectPort) {
  auto cursor = bus_cursor();
  Ports p = ports(true, "kept");  // the main output need not be called "output"
  auto out = run_script_node(spec_node_context("sc-route", spec_of(kRouting)), input_of(routing_rows()),
                             std::move(p.outputs));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(render_rows(drain(p.main)), (std::vector<std::string>{"a=Int:1", "a=Int:2"}));
  // The last row shows that an existing reason is overwritten in place: "old" becomes "big 9" and
  // the field keeps its position before "a". In the other rows the reason is appended.
  EXPECT_EQ(render_rows(drain(*p.reject)),
            (std::vector<std::string>{"a=Int:3,_reject_reason=String:big 3", "a=Int:4,_reject_reason=String:big 4",
                                      "_reject_reason=String:big 9,a=Int:9"}));
  EXPECT_EQ(node_events_since(cursor, "sc-route"), (std::vector<std::string>{"completed|5|2|3"}));
}

// Without a reject flow a rejected row is dropped, and each says so with its reason; past 20 the
// rest are counted in one line.
TEST(ScriptNode, RejectWithoutPortDropsEachRowWithAMessage) {
  auto cursor = bus_cursor();
  Ports p = ports(false);
  auto out = run_script_node(spec_node_context("sc-noreject", spec_of(kRouting)), input_of(routing_rows()),
                             std::move(p.outputs));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(drain(p.main).size(), 2u);
  // Rows dropped for want of a reject port still count as rejected, so the totals match those of
  // the run with the port connected.
  EXPECT_EQ(out->rows_rejected, 3u);
  const std::string off = " (the reject flow is off or its exit is not connected)";
  EXPECT_EQ(node_events_since(cursor, "sc-noreject"),
            (std::vector<std::string>{"log|warn|3|panel|row dropped: big 3" + off, "log|warn|4|panel|row dropped: big 4" + off,
                                      "log|warn|5|panel|row dropped: big 9" + off, "completed|5|2|3"}));

  // A fresh cursor and fresh ports are needed for the second run, because the first run's ports
  // were moved into its node.
  cursor = bus_cursor();
  Ports many = ports(false);
  out = run_script_node(spec_node_context("sc-many", spec_of(kRouting)), input_of(rows_a(27)), std::move(many.outputs));
  ASSERT_TRUE(out) << out.error();
  const std::vector<std::string> events = node_events_since(cursor, "sc-many");
  // Of 27 rows the first two pass and 25 are rejected: 20 lines of their own, one summary line and
  // the completion make 22 events. The first rejected row is row 3, so the twentieth line, at
  // index 19, is about row 22.
  ASSERT_EQ(events.size(), 22u);
  EXPECT_EQ(events[19], "log|warn|22|panel|row dropped: big 22" + off);
  EXPECT_EQ(events[20], "log|warn|0|panel|25 rows dropped in all, 20 of them logged above: the reject flow is off or its "
                        "exit is not connected");
  EXPECT_EQ(events[21], "completed|27|2|25");
}

TEST(ScriptNode, RuleStatsThenCompleted) {
  const char* body = R"([
    {"kind":"Expect","cond":{"kind":"BinaryOp","op":"NE","left":{"kind":"DirectFieldRef","field":"a"},
      "right":{"kind":"Literal","value":3}},"action":"warn","label":"not three","message":null},
    {"kind":"Expect","cond":{"kind":"Literal","value":true},"action":"warn","label":"always"},
    {"kind":"Expect","cond":{"kind":"BinaryOp","op":"LT","left":{"kind":"DirectFieldRef","field":"a"},
      "right":{"kind":"Literal","value":5}},"action":"warn","label":"small","message":{"kind":"Literal","value":"too big"}}])";
  auto cursor = bus_cursor();
  Ports p = ports(false);
  std::vector<Row> rows = rows_a(5);
  // The rows now hold 1, 2, 3, 4, 3. Replacing the 5 also keeps the third rule, a < 5, true for
  // every row, so its count stays 0 and its message is not used.
  row_set(rows[4], "a", Value(std::int64_t{3}));  // rows 3 and 5 violate the first rule
  auto out = run_script_node(spec_node_context("sc-rules", spec_of(body)), input_of(std::move(rows)), std::move(p.outputs));
  ASSERT_TRUE(out) << out.error();
  // Only the first violation of a rule is logged, with row 3 here, while the statistics count
  // both. A null message gives the default text built from the label. Rows that break a "warn"
  // rule still pass, hence 5 out and 0 rejected.
  EXPECT_EQ(node_events_since(cursor, "sc-rules"),
            (std::vector<std::string>{
                "log|warn|3|panel|rule \"not three\" not met (first time at row 3): expectation not met: not three "
                "\xE2\x80\x94 every violation is counted in the run summary",
                "rules|not three:warn:2,always:warn:0,small:warn:0", "completed|5|5|0"}));
}

// An Error statement ends the run, but what happened before it stands: rows 1 to 3 are already
// delivered and logged. Row 4 has no log line because Error comes before Log in the body. The rule
// statistics are still published, without a completion event after them.
TEST(ScriptNode, ErrorOnFourthRowFailsAfterRuleStats) {
  const char* body = R"([
    {"kind":"Expect","cond":{"kind":"Literal","value":true},"action":"reject","label":"r"},
    {"kind":"If","cond":{"kind":"BinaryOp","op":"EQ","left":{"kind":"DirectFieldRef","field":"a"},
      "right":{"kind":"Literal","value":4}},"then":[{"kind":"Error","expr":{"kind":"Literal","value":"row four"}}]},
    {"kind":"Log","expr":{"kind":"DirectFieldRef","field":"a"},"level":"info"}])";
  auto cursor = bus_cursor();
  Ports p = ports(false);
  auto out = run_script_node(spec_node_context("sc-error", spec_of(body)), input_of(rows_a(6)), std::move(p.outputs));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "script sc-error: row four");
  EXPECT_EQ(drain(p.main).size(), 3u);
  EXPECT_EQ(node_events_since(cursor, "sc-error"),
            (std::vector<std::string>{"log|info|1|panel|1", "log|info|2|panel|2", "log|info|3|panel|3",
                                      "rules|r:reject:0"}));
}

TEST(ScriptNode, SetupFailuresReadNoRow) {
  struct Case {
    Json spec;
    std::string error;
  };
  // The key is set to null explicitly here, since spec_of(nullptr) alone leaves it out and would
  // be accepted.
  Json null_body = spec_of(nullptr);
  null_body["config"]["body"] = nullptr;
  // The cases fail at different steps. A null body and the lower-case "emit" fail while the body
  // is read, as their "invalid body" text shows. The unknown action "warning" gets past that and
  // is refused with an "expect" message, and the null spec fails with the missing-spec error.
  for (const Case& c :
       {Case{null_body, "script sc-bad: invalid body: invalid type: null, expected a sequence"},
        Case{spec_of(R"([{"kind":"emit"}])"),
             "script sc-bad: invalid body: unknown variant `emit`, expected one of `Let`, `Assign`, `SetVar`, `Do`, "
             "`If`, `Skip`, `Reject`, `Expect`, `Log`, `Error`, `Emit`, `Repeat`, `For`"},
        Case{spec_of(R"([{"kind":"Expect","cond":{"kind":"Literal","value":true},"action":"warning","label":"w"}])"),
             "script sc-bad: expect: unknown action \"warning\" (reject, warn or error)"},
        Case{Json(), fmt::format("script sc-bad: {}", kSpecMissingError)}}) {
    auto cursor = bus_cursor();
    Ports p = ports(false);
    // The test keeps the sender, because only from that side can it see afterwards whether the
    // node let go of the input.
    auto [tx, rx] = row_channel(10);
    tx.send(row_a(1));
    auto out = run_script_node(spec_node_context("sc-bad", c.spec), std::move(rx), std::move(p.outputs));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), c.error);
    // A setup failure is told by the returned error alone: neither a log line nor a completion is
    // published.
    EXPECT_TRUE(node_events_since(cursor, "sc-bad").empty());
    EXPECT_TRUE(tx.is_closed());  // the input was released unread
  }
}

TEST(ScriptNode, StopsWhenDownstreamIsGone) {
  auto cursor = bus_cursor();
  OutputPorts outputs;
  {
    auto [tx, rx] = row_channel(10);
    outputs.emplace("output", std::move(tx));
  }  // the receiver is gone before the first row
  auto out = run_script_node(spec_node_context("sc-gone", spec_of("[]")), input_of(rows_a(4)), std::move(outputs));
  ASSERT_TRUE(out) << out.error();
  // The first failed send ends the reading, so three of the four rows are not counted. A missing
  // receiver is no error: the node completes normally, with 1 in and 0 out.
  EXPECT_EQ(out->rows_in, 1u);
  EXPECT_EQ(out->rows_out, 0u);
  EXPECT_EQ(node_events_since(cursor, "sc-gone"), (std::vector<std::string>{"completed|1|0|0"}));
}

// SetVar stores the running total for the next row: 100+1 = 101, 101+2 = 103, 103+3 = 106.
TEST(ScriptNode, VariablesAreAPrivateCopyThatPersistsOverRows) {
  const char* body = R"([
    {"kind":"Assign","field":"total","expr":{"kind":"BinaryOp","op":"ADD",
      "left":{"kind":"FunctionCall","name":"var","args":[{"kind":"Literal","value":"total"}]},
      "right":{"kind":"DirectFieldRef","field":"a"}}},
    {"kind":"SetVar","name":"total","expr":{"kind":"DirectFieldRef","field":"total"}}])";
  // The context has a name here, unlike in most tests, so that its variables can be inspected
  // after the run.
  NodeContext ctx = spec_node_context("sc-vars", spec_of(body), Variables{{"total", Value(std::int64_t{100})}});
  Ports p = ports(false);
  auto out = run_script_node(ctx, input_of(rows_a(3)), std::move(p.outputs));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(render_rows(drain(p.main)),
            (std::vector<std::string>{"a=Int:1,total=Int:101", "a=Int:2,total=Int:103", "a=Int:3,total=Int:106"}));
  // The node's updates must not reach the caller's map, which still holds the starting value
  // although the script ended at 106.
  EXPECT_EQ(std::get<std::int64_t>(ctx.variables.at("total")), 100);
}

TEST(ScriptNode, ReportsUnusedSettingsAsScript) {
  Json spec = spec_of("[]", "flusso");
  // The props now hold sourceMode and extra, the "2 props received" in the expected line;
  // sourceMode is read, so only extra is reported.
  spec["props"]["extra"] = 1;
  Ports p = ports(false);
  ::testing::internal::CaptureStderr();
  auto out = run_script_node(spec_node_context("sc-props", spec), std::nullopt, std::move(p.outputs));
  // Fetching the text also ends the capture, so it has to come before the assertion, which would
  // leave the test early on failure and keep stderr captured.
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out) << out.error();
  EXPECT_NE(err.find("[spec][script] sc-props: 2 props received, unused: extra\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace kx
