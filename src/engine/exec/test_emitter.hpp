// Two helpers of the designer's commands: a synthetic event stream that lets the
// event polling and the run monitor be tried without a plan, and the feeder that
// plays sample rows into the input of a node under preview.
//
// Both block until done; the caller gives each its own thread. Thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/exec/row_channel.hpp"
#include "engine/rows/row.hpp"

namespace kx {

// `count` NodeProgress events of run "test_run" (lane "lane_test", node
// "node_test"; i-th: 100·i in, 95·i out, 5·i rejected, 1000 rows/s), one per
// `interval_ms`, then RunCompleted with count × interval as total and elapsed time.
void test_bus_emit(std::uint32_t count, std::uint64_t interval_ms);

// Sends the rows in order, waiting while the channel is full; a row the receiver
// is gone for is dropped. The sending end is released at the end.
void preview_feed_rows(std::vector<Row> rows, RowSender input);

}  // namespace kx
