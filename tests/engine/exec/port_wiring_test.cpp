/*
 * Checks how a lane's edges become row channels, and which nodes belong to the error flow.
 * wire_lane_ports() gives each node its senders and receivers by port name: edges into one input
 * share a channel, while several edges out of one output go through a fan-out that copies rows to
 * each target. Ending is driven by ownership: a receiver sees the end once the last sender is
 * dropped. The tests therefore move senders out of the ports and release them before draining.
 */
#include "engine/exec/port_wiring.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "exec_test_util.hpp"

namespace kx {
namespace port_wiring_test {

using test::numbered_rows;
using test::row_number;

// Initialisers in braces are evaluated left to right, so the edge id is built before from and to
// are moved away. Ports aren't part of the id: two edges between the same nodes get the same one.
EdgePlan edge(std::string from, std::string from_port, std::string to, std::string to_port) {
  return EdgePlan{from + "->" + to, std::move(from), std::move(from_port), std::move(to), std::move(to_port)};
}

// Blocks until the channel's last sender is gone, so a caller that still holds one while draining
// on the same thread never returns.
std::vector<std::int64_t> drain(RowReceiver& rx) {
  std::vector<std::int64_t> got;
  while (auto row = rx.recv()) got.push_back(row_number(*row));
  return got;
}

std::vector<std::int64_t> range(std::int64_t n) {
  std::vector<std::int64_t> v;
  for (std::int64_t i = 0; i < n; ++i) v.push_back(i);
  return v;
}

TEST(WireLanePorts, TwoSourcesShareOneInputChannelThatEndsAfterBoth) {
  LanePorts ports = wire_lane_ports({edge("a", "output", "c", "input"), edge("b", "output", "c", "input")});
  ASSERT_EQ(ports.inputs["c"].size(), 1u);
  RowReceiver rx = std::move(ports.inputs["c"]["input"]);
  RowSender a = std::move(ports.outputs["a"]["output"]);
  RowSender b = std::move(ports.outputs["b"]["output"]);
  // Nothing in ports may keep a sender, or the channel would stay open after a and b are dropped.
  ports.outputs.clear();
  EXPECT_EQ(send_rows(a, numbered_rows(0, 2)), SendStatus::Sent);
  a = RowSender();
  EXPECT_EQ(send_rows(b, numbered_rows(2, 1)), SendStatus::Sent);
  // Dropping a must not end the shared input: b still holds the channel open.
  EXPECT_FALSE(rx.at_end());
  b = RowSender();
  EXPECT_EQ(drain(rx), range(3));
  // Merging several sources needs only copies of one sender. A fan-out appears when one output has
  // several targets.
  EXPECT_TRUE(ports.fan_outs.empty());
}

TEST(WireLanePorts, FanOutDeliversEveryRowToEveryTargetDespiteAClosedOne) {
  LanePorts ports = wire_lane_ports(
      {edge("s", "output", "t1", "input"), edge("s", "output", "t2", "input"), edge("s", "output", "t3", "input")});
  // One fan-out per output port, not per edge: three edges leave s, and a single entry serves
  // them.
  ASSERT_EQ(ports.fan_outs.size(), 1u);
  RowSender source = std::move(ports.outputs["s"]["output"]);
  RowReceiver t1 = std::move(ports.inputs["t1"]["input"]);
  RowReceiver t2 = std::move(ports.inputs["t2"]["input"]);
  ports.inputs["t3"].clear();  // t3 stops reading
  // Both targets are read while the rows are sent; with no reader, a full target channel would
  // hold up the fan-out and in turn the source.
  auto r1 = std::async(std::launch::async, [&] { return drain(t1); });
  auto r2 = std::async(std::launch::async, [&] { return drain(t2); });
  EXPECT_EQ(send_rows(source, numbered_rows(0, 3000)), SendStatus::Sent);
  source = RowSender();
  EXPECT_EQ(r1.get(), range(3000));
  EXPECT_EQ(r2.get(), range(3000));
}

TEST(FanOutRows, SlowTargetPacesTheSourceWithoutLosingRows) {
  auto [src_tx, src_rx] = row_channel(4);
  auto [a_tx, a_rx] = row_channel(2);
  auto [b_tx, b_rx] = row_channel(2);
  std::jthread fan([rx = std::move(src_rx), targets = std::vector<RowSender>{a_tx, b_tx}](std::stop_token st) mutable {
    fan_out_rows(std::move(rx), std::move(targets), st);
  });
  // The fan-out has copies of its own. Unless the originals go, both drains would wait forever
  // after it has finished.
  a_tx = RowSender();
  b_tx = RowSender();
  auto producer = std::async(std::launch::async, [tx = src_tx]() mutable {
    RowSender own = std::move(tx);  // released when the send is over, not with the future
    return send_rows(own, numbered_rows(0, 200));
  });
  src_tx = RowSender();
  auto fast = std::async(std::launch::async, [&] { return drain(a_rx); });
  // The slow target has not read yet: the source cannot get far ahead of it.
  ASSERT_TRUE(test::eventually([&] { return b_rx.queued() == 2; }));
  // The slow target holds 2 rows and the source channel 4, far from 200 even with the rows the
  // fan-out has in hand, so the producer must still be blocked.
  EXPECT_EQ(producer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // This thread now acts as the slow reader, and draining is what lets the producer finish.
  EXPECT_EQ(drain(b_rx), range(200));
  EXPECT_EQ(producer.get(), SendStatus::Sent);
  EXPECT_EQ(fast.get(), range(200));
}

TEST(WireLanePorts, IdenticalEdgesDeliverEveryRowTwice) {
  LanePorts ports = wire_lane_ports({edge("s", "output", "t", "input"), edge("s", "output", "t", "input")});
  RowSender source = std::move(ports.outputs["s"]["output"]);
  RowReceiver rx = std::move(ports.inputs["t"]["input"]);
  EXPECT_EQ(send_rows(source, numbered_rows(0, 2)), SendStatus::Sent);
  source = RowSender();
  std::vector<std::int64_t> got = drain(rx);
  std::sort(got.begin(), got.end());  // batches interleave: each copy keeps its own order
  EXPECT_EQ(got, (std::vector<std::int64_t>{0, 0, 1, 1}));
}

TEST(PlanErrorFlow, FirstHandlerAndEverythingDownstreamOfIt) {
  auto node = [](std::string id, std::string type) { return NodePlan{std::move(id), std::move(type), "", Json(), Json()}; };
  std::vector<NodePlan> nodes{node("x", "source"), node("a", "error_handler"), node("z", "error_handler")};
  auto plan = plan_error_flow(nodes, {edge("a", "output", "b", "input"), edge("b", "output", "c", "input"),
                                      edge("x", "output", "y", "input")});
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->handler, "a");
  // y is fed by x, which isn't downstream of the handler, so it stays out. The handler itself is
  // not part of the set either.
  EXPECT_EQ(plan->downstream, (std::set<std::string>{"b", "c"}));
  auto cycle = plan_error_flow(nodes, {edge("a", "output", "b", "input"), edge("b", "output", "a", "input")});
  // In a cycle the handler is reached from its own output and does count as downstream. The walk
  // must still end.
  EXPECT_EQ(cycle->downstream, (std::set<std::string>{"a", "b"}));
  EXPECT_FALSE(plan_error_flow({node("x", "source")}, {}).has_value());
  EXPECT_EQ(plan->sender.capacity(), kRowChannelCapacity);
}

// While the receiver works on one list, the sender queues the next two without
// waiting, and the receiver takes them one list at a time, in order.
TEST(WireLanePorts, ASenderQueuesTwoListsWhileTheReceiverWorksOnOne) {
  LanePorts ports = wire_lane_ports({edge("a", "output", "b", "input")});
  RowSender tx = std::move(ports.outputs["a"]["output"]);
  RowReceiver rx = std::move(ports.inputs["b"]["input"]);
  const auto n = static_cast<std::int64_t>(kRowChannelCapacity);
  std::stop_source give_up;  // a send that blocks fails the test instead of hanging it
  // The predicate is constantly false, so the wait returns false after a timeout and after a stop
  // request alike, and give_up is requested in both cases. The watchdog may therefore be stopped
  // only once the last send is over.
  std::jthread watchdog([&give_up](std::stop_token done) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, done, std::chrono::seconds(20), [] { return false; })) give_up.request_stop();
  });
  ASSERT_EQ(send_rows(tx, numbered_rows(0, n), give_up.get_token()), SendStatus::Sent);
  std::vector<Row> first;
  ASSERT_EQ(rx.recv_many(first, kRowChannelCapacity), kRowChannelCapacity);
  // Nothing is received between this send and the next, so the link must take 2 * n rows with no
  // reader active.
  EXPECT_EQ(send_rows(tx, numbered_rows(n, n), give_up.get_token()), SendStatus::Sent);
  EXPECT_EQ(send_rows(tx, numbered_rows(2 * n, n), give_up.get_token()), SendStatus::Sent);
  watchdog.request_stop();
  tx = RowSender();
  std::vector<std::int64_t> got;
  for (const Row& row : first) got.push_back(row_number(row));
  std::vector<Row> batch;
  while (rx.recv_many(batch, kRowChannelCapacity) > 0) {
    // Two lists are queued, yet each call hands out one list of n rows and does not merge them.
    EXPECT_EQ(batch.size(), kRowChannelCapacity);
    for (const Row& row : batch) got.push_back(row_number(row));
    batch.clear();
  }
  EXPECT_EQ(got, range(3 * n));
}

TEST(WireLanePorts, NodeWithoutEdgesHasNoPorts) {
  LanePorts ports = wire_lane_ports({edge("a", "output", "b", "input")});
  // Looked up with contains, because operator[] would insert the very entry whose absence is
  // checked.
  EXPECT_FALSE(ports.inputs.contains("a"));
  EXPECT_FALSE(ports.outputs.contains("b"));
  EXPECT_FALSE(ports.inputs.contains("lonely"));
}

}  // namespace
}  // namespace kx
