/*
 * Runs the two halves of a bridge, which carries rows from one lane to another, over real
 * in-memory channels. Rows travel from the send end to the receive end, a completion signal
 * follows them to say that the sender got to its end, and an acknowledgement goes back the other
 * way. Some tests run both nodes on threads; others run one node and play the other side by hand,
 * by sending rows, firing a signal or dropping an end. Dropping an end matters: the other side
 * sees a dropped signal, which differs from a fired one.
 */
#include "nodes/flow/bridge.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "nodes/node_dispatch.hpp"
#include "nodes/node_test_support.hpp"

namespace kx {
namespace bridge_test {

using test::node_context;
using test::text_row;

// Rows numbered from 1 to n in field i, so that numbers() can show loss, repetition or a change of
// order.
std::vector<Row> numbered(int n) {
  std::vector<Row> rows;
  for (int i = 1; i <= n; ++i) rows.push_back(text_row({{"i", Value(std::int64_t{i})}}));
  return rows;
}

std::vector<std::int64_t> numbers(const std::vector<Row>& rows) {
  std::vector<std::int64_t> out;
  for (const Row& row : rows) out.push_back(std::get<std::int64_t>(*row_get(row, "i")));
  return out;
}

// Both ends of one bridge. A test that overwrites either member with an empty one makes that lane
// vanish.
struct Ends {
  BridgeSendEnd send;
  BridgeReceiveEnd receive;
};

Ends bridge_ends() {
  // The plan lists a single bridge, so each of the two maps holds one entry and begin() is the end
  // wanted.
  auto [senders, receivers] = bridge_channels_new({BridgePlan{"b1", "lane-a", "bo", "lane-b", "bi"}});
  return Ends{std::move(senders.begin()->second), std::move(receivers.begin()->second)};
}

// The run ids are kept because the events of a run are looked up by them after the node contexts
// have been moved away.
struct CrossingResult {
  NodeOutcome out_outcome;
  NodeOutcome in_outcome;
  std::vector<Row> delivered;
  std::string out_run;
  std::string in_run;
};

// Both bridge nodes through the dispatcher, each on its own thread as in two lanes.
CrossingResult cross(std::vector<Row> rows, Json out_props, Json in_config) {
  Ends ends = bridge_ends();
  NodeCall out;
  out.ctx = node_context("bridge-out", "bo", std::move(out_props));
  out.node_type = "bridge_out";
  out.inputs.emplace("input", test::ended_input(std::move(rows)));
  out.bridge_send = std::move(ends.send);
  NodeCall in;
  in.ctx = node_context("bridge-in", "bi", Json::object(), std::move(in_config));
  in.node_type = "bridge_in";
  // Nobody reads this channel until both threads have been joined, so it needs room for every
  // delivered row; with too little, the receiving node would wait forever.
  auto [tx, rx] = row_channel(100000);
  in.outputs.emplace("output", tx);
  in.bridge_receive = std::move(ends.receive);

  // Has to come before the threads start: the run ids are copied out of contexts that the threads
  // then move from.
  CrossingResult result{NodeOutcome{}, NodeOutcome{}, {}, out.ctx.node.run_id, in.ctx.node.run_id};
  std::thread receiving([&] { result.in_outcome = node_dispatch(std::move(in)); });
  std::thread sending([&] { result.out_outcome = node_dispatch(std::move(out)); });
  sending.join();
  receiving.join();
  // Gives up the test's own sender. While it lived, the channel would count as open and the recv
  // loop below would not end after the last row.
  tx = RowSender();
  while (auto row = rx.recv()) result.delivered.push_back(std::move(*row));
  return result;
}

TEST(Bridge, RowsCrossInOrderInBothDeliveryModes) {
  for (bool all_at_once : {false, true}) {
    CrossingResult r = cross(numbered(1200), Json::object(), Json{{"all_at_once", all_at_once}});
    ASSERT_TRUE(r.out_outcome.has_value()) << r.out_outcome.error();
    ASSERT_TRUE(r.in_outcome.has_value()) << r.in_outcome.error();
    std::vector<std::int64_t> expected;
    for (int i = 1; i <= 1200; ++i) expected.push_back(i);
    EXPECT_EQ(numbers(r.delivered), expected) << all_at_once;
    EXPECT_EQ(r.out_outcome->rows_in, 1200u);
    EXPECT_EQ(r.out_outcome->rows_out, 1200u);
    EXPECT_EQ(r.in_outcome->rows_in, 1200u);
    EXPECT_EQ(r.in_outcome->rows_out, 1200u);

    auto bridge_done = test::events_of<BridgeCompleted>(r.out_run);
    ASSERT_EQ(bridge_done.size(), 1u);
    EXPECT_EQ(bridge_done[0].bridge_id, "bo");
    EXPECT_EQ(bridge_done[0].rows_transfer, 1200u);
    // The dispatcher's NodeStarted and the bridge node's own.
    std::vector<std::string> names = test::event_names(r.in_run);
    EXPECT_EQ(std::count(names.begin(), names.end(), "NodeStarted"), 2);
    EXPECT_EQ(names.back(), "NodeCompleted");
    auto progress = test::events_of<NodeProgress>(r.out_run);
    ASSERT_FALSE(progress.empty());
    // Progress is reported at multiples of 500, and 1200 rows are enough to pass the first mark.
    EXPECT_EQ(progress.front().rows_in % 500, 0u);
  }
}

TEST(Bridge, WaitForAckDeliversTheSignalRow) {
  // No rows at all: the sender must still signal completion and get its acknowledgement, or one of
  // the two outcomes would be an error. The all_at_once flag is given as text here.
  CrossingResult r = cross({}, Json{{"syncMode", "wait_for_ack"}, {"outputMode", "signal"}, {"channelName", ""}},
                           Json{{"all_at_once", "true"}});
  ASSERT_TRUE(r.out_outcome.has_value());
  ASSERT_TRUE(r.in_outcome.has_value());
  EXPECT_EQ(r.in_outcome->rows_in, 0u);
  auto done = test::events_of<BridgeCompleted>(r.out_run);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].rows_transfer, 0u);
}

TEST(Bridge, SummaryAndPassthroughRowsOnTheSendingSide) {
  const auto run_out = [](Json props, int rows, bool ack) {
    Ends ends = bridge_ends();
    // No receiving node runs in this helper, so a sender in wait_for_ack mode would wait for
    // nobody. Firing the acknowledgement beforehand lets it through. The receive end stays alive
    // until the lambda returns, which keeps the bridge open.
    if (ack) ends.receive.ack.fire();
    NodeContext ctx = node_context("bridge-out", "bo", std::move(props));
    auto [tx, rx] = row_channel();
    NodeOutcome outcome = run_bridge_out(ctx, test::ended_input(numbered(rows)), std::move(ends.send), tx);
    EXPECT_TRUE(outcome.has_value());
    return test::drain_queued(rx);
  };
  std::vector<Row> signal = run_out(Json{{"outputMode", "signal"}, {"syncMode", "wait_for_ack"}, {"channelName", "orders"}}, 3, true);
  ASSERT_EQ(signal.size(), 1u);
  EXPECT_EQ(signal[0].schema->columns, (std::vector<std::string>{"channel", "rows_sent", "status", "sent_at"}));
  EXPECT_EQ(std::get<std::string>(*row_get(signal[0], "channel")), "orders");
  EXPECT_EQ(std::get<std::int64_t>(*row_get(signal[0], "rows_sent")), 3);
  EXPECT_EQ(std::get<std::string>(*row_get(signal[0], "status")), "delivered");
  EXPECT_NE(std::get<DateTime>(*row_get(signal[0], "sent_at")).text.find('T'), std::string::npos);

  // Without waiting for an acknowledgement the status is "sent" rather than "delivered", and with
  // no channelName the channel is named after the node id, bo.
  std::vector<Row> sent = run_out(Json{{"outputMode", "signal"}}, 2, false);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<std::string>(*row_get(sent[0], "status")), "sent");
  EXPECT_EQ(std::get<std::string>(*row_get(sent[0], "channel")), "bo");

  EXPECT_EQ(numbers(run_out(Json{{"outputMode", "passthrough"}}, 3, false)), (std::vector<std::int64_t>{1, 2, 3}));
  // The mode is matched by exact case, so "Passthrough" acts like no mode and yields no rows.
  EXPECT_TRUE(run_out(Json{{"outputMode", "Passthrough"}}, 3, false).empty());
  EXPECT_TRUE(run_out(Json::object(), 3, false).empty());
}

TEST(Bridge, UnconfirmedDeliveryFailsTheSender) {
  Ends ends = bridge_ends();
  NodeContext ctx = node_context("bridge-out", "bo", Json{{"syncMode", "wait_for_ack"}, {"channelName", "orders"}});
  // The sender needs a thread of its own, as it blocks until the acknowledgement is fired or
  // dropped.
  auto outcome = std::async(std::launch::async, [&] {
    return run_bridge_out(ctx, test::ended_input(numbered(2)), std::move(ends.send), std::nullopt);
  });
  // Waits until both rows are sent before the receiving end is dropped. Dropped sooner, the sender
  // could fail on a closed bridge instead of on the missing acknowledgement.
  ASSERT_EQ(ends.receive.completion.wait(), OneShotResult::Fired);
  ends.receive = BridgeReceiveEnd();  // the receiving lane goes away without acknowledging
  NodeOutcome result = outcome.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "channel 'orders': 2 rows sent, but the receiving lane did not confirm the delivery");
  EXPECT_TRUE(test::events_of<BridgeCompleted>(ctx.node.run_id).empty());
}

TEST(Bridge, InterruptedSenderFailsTheReceiver) {
  for (bool all_at_once : {false, true}) {
    Ends ends = bridge_ends();
    send_rows(ends.send.rows, numbered(2));
    // A copy taken before the send end is replaced, so the test can still see what became of the
    // acknowledgement.
    OneShotReceiver ack = ends.send.ack;
    ends.send = BridgeSendEnd();  // rows closed, completion dropped unsent
    NodeContext ctx = node_context("bridge-in", "bi", Json::object(), Json{{"all_at_once", all_at_once}});
    auto [tx, rx] = row_channel();
    NodeOutcome outcome = run_bridge_in(ctx, std::move(ends.receive), tx);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(),
              all_at_once
                  ? "source lane interrupted after 2 rows: delivery incomplete, nothing was passed downstream (all at once)"
                  : "source lane interrupted after 2 rows: the bridge delivery is incomplete");
    // Row by row, the two rows had already gone downstream when the interruption showed. All at
    // once holds them back until completion, so nothing leaves. Either way the acknowledgement is
    // dropped, not fired.
    EXPECT_EQ(rx.queued(), all_at_once ? 0u : 2u);
    EXPECT_EQ(ack.peek(), OneShotResult::Dropped);
  }
}

TEST(Bridge, ReceiverWithoutOutputDrainsAndAcknowledges) {
  Ends ends = bridge_ends();
  send_rows(ends.send.rows, numbered(3));
  OneShotReceiver ack = ends.send.ack;
  ends.send = BridgeSendEnd();  // even an interrupted sender is acknowledged here
  NodeContext ctx = node_context("bridge-in", "bi");
  NodeOutcome outcome = run_bridge_in(ctx, std::move(ends.receive), std::nullopt);
  ASSERT_TRUE(outcome.has_value());
  // The three drained rows are not counted: the stats stay at their defaults, and the node's own
  // start is the only event.
  EXPECT_EQ(*outcome, NodeStats{});
  EXPECT_EQ(ack.peek(), OneShotResult::Fired);
  EXPECT_EQ(test::event_names(ctx.node.run_id), std::vector<std::string>{"NodeStarted"});
}

TEST(Bridge, NoFirstRowWithinTheWaitLimitFails) {
  Ends ends = bridge_ends();  // the sending end stays open and silent
  NodeContext ctx = node_context("bridge-in", "bi", Json::object(), Json{{"timeout_sec", 1}});
  auto [tx, rx] = row_channel();
  NodeOutcome outcome = run_bridge_in(ctx, std::move(ends.receive), tx);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "no data from the source lane within 1 s (Wait timeout)");
}

TEST(Bridge, ReceiverWhoseOutputIsGoneLetsTheSenderFinish) {
  // More rows than the bridge holds: the sender can only finish if the receiver
  // keeps reading after its own output has gone away.
  const int rows = static_cast<int>(kBridgeChannelCapacity) + 1000;
  Ends ends = bridge_ends();
  NodeContext out_ctx = node_context("bridge-out", "bo");
  NodeContext in_ctx = node_context("bridge-in", "bi");
  RowSender gone;
  {
    // The receiver dies at the end of this block while the copied sender lives on, which leaves an
    // output that refuses every row.
    auto [tx, rx] = row_channel();
    gone = tx;
  }
  auto sender = std::async(std::launch::async, [&] {
    return run_bridge_out(out_ctx, test::ended_input(numbered(rows)), std::move(ends.send), std::nullopt);
  });
  NodeOutcome received = run_bridge_in(in_ctx, std::move(ends.receive), gone);
  NodeOutcome sent = sender.get();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->rows_out, static_cast<std::uint64_t>(rows));
  ASSERT_TRUE(received.has_value());
  // Only the row whose forwarding failed is counted. The rest are read and thrown away, so that
  // the sender can get all its rows through.
  EXPECT_EQ(received->rows_in, 1u);
  EXPECT_EQ(received->rows_out, 0u);
}

}  // namespace
}  // namespace kx
