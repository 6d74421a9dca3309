/*
 * Feeds collect_input_rows with no input, no rows, one row, several rows and an unfinished stream.
 * The result has two levels: the outer one tells success from an error text, the inner one whether
 * there was a row.
 */
#include "nodes/collect_input_rows.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "nodes/row_node_harness.hpp"

namespace kx {
namespace collect_input_rows_test {

// Two fields of different kinds, so the rendered text shows that names, order and kinds survive.
Row numbered(std::int64_t n) {
  Row row = row_new();
  row_set(row, "n", Value(n));
  row_set(row, "name", Value(std::string("x")));
  return row;
}

TEST(CollectInputRows, NoInputOrNoRowGivesNone) {
  auto without = collect_input_rows("n1", "source_file", std::nullopt);
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->has_value());

  auto empty = collect_input_rows("n1", "source_file", test::input_of({}));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->has_value());
}

TEST(CollectInputRows, OneRowComesBackUnchanged) {
  std::vector<Row> rows;
  rows.push_back(numbered(7));
  auto got = collect_input_rows("n1", "source_file", test::input_of(std::move(rows)));
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(test::render_row(**got), "n=Int:7,name=String:x");
}

TEST(CollectInputRows, SeveralRowsFailWithTheTotalCount) {
  std::vector<Row> rows;
  for (int i = 0; i < 3; ++i) rows.push_back(numbered(i));
  auto got = collect_input_rows("node-9", "source_mqtt", test::input_of(std::move(rows)));
  ASSERT_FALSE(got);
  // The message gives the full count, 3, so reading does not stop at the second row.
  EXPECT_EQ(got.error(),
            "source_mqtt node-9: 3 rows arrived on the input, but a source node is configured with a SINGLE "
            "parameter row. Reduce the upstream flow to one row (for example with an aggregate or a filter), or "
            "disconnect the edge and configure the node from the panel.");
}

// An upstream that has not finished holds the node here; only a stop request ends the
// wait, as if the input had ended.
TEST(CollectInputRows, WaitsForTheUpstreamToFinish) {
  // The sender stays alive until the test ends, so the input does not end by itself.
  auto [tx, rx] = row_channel();
  tx.send(numbered(1));
  std::stop_source stop;
  // A real thread is needed: a deferred task would not report a timeout below.
  auto waiting = std::async(std::launch::async, [&, in = std::move(rx)]() mutable {
    return collect_input_rows("n1", "source_kafka", std::move(in), stop.get_token());
  });
  // One row is already there, but a second could follow, so the call must still be waiting.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  stop.request_stop();
  auto got = waiting.get();
  ASSERT_TRUE(got);
  // The row that came before the stop is kept.
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(test::render_row(**got), "n=Int:1,name=String:x");
}

}  // namespace
}  // namespace kx
