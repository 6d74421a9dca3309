// The filter node: first-match routing into branch ports and "reject", counters,
// events and standard-error lines, setup failures, ports whose receiver is gone,
// and the ordered release of later branches.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/exec/completion_tracker.hpp"
#include "engine/exec/event_bus.hpp"
#include "nodes/transform/filter.hpp"
#include "engine/plan/node_spec.hpp"

namespace kx {
namespace filter_node_test {

// Events of earlier tests stay on the bus, which these tests read from its start, so each run
// needs an id of its own to find its events. The process id separates test processes, the counter
// the runs within one.
std::string unique_run_id() {
  static std::atomic<int> counter{0};
  return "filter-run-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Without an amount the column is left out, not set to null, so such rows also have a different
// layout from the others.
Row order_row(std::int64_t id, std::optional<std::int64_t> amount, const char* country) {
  Row row = row_new();
  row_set(row, "id", Value(id));
  if (amount) row_set(row, "amount", Value(*amount));
  row_set(row, "country", Value(std::string(country)));
  return row;
}

// Expects a row with an integer "id": the lookup is dereferenced unchecked, and std::get throws on
// another type.
std::int64_t id_of(const Row& row) { return std::get<std::int64_t>(*row_get(row, "id")); }

// Builds the least a filter needs to run. Tests for ordered mode, cancelling or rows kept back add
// their parts to the result.
NodeContext context_for(const Json& config, const std::string& run_id) {
  NodeContext ctx;
  ctx.node.run_id = run_id;
  ctx.node.lane_id = "lane";
  ctx.node.node_id = "flt";
  ctx.node.label = "Filter";
  ctx.config = config;
  // The config is stored in the spec as well as in ctx.config. The filter's errors follow the copy
  // in the spec, as the setup test shows by replacing only that one. The empty props give the line
  // in kSpecLine.
  ctx.spec = Json{{"props", Json::object()}, {"config", config}};
  return ctx;
}

// Sends the whole batch before anyone reads, so it is meant for small inputs; tests with many rows
// size the channel themselves or feed it from a thread. The sender is destroyed on return, which
// is what lets the filter see the end of its input.
RowReceiver input_of(std::vector<Row> rows) {
  auto [tx, rx] = row_channel();
  EXPECT_EQ(send_rows(tx, std::move(rows)), SendStatus::Sent);
  // The move has to be written out, because a name from a structured binding is not moved
  // implicitly on return.
  return std::move(rx);
}

// Takes what is queued now and doesn't wait, so the result is complete only after the node has
// returned.
std::vector<std::int64_t> drain_ids(RowReceiver& rx) {
  std::vector<std::int64_t> ids;
  while (auto row = rx.try_recv()) ids.push_back(id_of(*row));
  return ids;
}

template <class Event>
std::vector<Event> events_of(const std::string& run_id) {
  // Reads the bus from its start and keeps the events of the wanted type and run. get_if gives
  // null for another type, so run_id is read only from a match.
  std::vector<Event> out;
  for (const BusRecord& record : event_bus_read(0).events) {
    if (const auto* e = std::get_if<Event>(&record.event); e && e->run_id == run_id) out.push_back(*e);
  }
  return out;
}

// What the filter writes first: it reads no props.
const std::string kSpecLine = "[spec][filter] flt: 0 props received, all used\n";

// The order of the two conditions matters: a row from IT with amount 150 satisfies both and
// belongs to "big". The ids name the output ports and the keys of the statistics, the labels
// appear in messages.
const char* kTwoBranches = R"({
  "conditions": [
    {"id": "big", "label": "Big", "mode": "visual",
     "clauses": [{"field": "amount", "operator": ">", "value": "100"}]},
    {"id": "italy", "label": "Italy", "mode": "visual",
     "clauses": [{"field": "country", "operator": "==", "value": "IT"}]}
  ]})";

// Holds both ends of the output channels. A test moves the outputs into the filter and keeps the
// receivers to look at what arrived.
struct Ports {
  OutputPorts outputs;
  std::map<std::string, RowReceiver> receivers;
  void add(const std::string& name) {
    auto [tx, rx] = row_channel();
    // The local tx goes away when add returns, leaving the sender in outputs as the last one. A
    // port therefore ends as soon as the filter lets go of its outputs.
    outputs.emplace(name, tx);
    receivers.emplace(name, std::move(rx));
  }
};

TEST(FilterNode, RoutesEachRowToItsFirstMatchingBranchOrReject) {
  std::string run = unique_run_id();
  Ports ports;
  // "audit" is a connected port that no condition names.
  for (const char* name : {"big", "italy", "reject", "audit"}) ports.add(name);
  std::vector<Row> rows;
  rows.push_back(order_row(1, 150, "IT"));           // both conditions: the first one only
  rows.push_back(order_row(2, 50, "IT"));            // second
  rows.push_back(order_row(3, 10, "FR"));            // none
  rows.push_back(order_row(4, std::nullopt, "IT"));  // missing amount is excluded, second holds
  rows.push_back(order_row(5, 200, "FR"));

  NodeContext ctx = context_for(Json::parse(kTwoBranches), run);
  // An extra prop that the filter doesn't read has to be reported as unused in its first line on
  // standard error.
  ctx.spec["props"] = Json{{"legacy", true}};
  testing::internal::CaptureStderr();
  // The filter runs to its end on this thread while nobody reads the ports. That works because the
  // few rows fit into the channels.
  NodeOutcome out = run_filter(ctx, input_of(std::move(rows)), std::move(ports.outputs));
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out) << out.error();

  EXPECT_EQ(drain_ids(ports.receivers["big"]), (std::vector<std::int64_t>{1, 5}));
  EXPECT_EQ(drain_ids(ports.receivers["italy"]), (std::vector<std::int64_t>{2, 4}));
  EXPECT_EQ(drain_ids(ports.receivers["reject"]), (std::vector<std::int64_t>{3}));
  // Ports that are no branch stay untouched and are released when the node ends.
  EXPECT_TRUE(ports.receivers["audit"].at_end());
  EXPECT_TRUE(ports.receivers["big"].at_end());

  EXPECT_EQ(out->rows_in, 5u);
  // rows_out adds up the branches, 2 + 2, without the rejected row, so in = out + rejected holds
  // here: 5 = 4 + 1. With a port left unconnected this sum no longer works out.
  EXPECT_EQ(out->rows_out, 4u);
  EXPECT_EQ(out->rows_rejected, 1u);
  EXPECT_FALSE(out->error);
  EXPECT_EQ(err, "[spec][filter] flt: 1 props received, unused: legacy\n[filter flt] Big:2 Italy:2 | reject:1\n");

  auto stats = events_of<NodeOutputStats>(run);
  ASSERT_EQ(stats.size(), 1u);
  // The statistics use ids as keys, the line on standard error uses labels.
  EXPECT_EQ(stats[0].counts, (std::map<std::string, std::uint64_t>{{"big", 2}, {"italy", 2}, {"reject", 1}}));
  auto completed = events_of<NodeCompleted>(run);
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].stats, *out);
  EXPECT_EQ(completed[0].node_id, "flt");
}

// The expected branch of order_row(i, amount_of(i), country_of(i)) under kTwoBranches.
std::optional<std::int64_t> amount_of(std::int64_t i) {
  // Every seventh row has no amount, which makes the condition of "big" false and mixes two row
  // layouts.
  if (i % 7 == 0) return std::nullopt;
  return i % 300;
}
const char* country_of(std::int64_t i) { return i % 3 == 0 ? "IT" : "FR"; }
// States the expected routing independently of the filter. Row 150 has amount 150 and goes to
// "big" although its country is IT. Row 147 has no amount and goes to "italy". Row 100 has exactly
// 100, which is not above the limit, and comes from FR, so it is rejected.
std::string branch_of(std::int64_t i) {
  if (amount_of(i) && *amount_of(i) > 100) return "big";
  return i % 3 == 0 ? "italy" : "reject";
}

// Many rows in uneven chunks, judged on the node's thread, on workers from the start,
// on workers from a point mid-run, and as the machine decides: every port gets its
// rows in input order, and the counts are exact.
// A condition whose arithmetic overflows is null, so false: the row goes on to
// the next condition, and the node warns once with the rows that met an overflow.
TEST(FilterNode, AnOverflowingConditionIsFalseAndCounted) {
  const std::string run = unique_run_id();
  Ports ports;
  for (const char* name : {"doubled", "reject"}) ports.add(name);
  // The expression is amount * 2 > 0. It would hold for each of the amounts used here if the
  // product had no limit, so a rejected row can only come from the overflow.
  const char* config = R"({"conditions": [{"id": "doubled", "label": "Doubled", "mode": "code",
    "expr": {"kind": "BinaryOp", "op": "GT",
             "left": {"kind": "BinaryOp", "op": "MUL", "left": {"kind": "DirectFieldRef", "field": "amount"},
                      "right": {"kind": "Literal", "value": 2}},
             "right": {"kind": "Literal", "value": 0}}}]})";
  std::vector<Row> rows;
  // Rows 3 and 6 carry the largest 64-bit integer, and doubling it overflows. The others give 2,
  // 4, 8 and 10 and pass.
  for (std::int64_t i = 1; i <= 6; ++i) rows.push_back(order_row(i, i % 3 == 0 ? INT64_MAX : i, "IT"));
  testing::internal::CaptureStderr();
  NodeOutcome out = run_filter(context_for(Json::parse(config), run), input_of(std::move(rows)), std::move(ports.outputs));
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(drain_ids(ports.receivers["doubled"]), (std::vector<std::int64_t>{1, 2, 4, 5}));
  EXPECT_EQ(drain_ids(ports.receivers["reject"]), (std::vector<std::int64_t>{3, 6}));
  std::vector<std::string> warnings;
  for (const NodeLog& log : events_of<NodeLog>(run))
    if (log.level == "warn") warnings.push_back(log.message);
  // One warning covers both rows; it is not repeated per row.
  EXPECT_EQ(warnings, (std::vector<std::string>{"arithmetic overflow in 2 row(s): a result beyond the range of its "
                                                "type (Int: 64 bits, Decimal: 96 bits) was set to null"}));
}

TEST(FilterNode, ManyRowsKeepTheirOrderOnEveryPort) {
  constexpr std::int64_t kRows = 20000;
  using namespace std::chrono_literals;
  // The first value is the number of workers, the second the rows handled before they take over.
  // The empty entry calls run_filter without a tuning.
  const std::optional<WorkerTuning> tunings[] = {std::nullopt, WorkerTuning{0}, WorkerTuning{2, 0, 0ns},
                                                 WorkerTuning{2, 3000, 0ns}};
  for (const std::optional<WorkerTuning>& tuning : tunings) {
    SCOPED_TRACE(tuning ? fmt::format("{} workers after {} rows", tuning->workers, tuning->timed_rows) : "default");
    std::string run = unique_run_id();
    Ports ports;
    for (const char* name : {"big", "italy", "reject"}) ports.add(name);
    // The channel is far smaller than the input, so feeding, filtering and draining have to run at
    // the same time.
    auto [tx, rx] = row_channel(300);
    std::jthread feeder([tx = std::move(tx)]() mutable {
      // The inner loop moves i on, so this loop has no step of its own. The check against kRows
      // inside keeps the last batch from running past the end.
      for (std::int64_t i = 0; i < kRows;) {
        std::vector<Row> rows;
        for (std::int64_t k = 0; k < 1 + i % 89 && i < kRows; ++k, ++i) {
          rows.push_back(order_row(i, amount_of(i), country_of(i)));
        }
        ASSERT_EQ(send_rows(tx, std::move(rows)), SendStatus::Sent);
      }
    });
    std::map<std::string, std::vector<std::int64_t>> got;
    std::vector<std::jthread> drains;
    for (auto& [name, receiver] : ports.receivers) {
      // got[name] creates the entry on this thread before the drain starts. References into a
      // std::map stay valid when more entries are added, so each drain writes to its own vector
      // without a lock.
      drains.emplace_back([&ids = got[name], &receiver] {
        while (auto row = receiver.recv()) ids.push_back(id_of(*row));
      });
    }
    testing::internal::CaptureStderr();
    NodeContext ctx = context_for(Json::parse(kTwoBranches), run);
    NodeOutcome out = tuning ? run_filter(ctx, std::move(rx), std::move(ports.outputs), *tuning)
                             : run_filter(ctx, std::move(rx), std::move(ports.outputs));
    std::string err = testing::internal::GetCapturedStderr();
    // Destroying the jthreads joins them, and they end once the filter has released its ports.
    // Reading got before this point would race with them.
    drains.clear();
    ASSERT_TRUE(out) << out.error();
    std::map<std::string, std::vector<std::int64_t>> expected;
    // Walking the input in order gives each port its expected rows in that order, so the
    // comparison below checks order, loss and duplicates at once.
    for (std::int64_t i = 0; i < kRows; ++i) expected[branch_of(i)].push_back(i);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(out->rows_in, static_cast<std::uint64_t>(kRows));
    EXPECT_EQ(out->rows_out, expected["big"].size() + expected["italy"].size());
    EXPECT_EQ(out->rows_rejected, expected["reject"].size());
    EXPECT_EQ(err, kSpecLine + "[filter flt] Big:" + std::to_string(expected["big"].size()) +
                       " Italy:" + std::to_string(expected["italy"].size()) +
                       " | reject:" + std::to_string(expected["reject"].size()) + "\n");
    auto progress = events_of<NodeProgress>(run);
    ASSERT_FALSE(progress.empty());
    for (std::size_t k = 0; k < progress.size(); ++k) {
      // Reports come at multiples of 500 rows and have to rise strictly, also when workers judge
      // the rows.
      EXPECT_EQ(progress[k].rows_in % 500, 0u);
      if (k > 0) {
        EXPECT_GT(progress[k].rows_in, progress[k - 1].rows_in);
      }
    }
  }
}

// A filter given up at random moments ends promptly; what it sent before is an
// in-order prefix of each branch.
TEST(FilterNode, GivenUpAtRandomMomentsSendsInOrderPrefixes) {
  // The fixed seed repeats the same row counts and pauses in each test run; how the threads
  // interleave still varies.
  std::mt19937 random(17);
  for (int round = 0; round < 25; ++round) {
    auto [in_tx, in_rx] = row_channel(50);
    // "italy" has no port here, so its rows are dropped and can't hold the filter up.
    Ports ports;
    for (const char* name : {"big", "reject"}) ports.add(name);
    std::stop_source give_up;
    std::jthread feeder([tx = std::move(in_tx)](std::stop_token st) mutable {
      // The feed has no end of its own, so the filter can stop only because it was given up. The
      // token is passed to send_rows too, so a send that waits on a full channel also ends.
      for (std::int64_t i = 0; !st.stop_requested(); i += 10) {
        std::vector<Row> rows;
        for (std::int64_t k = i; k < i + 10; ++k) rows.push_back(order_row(k, amount_of(k), country_of(k)));
        if (send_rows(tx, std::move(rows), st) != SendStatus::Sent) return;
      }
    });
    RowReceiver& big = ports.receivers["big"];
    RowReceiver& rejected = ports.receivers["reject"];
    NodeOutcome out;
    std::jthread node([&, rx = std::move(in_rx), outputs = std::move(ports.outputs)]() mutable {
      NodeContext ctx = context_for(Json::parse(kTwoBranches), unique_run_id());
      // This token belongs to give_up, not to the jthread, so the test chooses the moment itself.
      ctx.cancel = give_up.get_token();
      testing::internal::CaptureStderr();
      out = run_filter(ctx, std::move(rx), std::move(outputs));
      testing::internal::GetCapturedStderr();
    });
    std::vector<std::int64_t> got_big;
    const int take = static_cast<int>(random() % 400);
    for (int i = 0; i < take; ++i) {
      auto row = big.recv();
      ASSERT_TRUE(row.has_value());
      got_big.push_back(id_of(*row));
      // "reject" is emptied along the way. If it filled up, the filter could block on it and recv
      // above would wait for a row of "big" that can't come.
      while (rejected.try_recv()) {}
    }
    // Nobody reads "big" during this pause, so the stop can also arrive while the filter waits on
    // a full port.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
    give_up.request_stop();
    while (rejected.try_recv()) {}
    // The node thread writes out, so it must have ended before out is read.
    node.join();
    feeder.request_stop();
    EXPECT_FALSE(out.has_value());
    while (auto row = big.try_recv()) got_big.push_back(id_of(*row));
    // next walks through the input and skips rows of other branches, and each received id must be
    // the next one of "big". The sequence starts 101, 102, 103, 104, 106, as row 105 has no
    // amount. A gap, a repeat or a swap fails, while stopping early is allowed.
    std::int64_t next = 0;
    for (std::int64_t id : got_big) {
      while (branch_of(next) != "big") ++next;
      ASSERT_EQ(id, next++) << round;
    }
  }
}

TEST(FilterNode, RowsWithoutAPortAreCountedButNotSent) {
  std::string run = unique_run_id();
  Ports ports;
  // Row 1 matches "big" and is counted in its label, but it is not part of rows_out because
  // nothing was sent. Row 2 still counts as rejected. So 3 rows in give 1 out and 1 rejected.
  ports.add("italy");  // no "big" and no "reject" edge
  std::vector<Row> rows;
  rows.push_back(order_row(1, 150, "IT"));
  rows.push_back(order_row(2, 5, "FR"));
  rows.push_back(order_row(3, 5, "IT"));

  testing::internal::CaptureStderr();
  NodeOutcome out = run_filter(context_for(Json::parse(kTwoBranches), run), input_of(std::move(rows)),
                               std::move(ports.outputs));
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(drain_ids(ports.receivers["italy"]), (std::vector<std::int64_t>{3}));
  EXPECT_EQ(out->rows_in, 3u);
  EXPECT_EQ(out->rows_out, 1u);
  EXPECT_EQ(out->rows_rejected, 1u);
  EXPECT_EQ(err, kSpecLine + "[filter flt] Big:1 Italy:1 | reject:1\n");
}

// Rows bound for no port are given back on the workers; the fields the conditions
// read still count the rows and layouts they came in: a field no row carries is
// named with every row, and one only those rows carry is not.
TEST(FilterNode, RowsGivenBackOnWorkersStillCountForFieldWarnings) {
  using namespace std::chrono_literals;
  // The amount is 5 or absent, so "big" holds for no row. The second condition also reads a field
  // that none of the rows carries, which is the one the warning has to name.
  const char* conditions = R"({
    "conditions": [
      {"id": "big", "label": "Big", "mode": "visual",
       "clauses": [{"field": "amount", "operator": ">", "value": "100"}]},
      {"id": "italy", "label": "Italy", "mode": "visual",
       "clauses": [{"field": "country", "operator": "==", "value": "IT"}, {"field": "nope", "operator": "==", "value": "x"}]}
    ]})";
  constexpr std::int64_t kRows = 6000;
  std::vector<Row> rows;
  // Runs of two layouts: rows with an amount go nowhere, rows without one to "italy".
  for (std::int64_t i = 0; i < kRows; ++i)
    rows.push_back(i % 700 < 350 ? order_row(i, 5, "FR") : order_row(i, std::nullopt, "IT"));
  std::string run = unique_run_id();
  Ports ports;
  ports.add("italy");
  auto [tx, rx] = row_channel(300);
  std::jthread feeder([tx = std::move(tx), rows = std::move(rows)]() mutable {
    EXPECT_EQ(send_rows(tx, std::move(rows)), SendStatus::Sent);
  });
  // Keeps the port empty, so that the filter can't be held up by a full channel.
  std::jthread drain([&receiver = ports.receivers.at("italy")] {
    while (receiver.recv()) {
    }
  });
  testing::internal::CaptureStderr();
  // Two workers from the first row on.
  NodeOutcome out =
      run_filter(context_for(Json::parse(conditions), run), std::move(rx), std::move(ports.outputs), WorkerTuning{2, 0, 0ns});
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->rows_in, static_cast<std::uint64_t>(kRows));
  std::vector<std::string> warnings;
  for (const NodeLog& log : events_of<NodeLog>(run))
    if (log.level == "warn") warnings.push_back(log.message);
  // "amount" is absent from half of the rows but present in the others, so it must not be named.
  // The 6000 shows that rows without a port were still included in the count.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "field \"nope\" is in none of the 6000 input row(s): every row read it as null"}));
}

// Rows its source kept back count as input and as rejected, those kept back before
// the filter started too.
TEST(FilterNode, RowsKeptBackByTheSourceCountAsRejected) {
  std::string run = unique_run_id();
  Ports ports;
  ports.add("italy");
  std::vector<Row> rows;
  rows.push_back(order_row(1, 150, "IT"));
  rows.push_back(order_row(2, 5, "IT"));
  NodeContext ctx = context_for(Json::parse(kTwoBranches), run);
  // The counter is shared between the source and the filter. It is set to 40 before the start,
  // standing for rows that never enter the channel.
  ctx.kept_back_by_input = std::make_shared<RowsKeptBack>();
  ctx.kept_back_by_input->rows = 40;
  testing::internal::CaptureStderr();
  NodeOutcome out = run_filter(ctx, input_of(std::move(rows)), std::move(ports.outputs));
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(drain_ids(ports.receivers["italy"]), (std::vector<std::int64_t>{2}));
  // 2 rows received plus 40 kept back. Row 1 matches "big", which has no port, so rows_out is 1,
  // and the 40 are the only rejected ones.
  EXPECT_EQ(out->rows_in, 42u);
  EXPECT_EQ(out->rows_out, 1u);
  EXPECT_EQ(out->rows_rejected, 40u);
  EXPECT_EQ(err, kSpecLine + "[filter flt] Big:1 Italy:1 | reject:40\n");
}

TEST(FilterNode, WithoutConditionsEveryRowIsRejected) {
  std::string run = unique_run_id();
  Ports ports;
  ports.add("reject");
  testing::internal::CaptureStderr();
  // With no branches there is nothing to hold back, so ordered mode behaves like the normal one
  // and prints no ordering lines.
  NodeOutcome out = run_filter(context_for(Json::parse(R"({"exec_mode":"ordered_wait"})"), run),
                               input_of({order_row(1, 1, "IT"), order_row(2, 2, "IT")}), std::move(ports.outputs));
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(drain_ids(ports.receivers["reject"]), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(out->rows_rejected, 2u);
  EXPECT_EQ(out->rows_out, 0u);
  // The two blanks are intended: the list of branches between them is empty.
  EXPECT_EQ(err, kSpecLine + "[filter flt]  | reject:2\n");
  auto stats = events_of<NodeOutputStats>(run);
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].counts, (std::map<std::string, std::uint64_t>{{"reject", 2}}));
}

TEST(FilterNode, SetupFailuresStopTheNodeBeforeAnyRow) {
  // The cases cover a spec without a config, an unknown operator, an unknown template and
  // conditions given as an object and not as an array. An expected text ending in ": " stands for
  // a beginning, because the reader's own message follows it; the others have to match in full.
  const std::pair<Json, std::string> cases[] = {
      {Json{{"props", Json::object()}}, "filter flt: invalid config: "},
      {Json{{"config", Json::parse(R"({"conditions":[{"id":"a","label":"Amount","mode":"visual",
          "clauses":[{"field":"amount","operator":"=>","value":"1"}]}]})")}},
       "filter flt: condition 'Amount': unknown operator '=>'"},
      {Json{{"config", Json::parse(R"({"conditions":[{"id":"a","label":"T","mode":"template","templateId":"x"}]})")}},
       "filter flt: condition 'T': unknown template 'x'"},
      {Json{{"config", Json::parse(R"({"conditions":{"id":"a"}})")}}, "filter flt: invalid config: "},
  };
  for (const auto& [spec, expected] : cases) {
    std::string run = unique_run_id();
    NodeContext ctx = context_for(Json::object(), run);
    // Only the spec is replaced, while ctx.config stays an empty object, so the errors show that
    // the filter takes its config from the spec.
    ctx.spec = spec;
    Ports ports;
    ports.add("reject");
    testing::internal::CaptureStderr();
    NodeOutcome out = run_filter(ctx, input_of({order_row(1, 1, "IT")}), std::move(ports.outputs));
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(out) << spec.dump();
    if (expected.ends_with(": ")) {
      EXPECT_TRUE(out.error().starts_with(expected)) << out.error();
      EXPECT_GT(out.error().size(), expected.size());
    } else {
      EXPECT_EQ(out.error(), expected);
    }
    // A node that fails during setup sends nothing and publishes no completion, although a row was
    // waiting.
    EXPECT_TRUE(drain_ids(ports.receivers["reject"]).empty());
    EXPECT_TRUE(events_of<NodeCompleted>(run).empty());
  }

  NodeContext no_spec = context_for(Json::object(), unique_run_id());
  // A null spec is a case of its own with a fixed message, separate from a spec that lacks its
  // config.
  no_spec.spec = Json();
  NodeOutcome out = run_filter(no_spec, input_of({}), {});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "filter flt: " + std::string(kSpecMissingError));
}

TEST(FilterNode, NullErrorsStopTheNodeOnlyWhenAsked) {
  std::string run = unique_run_id();
  Json config = Json::parse(kTwoBranches);
  config["null_behavior"] = "error";
  // The first row has an amount and passes, the second stops the node. No ports are connected, and
  // the condition is evaluated all the same.
  NodeOutcome out = run_filter(context_for(config, run),
                               input_of({order_row(1, 150, "IT"), order_row(2, std::nullopt, "IT")}), {});
  ASSERT_FALSE(out);
  // The message names the condition but lacks the "filter flt: " that setup errors carry.
  EXPECT_EQ(out.error(), "condition 'Big': Field 'amount' is null");
  EXPECT_TRUE(events_of<NodeCompleted>(run).empty());
}

TEST(FilterNode, ExecModeLines) {
  // "sequential" is accepted and announced as the parallel mode. "ordered_wait" with a single
  // branch prints nothing extra, as no later branch has to wait.
  for (const auto& [mode, line] : {std::pair{"sequential", "[filter flt] exec mode 'sequential' = parallel (streaming)\n"},
                                   std::pair{"ordered_wait", ""}}) {
    Json config = Json::parse(R"({"conditions":[{"id":"a","label":"A","mode":"visual"}]})");
    config["exec_mode"] = mode;
    Ports ports;
    ports.add("a");
    testing::internal::CaptureStderr();
    NodeOutcome out = run_filter(context_for(config, unique_run_id()),
                                 input_of({order_row(1, 1, "IT"), order_row(2, 1, "IT")}), std::move(ports.outputs));
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(err, kSpecLine + line + "[filter flt] A:2 | reject:0\n") << mode;
    EXPECT_EQ(drain_ids(ports.receivers["a"]).size(), 2u);
  }
}

TEST(FilterNode, ProgressOnlyAtMultiplesOfFiveHundredRows) {
  std::string run = unique_run_id();
  std::vector<Row> rows;
  for (std::int64_t i = 0; i < 1200; ++i) rows.push_back(order_row(i, i, "IT"));
  // Room for all 1200 rows, so the send below finishes before the filter starts on this same
  // thread.
  auto [tx, rx] = row_channel(2000);
  ASSERT_EQ(send_rows(tx, std::move(rows)), SendStatus::Sent);
  // Drops the only sender. Otherwise the filter, running on this thread, would wait for more input
  // without end.
  tx = RowSender();
  testing::internal::CaptureStderr();
  NodeOutcome out = run_filter(context_for(Json::parse(kTwoBranches), run), std::move(rx), {});
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out) << out.error();
  auto progress = events_of<NodeProgress>(run);
  ASSERT_FALSE(progress.empty());
  // 1200 is no multiple of 500, so the final count is not reported as progress. Only the first
  // report is fixed; later ones just have to be multiples.
  EXPECT_EQ(progress[0].rows_in, 500u);
  for (const NodeProgress& p : progress) EXPECT_EQ(p.rows_in % 500, 0u) << p.rows_in;
}

TEST(FilterNode, PendingRowsLeaveWhileTheInputIsIdle) {
  auto [tx, rx] = row_channel();
  Ports ports;
  ports.add("big");
  RowReceiver& big = ports.receivers["big"];
  std::string run = unique_run_id();
  testing::internal::CaptureStderr();
  std::thread node([&, rx = std::move(rx), outputs = std::move(ports.outputs)]() mutable {
    (void)run_filter(context_for(Json::parse(kTwoBranches), run), std::move(rx), std::move(outputs));
  });
  ASSERT_EQ(tx.send(order_row(1, 500, "FR")), SendStatus::Sent);
  // The input stays open: the row must not wait for more input or its end.
  std::optional<Row> first;
  // The deadline turns a row that is held back into a failed check and not a hanging test.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(first = big.try_recv()) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // EXPECT and not ASSERT: returning here would destroy a std::thread that is still joinable,
  // which ends the whole process.
  EXPECT_TRUE(first);
  if (first) {
    EXPECT_EQ(id_of(*first), 1);
  }
  // Ends the input, without which the join below would not return.
  tx = RowSender();
  node.join();
  testing::internal::GetCapturedStderr();
}

TEST(FilterNode, ABranchWhoseReceiverIsGoneLosesItsRowsAndTheNodeGoesOn) {
  std::string run = unique_run_id();
  Ports ports;
  ports.add("big");
  ports.add("italy");
  // The receiver goes away before the filter starts, so its sends to "big" find nobody there.
  ports.receivers.erase("big");
  std::vector<Row> rows;
  // Even ids get 500 and belong to "big", odd ones get 1 and belong to "italy", 50 each.
  for (std::int64_t i = 0; i < 100; ++i) rows.push_back(order_row(i, i % 2 == 0 ? 500 : 1, "IT"));
  testing::internal::CaptureStderr();
  NodeOutcome out = run_filter(context_for(Json::parse(kTwoBranches), run), input_of(std::move(rows)),
                               std::move(ports.outputs));
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(drain_ids(ports.receivers["italy"]).size(), 50u);
  EXPECT_EQ(out->rows_in, 100u);
  // rows_out counts the delivered rows only, while the line on standard error shows what matched,
  // 50 on both branches.
  EXPECT_EQ(out->rows_out, 50u);
  EXPECT_EQ(err, kSpecLine + "[filter flt] Big:50 Italy:50 | reject:0\n");
}

// Ordered mode: branch "big" feeds node s1, branch "italy" feeds node s2.
struct OrderedLane {
  std::string run = unique_run_id();
  // Shared with the filter, so a test can play the downstream nodes by reporting their completion
  // itself.
  std::shared_ptr<CompletionRegistry> registry;
  // The context gets a copy, and abandoning the run through this member has to reach the filter,
  // so copies share one state.
  StopSignal stop;
  Ports ports;
  // Declared last and so destroyed first: a future from std::async waits for its task when
  // destroyed, and the other members still exist at that time.
  std::future<NodeOutcome> result;

  explicit OrderedLane(std::vector<EdgeLink> links) {
    // The list names every node the ordered tests use, including those that a given set of links
    // leaves out.
    registry = completion_registry_new(std::move(links), {"src", "flt", "s1", "s2", "s3", "r"});
    for (const char* name : {"big", "italy", "reject"}) ports.add(name);
  }

  // Can be called once per lane, since it moves the outputs away.
  void start(std::vector<Row> rows) {
    Json config = Json::parse(kTwoBranches);
    config["exec_mode"] = "ordered_wait";
    NodeContext ctx = context_for(config, run);
    ctx.completion_registry = registry;
    ctx.stop_signal = stop;
    // launch::async forces a thread of its own. A deferred task would start only at get(), and the
    // reads before it would wait without end.
    result = std::async(std::launch::async, [ctx, in = input_of(std::move(rows)),
                                             outputs = std::move(ports.outputs)]() mutable {
      return run_filter(ctx, std::move(in), std::move(outputs));
    });
  }

  // Every row of a port up to its end.
  std::vector<std::int64_t> read_to_end(const std::string& port) {
    std::vector<std::int64_t> ids;
    while (auto row = ports.receivers[port].recv()) ids.push_back(id_of(*row));
    return ids;
  }
};

std::vector<Row> mixed_rows() {
  std::vector<Row> rows;
  rows.push_back(order_row(1, 150, "FR"));  // big
  rows.push_back(order_row(2, 1, "IT"));    // italy
  rows.push_back(order_row(3, 1, "FR"));    // reject
  rows.push_back(order_row(4, 1, "IT"));    // italy
  return rows;
}

TEST(FilterOrdered, LaterBranchWaitsUntilTheDownstreamOfTheBranchBeforeHasFinished) {
  OrderedLane lane({{"flt", "big", "s1"}, {"flt", "italy", "s2"}, {"flt", "reject", "r"}});
  testing::internal::CaptureStderr();
  lane.start(mixed_rows());
  EXPECT_EQ(lane.read_to_end("big"), (std::vector<std::int64_t>{1}));
  // Branch "big" is closed and the filter waits for s1; reject is never held back.
  EXPECT_EQ(lane.ports.receivers["reject"].recv().transform(id_of), 3);
  // The node is still running after 50 ms, and the check below shows that no row of the later
  // branch was sent early.
  EXPECT_EQ(lane.result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(lane.ports.receivers["italy"].queued(), 0u);
  // Nobody else reports s1 as done, so this call alone lets "italy" go.
  completion_set(*lane.registry, "s1", true);
  EXPECT_EQ(lane.read_to_end("italy"), (std::vector<std::int64_t>{2, 4}));
  NodeOutcome out = lane.result.get();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->rows_out, 3u);
  EXPECT_EQ(out->rows_rejected, 1u);
  EXPECT_EQ(err, kSpecLine +
            "[filter flt] ordered: waiting for branch 'Big' (1 downstream node(s))\n"
            "[filter flt] ordered: releasing branch 'Italy' (2 rows)\n"
            "[filter flt] Big:1 Italy:2 | reject:1\n");
}

TEST(FilterOrdered, AFailedDownstreamStopsTheNodeAndLaterBranchesAreNeverSent) {
  // s3 is reached through s1, so both belong to the downstream of "big" and both are awaited.
  OrderedLane lane({{"flt", "big", "s1"}, {"s1", "output", "s3"}, {"flt", "italy", "s2"}});
  testing::internal::CaptureStderr();
  lane.start(mixed_rows());
  EXPECT_EQ(lane.read_to_end("big"), (std::vector<std::int64_t>{1}));
  completion_set(*lane.registry, "s1", true);
  // s1 succeeded, so the failure comes from the indirect node, and the message has to name s3
  // alone.
  completion_set(*lane.registry, "s3", false);
  NodeOutcome out = lane.result.get();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(),
            "filter flt: the downstream of branch 'Big' did not complete successfully (s3); branch 'Italy' and the "
            "following ones were not emitted");
  // The held rows are discarded and the port is closed, so the read ends at once with nothing.
  EXPECT_TRUE(lane.read_to_end("italy").empty());
  // After a failure neither a release line nor the totals are printed.
  EXPECT_EQ(err, kSpecLine + "[filter flt] ordered: waiting for branch 'Big' (2 downstream node(s))\n");
  EXPECT_TRUE(events_of<NodeCompleted>(lane.run).empty());
}

TEST(FilterOrdered, ARunAbandonedDuringTheWaitFinishesWithItsStatistics) {
  OrderedLane lane({{"flt", "big", "s1"}, {"flt", "italy", "s2"}});
  testing::internal::CaptureStderr();
  lane.start(mixed_rows());
  EXPECT_EQ(lane.read_to_end("big"), (std::vector<std::int64_t>{1}));
  // "big" is already closed here, and s1 is never reported as done, so abandoning the run is what
  // ends the wait.
  lane.stop.abandon();
  NodeOutcome out = lane.result.get();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out) << out.error();
  // Giving up the wait is not a failure: the counters still cover the whole input, and the totals
  // below show the two rows that matched "italy" though they were not sent.
  EXPECT_EQ(out->rows_in, 4u);
  EXPECT_EQ(out->rows_out, 1u);  // the held rows were never sent
  EXPECT_TRUE(lane.read_to_end("italy").empty());
  EXPECT_EQ(err, kSpecLine +
            "[filter flt] ordered: waiting for branch 'Big' (1 downstream node(s))\n"
            "[filter flt] ordered: run abandoned, later branches not emitted\n"
            "[filter flt] Big:1 Italy:2 | reject:1\n");
  EXPECT_EQ(events_of<NodeCompleted>(lane.run).size(), 1u);
}

TEST(FilterOrdered, ASharedDownstreamIsNotAwaited) {
  // Both branches feed s1, which can't finish before "italy" has been sent too. Waiting for it
  // before the release would block the run, so s1 is left out and "big" has nothing to wait for.
  OrderedLane lane({{"flt", "big", "s1"}, {"flt", "italy", "s1"}});
  testing::internal::CaptureStderr();
  lane.start(mixed_rows());
  // Nothing to wait for: the second branch follows as soon as the first is closed.
  EXPECT_EQ(lane.read_to_end("big"), (std::vector<std::int64_t>{1}));
  // This test never reports a completion, so the read returns only if the filter really skips the
  // wait.
  EXPECT_EQ(lane.read_to_end("italy"), (std::vector<std::int64_t>{2, 4}));
  NodeOutcome out = lane.result.get();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(err, kSpecLine +
            "[filter flt] ordered: branch 'Big' shares downstream node(s) s1 with a later branch or reject \u2014 "
            "those cannot be awaited\n"
            "[filter flt] ordered: releasing branch 'Italy' (2 rows)\n"
            "[filter flt] Big:1 Italy:2 | reject:1\n");
}

}  // namespace
}  // namespace kx
