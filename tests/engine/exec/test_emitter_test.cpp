/*
 * Runs two helpers: one publishes a made-up run on the process event bus, the other feeds a list
 * of rows into a channel and ends it. The bus tests share the run id "test_run", so each takes the
 * cursor before emitting and reads just the events after it.
 */
#include "engine/exec/test_emitter.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "engine/exec/exec_test_util.hpp"
#include "engine/exec/run_test_events.hpp"

namespace kx {
namespace test_emitter_test {

using test::bus_cursor;
using test::events_of_type;
using test::run_events;

TEST(TestBusEmit, ProgressEventsThenCompletion) {
  const auto cursor = bus_cursor();
  test_bus_emit(3, 10);
  const auto events = run_events("test_run", cursor);
  ASSERT_EQ(events.size(), 4u);
  const auto progress = events_of_type<NodeProgress>(events);
  ASSERT_EQ(progress.size(), 3u);
  for (std::uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(progress[i].lane_id, "lane_test");
    EXPECT_EQ(progress[i].node_id, "node_test");
    // Counts grow with the index from zero: the last event, i = 2, has 200 rows in, 190 out and 10
    // rejected.
    EXPECT_EQ(progress[i].rows_in, 100 * i);
    EXPECT_EQ(progress[i].rows_out, 95 * i);
    EXPECT_EQ(progress[i].rows_rejected, 5 * i);
    EXPECT_EQ(progress[i].throughput_rps, 1000.0);
  }
  const auto* done = std::get_if<RunCompleted>(&events.back());
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->stats.run_id, "test_run");
  // Three events times the interval argument 10; an exact figure, not a measured time.
  EXPECT_EQ(done->stats.total_ms, 30u);
  EXPECT_EQ(done->elapsed_ms, 30u);
  EXPECT_EQ(done->stats.lanes_ok, 1u);
  EXPECT_EQ(done->stats.lanes_failed, 0u);
  EXPECT_TRUE(done->stats.node_stats.empty());
}

TEST(TestBusEmit, ZeroCountOnlyCompletes) {
  const auto cursor = bus_cursor();
  test_bus_emit(0, 500);
  const auto events = run_events("test_run", cursor);
  ASSERT_EQ(events.size(), 1u);
  const auto* done = std::get_if<RunCompleted>(&events.front());
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->stats.total_ms, 0u);
  EXPECT_EQ(done->elapsed_ms, 0u);
}

TEST(PreviewFeedRows, SendsInOrderThenEndsTheInput) {
  auto [tx, rx] = row_channel(2);
  // Five rows do not fit into a channel of two, so feeding needs its own thread while this one
  // receives.
  std::thread feeder(preview_feed_rows, test::numbered_rows(0, 5), std::move(tx));
  std::vector<std::int64_t> got;
  while (auto row = rx.recv()) got.push_back(test::row_number(*row));
  feeder.join();
  EXPECT_EQ(got, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
}

TEST(PreviewFeedRows, EmptyListClosesAtOnce) {
  auto [tx, rx] = row_channel(2);
  // The moved sender is gone on return, so the receive below sees the end instead of waiting.
  preview_feed_rows({}, std::move(tx));
  EXPECT_FALSE(rx.recv().has_value());
}

TEST(PreviewFeedRows, ReceiverGoneDropsEveryRow) {
  // With room for one row, a live receiver that did not read would block the second send.
  auto [tx, rx] = row_channel(1);
  { auto gone = std::move(rx); }
  preview_feed_rows(test::numbered_rows(0, 3), std::move(tx));  // returns instead of waiting
  SUCCEED();
}

}  // namespace
}  // namespace kx
