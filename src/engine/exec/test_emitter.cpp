/*
 * Publishes a made-up run to the event bus, and feeds sample rows into a node's input channel.
 */
#include "engine/exec/test_emitter.hpp"

#include <chrono>
#include <thread>

#include "engine/exec/event_bus.hpp"

namespace kx {

void test_bus_emit(std::uint32_t count, std::uint64_t interval_ms) {
  for (std::uint32_t i = 0; i < count; ++i) {
    event_bus_publish(NodeProgress{"test_run", "lane_test", "node_test", 100ULL * i, 95ULL * i, 5ULL * i, 1000.0});
    std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
  }
  // Computed, not measured: 3 events at 200 ms give 600, matching the sleep after each event, the
  // last included. A count of 0 publishes only the completion.
  const std::uint64_t total = static_cast<std::uint64_t>(count) * interval_ms;
  RunStats stats;
  stats.run_id = "test_run";
  stats.total_ms = total;
  stats.lanes_ok = 1;
  stats.lanes_failed = 0;
  event_bus_publish(RunCompleted{"test_run", std::move(stats), total});
}

void preview_feed_rows(std::vector<Row> rows, RowSender input) {
  for (auto& row : rows) {
    (void)input.send(std::move(row));  // a closed input drops the row
  }
}

}  // namespace kx
