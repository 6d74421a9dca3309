/*
 * Runs the transform node directly through run_transform, without a lane around it, and checks the
 * rows it writes, its counts, its log lines and its events. Most tests build a context from a
 * small JSON spec, hand over an input and an output channel, and compare rendered rows as text.
 * Where events matter, a bus cursor is taken before the run and read after it, so only that run's
 * events are seen. Tests with more rows than a channel holds, or with an input that stays open,
 * put the feeder or the node on its own thread. Several repeat the same work with a WorkerTuning,
 * because worker threads must not change the result.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <limits>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "nodes/transform/transform.hpp"
#include "engine/plan/node_spec.hpp"
#include "nodes/row_node_harness.hpp"

namespace kx {
namespace transform_node_test {

using test::bus_cursor;
using test::drain;
using test::input_of;
using test::spec_node_context;
using test::node_events_since;
using test::render_rows;

// a * 10 as "a", a + 1 as "next", and "copy" reading the computed "next" (a field no input
// row carries: it reads null, and the node warns once of it).
const char* kFields = R"([
  {"name":"a","expr":{"kind":"BinaryOp","op":"MUL","left":{"kind":"DirectFieldRef","field":"a"},"right":{"kind":"Literal","value":10}}},
  {"name":"next","expr":{"kind":"BinaryOp","op":"ADD","left":{"kind":"DirectFieldRef","field":"a"},"right":{"kind":"Literal","value":1}}},
  {"name":"copy","expr":{"kind":"DirectFieldRef","field":"next"}}])";

// The whole event line, with the number of rows the node had read. That number differs by test,
// and it is lower when the node stops early.
std::string unread_next(int rows) {
  return "log|warn|0|panel|field \"next\" is in none of the " + std::to_string(rows) +
         " input row(s): every row read it as null";
}

// A null argument leaves its key out of the config, which is how a test gets an absent mode or
// absent fields instead of a key holding null.
Json transform_spec(Json mode, Json fields) {
  Json config = Json::object();
  if (!mode.is_null()) config["mode"] = std::move(mode);
  if (!fields.is_null()) config["fields"] = std::move(fields);
  return Json{{"props", Json::object()}, {"config", std::move(config)}};
}

// Column order is part of the rendered text, so "a" is set before "b" here and computed columns
// are expected after them.
Row input_row(std::int64_t a) {
  Row r = row_new();
  row_set(r, "a", Value(a));
  row_set(r, "b", Value(std::string("x")));
  return r;
}

// The expected row is the one computed from the first input, where a is 1.
struct ModeCase {
  // Becomes the suffix of the test's name, where GoogleTest accepts only letters, digits and, at
  // some risk, underscores.
  const char* name;
  Json mode;
  std::string row;
};

class TransformModes : public ::testing::TestWithParam<ModeCase> {};

// Each expression reads the input row and not the row being built: in replace mode "a" becomes 10,
// yet "next" is 1 + 1 = 2 and not 11. For the same reason "copy" finds no "next" to read.
TEST_P(TransformModes, WritesComputedFields) {
  auto [tx, rx] = row_channel(100);
  auto out = run_transform(spec_node_context("tr-mode", transform_spec(GetParam().mode, Json::parse(kFields))),
                           "transform", input_of({input_row(1), input_row(2)}), std::move(tx));
  ASSERT_TRUE(out) << out.error();
  // The run has returned by now and its sender was moved into it, so the channel has ended and
  // drain stops after the two rows.
  std::vector<std::string> rows = render_rows(drain(rx));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], GetParam().row);
}

// A mode the node does not know, be it "Replace" with a capital or a number, acts as add and is
// not an error. Add keeps the input's own "a" of 1, replace overwrites it with 10 in place, and
// select writes the computed fields only.
INSTANTIATE_TEST_SUITE_P(
    Modes, TransformModes,
    ::testing::Values(ModeCase{"Add", "add", "a=Int:1,b=String:x,next=Int:2,copy=Null:"},
                      ModeCase{"Absent", nullptr, "a=Int:1,b=String:x,next=Int:2,copy=Null:"},
                      ModeCase{"CapitalisedIsAdd", "Replace", "a=Int:1,b=String:x,next=Int:2,copy=Null:"},
                      ModeCase{"NumberIsAdd", 2, "a=Int:1,b=String:x,next=Int:2,copy=Null:"},
                      ModeCase{"Replace", "replace", "a=Int:10,b=String:x,next=Int:2,copy=Null:"},
                      ModeCase{"Select", "select", "a=Int:10,next=Int:2,copy=Null:"}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// Fields given as text, an entry without an expression, an unknown expression kind and no fields
// at all each leave nothing to compute, and the run still succeeds.
TEST(TransformNode, UnreadableFieldsComputeNothingSilently) {
  struct Case {
    Json mode;
    Json fields;
    std::string row;
  };
  for (const Case& c : {Case{"add", "not a list", "a=Int:1,b=String:x"},
                        Case{"replace", Json::parse(R"([{"name":"n"}])"), "a=Int:1,b=String:x"},
                        Case{"select", Json::parse(R"([{"name":"n","expr":{"kind":"Bogus"}}])"), ""},
                        Case{"add", nullptr, "a=Int:1,b=String:x"}}) {
    auto cursor = bus_cursor();
    auto [tx, rx] = row_channel(100);
    auto out = run_transform(spec_node_context("tr-unreadable", transform_spec(c.mode, c.fields)), "transform",
                             input_of({input_row(1)}), std::move(tx));
    ASSERT_TRUE(out) << out.error();
    // Under select the row has no columns left and renders as empty text, but it is still sent and
    // counted as one row.
    EXPECT_EQ(render_rows(drain(rx)), (std::vector<std::string>{c.row}));
    // The complete event list: a warning about the fields would show up here as an extra entry.
    EXPECT_EQ(node_events_since(cursor, "tr-unreadable"), (std::vector<std::string>{"completed|1|1|0"}));
  }
}

// An Int times a Decimal stays a Decimal, 3 * 1.5 = 4.5, while dividing by the literal 0.5 gives a
// Float, 3 / 0.5 = 6. The rendered type names pin this down, as the numbers alone would not.
TEST(TransformNode, ReadsLaneVariablesAndKeepsValueTypes) {
  const char* fields = R"([
    {"name":"rate","expr":{"kind":"FunctionCall","name":"var","args":[{"kind":"Literal","value":"rate"}]}},
    {"name":"price","expr":{"kind":"BinaryOp","op":"MUL","left":{"kind":"DirectFieldRef","field":"a"},
      "right":{"kind":"FunctionCall","name":"var","args":[{"kind":"Literal","value":"rate"}]}}},
    {"name":"half","expr":{"kind":"BinaryOp","op":"DIV","left":{"kind":"DirectFieldRef","field":"a"},"right":{"kind":"Literal","value":0.5}}}])";
  auto [tx, rx] = row_channel(100);
  auto out = run_transform(
      spec_node_context("tr-vars", transform_spec("select", Json::parse(fields)), Variables{{"rate", Value(*decimal_parse("1.5"))}}),
      "transform_fields", input_of({input_row(3)}), std::move(tx));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(render_rows(drain(rx)), (std::vector<std::string>{"rate=Decimal:1.5,price=Decimal:4.5,half=Float:6"}));
}

// With no consumer wired, the rows still count as written. The 200 rows stay below the thousand at
// which progress is reported, so the list holds just the warning and the completion.
TEST(TransformNode, UnconnectedOutputCountsRowsAsSent) {
  auto cursor = bus_cursor();
  std::vector<Row> rows;
  for (int i = 0; i < 200; ++i) rows.push_back(input_row(i));
  auto out = run_transform(spec_node_context("tr-discard", transform_spec("add", Json::parse(kFields))), "transform",
                           input_of(std::move(rows)), discard_output());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->rows_in, 200u);
  EXPECT_EQ(out->rows_out, 200u);
  EXPECT_EQ(out->rows_rejected, 0u);
  EXPECT_EQ(node_events_since(cursor, "tr-discard"), (std::vector<std::string>{unread_next(200), "completed|200|200|0"}));
}

TEST(TransformNode, StopsReadingWhenDownstreamIsGone) {
  auto cursor = bus_cursor();
  // Declared outside the block below so that the sender outlives its receiver.
  RowSender output;
  {
    // rx dies at the end of this block, which leaves output without a receiver before the node
    // even starts.
    auto [tx, rx] = row_channel(10);
    output = std::move(tx);
  }
  std::vector<Row> rows;
  for (int i = 0; i < 2500; ++i) rows.push_back(input_row(i));
  // Every row is queued, so the first flush comes with a full batch of 1000 and finds no receiver.
  auto out = run_transform(spec_node_context("tr-gone", transform_spec("add", Json::parse(kFields))), "transform",
                           input_of(std::move(rows)), std::move(output));
  ASSERT_TRUE(out) << out.error();
  // The node ends after the first batch: 1000 of the 2500 rows were read and none was delivered. A
  // missing receiver is an early end and not a failure, so the run returns its counts.
  EXPECT_EQ(out->rows_in, 1000u);
  EXPECT_EQ(out->rows_out, 0u);
  EXPECT_EQ(node_events_since(cursor, "tr-gone"), (std::vector<std::string>{"progress|1000|0", unread_next(1000), "completed|1000|0|0"}));
}

TEST(TransformNode, SingleRowOnIdleInputIsSentAtOnce) {
  auto [in_tx, in_rx] = row_channel(10);
  auto [out_tx, out_rx] = row_channel(10);
  // The channel ends are moved into the closure and then on into the call, which is why the lambda
  // has to be mutable.
  std::jthread node([&, rx = std::move(in_rx), tx = std::move(out_tx)]() mutable {
    (void)run_transform(spec_node_context("tr-idle", transform_spec("add", Json::parse(kFields))), "transform",
                        std::move(rx), std::move(tx));
  });
  in_tx.send(input_row(7));
  // The input stays open: the row must arrive without more rows or the end of input.
  std::stop_source give_up;
  // Bounds the wait below at about 2000 * 10 ms = 20 seconds. If the node held the row back, recv
  // would give up and the test would fail instead of hanging.
  std::jthread watchdog([&](std::stop_token st) {
    for (int i = 0; i < 2000 && !st.stop_requested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    give_up.request_stop();
  });
  std::optional<Row> row = out_rx.recv(give_up.get_token());
  watchdog.request_stop();
  // This has to come before the first assertion, which may return. The node's jthread joins when
  // it is destroyed, and that happens before in_tx would go, so an input still open would block
  // the join forever.
  in_tx = RowSender();  // end of input lets the node finish
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(test::render_row(*row), "a=Int:7,b=String:x,next=Int:8,copy=Null:");
}

TEST(TransformNode, ProgressAtThousandRows) {
  auto cursor = bus_cursor();
  auto [in_tx, in_rx] = row_channel(100);
  // The feeder needs its own thread because 2500 rows do not fit into 100 places. Its sender goes
  // away with the closure when it ends, and that closes the input.
  std::jthread feeder([tx = std::move(in_tx)]() mutable {
    for (int i = 0; i < 2500; ++i) tx.send(input_row(i));
  });
  auto out = run_transform(spec_node_context("tr-progress", transform_spec("add", Json::parse(kFields))), "transform",
                           std::move(in_rx), discard_output());
  ASSERT_TRUE(out) << out.error();
  std::vector<std::string> events = node_events_since(cursor, "tr-progress");
  // The first attempt (row 1000) always passes the throttle; row 2000's may be dropped.
  ASSERT_GE(events.size(), 3u);
  // The first 14 characters are the event name and the rows read; the count of rows written after
  // them is left open.
  EXPECT_EQ(events.front().substr(0, 14), "progress|1000|");
  // The warning about the unread field comes after all progress events and just before the
  // completion.
  EXPECT_EQ(events[events.size() - 2], unread_next(2500));
  EXPECT_EQ(events.back(), "completed|2500|2500|0");
  // Looks at whatever lies between the first event and the last two. With exactly three events it
  // checks nothing; with a fourth, that one must be the progress at row 2000.
  for (std::size_t i = 1; i + 2 < events.size(); ++i) EXPECT_EQ(events[i].substr(0, 14), "progress|2000|");
}

// The rows the transform of `ctx` writes for `rows`, on workers as `tuning` says (when
// given), else as it chooses; the node's error when it fails.
std::expected<std::vector<std::string>, std::string> transformed(const NodeContext& ctx, std::vector<Row> rows,
                                                                 const std::optional<WorkerTuning>& tuning) {
  // The node runs on the calling thread and nobody reads until it returns, so the channel needs a
  // place for every row. This works because a transform writes one row for each row it reads.
  auto [tx, rx] = row_channel(rows.size());
  auto out = tuning ? run_transform(ctx, "transform", input_of(std::move(rows)), std::move(tx), *tuning)
                    : run_transform(ctx, "transform", input_of(std::move(rows)), std::move(tx));
  if (!out) return std::unexpected(out.error());
  return render_rows(drain(rx));
}

// The log lines node `id` sent since `cursor`.
std::vector<std::string> node_logs_since(const auto& cursor, const std::string& id) {
  std::vector<std::string> logs;
  // Progress and completion events are left out, so a test can compare log lines without depending
  // on the progress throttle.
  for (const std::string& e : node_events_since(cursor, id))
    if (e.starts_with("log|")) logs.push_back(e);
  return logs;
}

// Every 7th row holds the largest Int: both of its computed fields overflow, and the
// row counts once in the warning, whichever thread computed it.
TEST(TransformNode, IntOverflowIsNullAndCountedByRow) {
  const char* fields = R"([
    {"name":"sq","expr":{"kind":"BinaryOp","op":"MUL","left":{"kind":"DirectFieldRef","field":"a"},"right":{"kind":"DirectFieldRef","field":"a"}}},
    {"name":"inc","expr":{"kind":"BinaryOp","op":"ADD","left":{"kind":"DirectFieldRef","field":"a"},"right":{"kind":"Literal","value":1}}}])";
  constexpr int kRows = 3000;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  using namespace std::chrono_literals;
  // The node's own choice, three workers from the first row, and three workers only after 1000
  // rows, so that overflows found before and after the switch have to add up.
  const std::optional<WorkerTuning> tunings[] = {std::nullopt, WorkerTuning{3, 0, 0ns}, WorkerTuning{3, 1000, 0ns}};
  for (const auto& tuning : tunings) {
    SCOPED_TRACE(tuning ? fmt::format("{} workers after {} rows", tuning->workers, tuning->timed_rows) : "default");
    auto cursor = bus_cursor();
    std::vector<Row> rows;
    // Rows 0, 7, 14 and so on up to 2996 hold the largest Int, which makes 428 + 1 = 429 of the
    // 3000 rows.
    for (int i = 0; i < kRows; ++i) rows.push_back(input_row(i % 7 == 0 ? kMax : 3));
    const NodeContext ctx = spec_node_context("tr-overflow", transform_spec("select", Json::parse(fields)));
    const auto written = transformed(ctx, std::move(rows), tuning);
    ASSERT_TRUE(written) << written.error();
    ASSERT_EQ(written->size(), static_cast<std::size_t>(kRows));
    // Row 0 holds the largest Int, so both its square and its successor leave the range. Row 1
    // holds 3 and gives 9 and 4.
    EXPECT_EQ((*written)[0], "sq=Null:,inc=Null:");
    EXPECT_EQ((*written)[1], "sq=Int:9,inc=Int:4");
    // A single line with the total over all threads. It says 429 rows although 858 values
    // overflowed.
    EXPECT_EQ(node_logs_since(cursor, "tr-overflow"), (std::vector<std::string>{"log|warn|0|panel|arithmetic overflow in 429 row(s): a result beyond "
                                              "the range of its type (Int: 64 bits, Decimal: 96 bits) was set to null"}));
  }
}

// "add" drops a value named like a column the row has: it is not computed, so its
// overflow is not reported either, on one thread and on workers.
TEST(TransformNode, AddModeComputesNoValueItDrops) {
  // Squaring the largest Int would overflow, but the row already has an "a"; "dec" is a new column
  // and stays within range.
  const char* fields = R"([
    {"name":"a","expr":{"kind":"BinaryOp","op":"MUL","left":{"kind":"DirectFieldRef","field":"a"},"right":{"kind":"DirectFieldRef","field":"a"}}},
    {"name":"dec","expr":{"kind":"BinaryOp","op":"SUB","left":{"kind":"DirectFieldRef","field":"a"},"right":{"kind":"Literal","value":1}}}])";
  constexpr int kRows = 2000;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  using namespace std::chrono_literals;
  const std::optional<WorkerTuning> tunings[] = {std::nullopt, WorkerTuning{3, 0, 0ns}};
  for (const auto& tuning : tunings) {
    SCOPED_TRACE(tuning ? "workers" : "default");
    auto cursor = bus_cursor();
    std::vector<Row> rows;
    // Every row is the same and would overflow if "a" were computed, so a single needless
    // computation would already leave a log line.
    for (int i = 0; i < kRows; ++i) rows.push_back(input_row(kMax));
    const NodeContext ctx = spec_node_context("tr-add-drops", transform_spec("add", Json::parse(fields)));
    const auto written = transformed(ctx, std::move(rows), tuning);
    ASSERT_TRUE(written) << written.error();
    ASSERT_EQ(written->size(), static_cast<std::size_t>(kRows));
    EXPECT_EQ(written->front(), fmt::format("a=Int:{},b=String:x,dec=Int:{}", kMax, kMax - 1));
    // All inputs are equal, so the last row must look like the first; with workers on, the two may
    // come from different threads.
    EXPECT_EQ(written->back(), written->front());
    EXPECT_EQ(node_logs_since(cursor, "tr-add-drops"), std::vector<std::string>{});
  }
}

// Row-local fields (upper-cased text and a product) are computed on worker threads
// where that pays (here also from the start, and from a point mid-run); a counter call
// keeps the transform on its own thread. Either way rows leave in input order, every
// one computed from its own input.
TEST(TransformNode, RowsLeaveInInputOrderWithAndWithoutWorkers) {
  // The text in "b" ends in "straße", whose upper case "STRASSE" is one letter longer, so upper
  // cannot simply replace letter by letter.
  const char* row_local = R"([
    {"name":"up","expr":{"kind":"FunctionCall","name":"upper","args":[{"kind":"DirectFieldRef","field":"b"}]}},
    {"name":"a","expr":{"kind":"BinaryOp","op":"MUL","left":{"kind":"DirectFieldRef","field":"a"},"right":{"kind":"Literal","value":3}}}])";
  // The function next draws from a counter named "c", so its result depends on the order of the
  // calls and the rows cannot be shared out among threads.
  const char* counting = R"([
    {"name":"n","expr":{"kind":"FunctionCall","name":"next","args":[{"kind":"Literal","value":"c"}]}},
    {"name":"a","expr":{"kind":"BinaryOp","op":"MUL","left":{"kind":"DirectFieldRef","field":"a"},"right":{"kind":"Literal","value":3}}}])";
  constexpr int kRows = 6000;
  using namespace std::chrono_literals;
  struct Case {
    const char* fields;
    std::optional<WorkerTuning> tuning;
  };
  // The last case asks for workers together with the counter; the rows must come out just as they
  // do without them.
  const Case cases[] = {{row_local, std::nullopt},
                        {row_local, WorkerTuning{3, 0, 0ns}},
                        {row_local, WorkerTuning{3, 2000, 0ns}},
                        {counting, std::nullopt},
                        {counting, WorkerTuning{3, 0, 0ns}}};
  for (const auto& [fields, tuning] : cases) {
    SCOPED_TRACE(tuning ? fmt::format("{} workers after {} rows", tuning->workers, tuning->timed_rows) : "default");
    auto [in_tx, in_rx] = row_channel(100);
    auto [out_tx, out_rx] = row_channel(100);
    std::jthread feeder([tx = std::move(in_tx)]() mutable {
      // Lists of varying size, so batches differ in size and cost.
      for (int i = 0; i < kRows;) {
        std::vector<Row> rows;
        for (int k = 0; k < 1 + i % 97 && i < kRows; ++k, ++i) {
          Row r = input_row(i);
          // The row's number goes into the text as well, so a result built from another row's
          // columns would show.
          row_set(r, "b", Value(fmt::format("row {} straße", i)));
          rows.push_back(std::move(r));
        }
        ASSERT_EQ(send_rows(tx, std::move(rows)), SendStatus::Sent);
      }
    });
    // Written by the node's thread and read only after the join below.
    NodeOutcome out;
    std::jthread node([&, rx = std::move(in_rx), tx = std::move(out_tx)]() mutable {
      const NodeContext ctx = spec_node_context("tr-order", transform_spec("replace", Json::parse(fields)));
      out = tuning ? run_transform(ctx, "transform", std::move(rx), std::move(tx), *tuning)
                   : run_transform(ctx, "transform", std::move(rx), std::move(tx));
    });
    // Draining must come before the join: the output holds 100 rows of 6000, so a node nobody
    // reads from would block and never finish.
    std::vector<Row> rows = drain(out_rx);
    node.join();
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->rows_in, static_cast<std::uint64_t>(kRows));
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows));
    for (int i = 0; i < kRows; ++i) {
      const Row& r = rows[static_cast<std::size_t>(i)];
      // The position alone gives the expected value, so a lost, doubled or swapped row fails at
      // the first place it affects.
      ASSERT_EQ(std::get<std::int64_t>(*row_get(r, "a")), 3 * i) << i;
      // Only the row-local fields write "up"; the rows of the counter cases lack it and skip this
      // check.
      if (const Value* up = row_get(r, "up")) {
        ASSERT_EQ(std::get<std::string>(*up), fmt::format("ROW {} STRASSE", i));
      }
    }
  }
}

// A transform on worker threads given up at random moments ends promptly; what it
// sent before is an in-order prefix of its input, computed.
TEST(TransformNode, GivenUpAtRandomMomentsSendsAnInOrderPrefix) {
  const char* fields = R"([
    {"name":"a","expr":{"kind":"BinaryOp","op":"ADD","left":{"kind":"DirectFieldRef","field":"a"},"right":{"kind":"Literal","value":1}}}])";
  // A fixed seed gives the same row counts and pauses on each run; only the thread timing varies.
  std::mt19937 random(17);
  for (int round = 0; round < 25; ++round) {
    auto [in_tx, in_rx] = row_channel(50);
    auto [out_tx, out_rx] = row_channel(50);
    std::stop_source give_up;
    // Feeds without end until asked to stop, so the node can never reach a natural end of input.
    // The token also goes to send_rows, which lets a send waiting on a full channel give up.
    std::jthread feeder([tx = std::move(in_tx)](std::stop_token st) mutable {
      for (int i = 0; !st.stop_requested(); i += 10) {
        std::vector<Row> rows;
        for (int k = 0; k < 10; ++k) rows.push_back(input_row(i + k));
        if (send_rows(tx, std::move(rows), st) != SendStatus::Sent) return;
      }
    });
    NodeOutcome out;
    std::jthread node([&, rx = std::move(in_rx), tx = std::move(out_tx)]() mutable {
      NodeContext ctx = spec_node_context("tr-abort", transform_spec("replace", Json::parse(fields)));
      ctx.cancel = give_up.get_token();
      // Three workers from the first row, so that the stop meets batches already handed to other
      // threads.
      out = run_transform(ctx, "transform", std::move(rx), std::move(tx), WorkerTuning{3, 0, std::chrono::nanoseconds(0)});
    });
    std::vector<std::int64_t> got;
    // Between 0 and 599 rows are taken first, so the stop may come before any output or well into
    // the run.
    const int take = static_cast<int>(random() % 600);
    for (int i = 0; i < take; ++i) {
      auto row = out_rx.recv();
      ASSERT_TRUE(row.has_value());
      got.push_back(std::get<std::int64_t>(*row_get(*row, "a")));
    }
    // A pause of up to 499 microseconds moves the stop to different points of the node's work.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
    // The feeder is stopped only after the node has been joined. In the other order the input
    // would end, and the node might finish normally instead of being cancelled.
    give_up.request_stop();
    node.join();
    feeder.request_stop();
    // Being given up is reported as an error, even though rows were already delivered.
    EXPECT_FALSE(out.has_value());
    while (auto row = out_rx.try_recv()) got.push_back(std::get<std::int64_t>(*row_get(*row, "a")));
    // Input row i holds i and the field adds 1, so the values must be 1, 2, 3 and so on without a
    // gap. Nothing is said about how many arrive.
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<std::int64_t>(i) + 1) << round;
  }
}

// A context without a spec fails at once, even with no rows to process; a prop the node does not
// read is only reported on stderr and does not fail the run.
TEST(TransformNode, SetupFailureAndSettingsReport) {
  auto [tx, rx] = row_channel(10);
  auto out = run_transform(spec_node_context("tr-nospec", Json()), "transform", input_of({}), std::move(tx));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), fmt::format("transform tr-nospec: {}", kSpecMissingError));

  Json spec = transform_spec("add", Json::parse(kFields));
  spec["props"]["extra"] = true;
  ::testing::internal::CaptureStderr();
  auto ok = run_transform(spec_node_context("tr-props", spec), "transform_fields", input_of({}), discard_output());
  // The capture is ended before the assertion below, since a failed ASSERT returns and would leave
  // stderr redirected for later tests.
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok) << ok.error();
  // The text is searched for and not compared as a whole, as stderr may hold other lines. The
  // report says "transform" even though the node ran as "transform_fields".
  EXPECT_NE(err.find("[spec][transform] tr-props: 1 props received, unused: extra\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace kx
