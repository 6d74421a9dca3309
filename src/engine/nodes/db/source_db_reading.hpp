// What the database source's row readers share: the query and its bind values, the
// output, the run's counters, and the progress rule (every 1000 rows or 500 ms).
// Used on the node's own thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/exec/node_context.hpp"
#include "engine/nodes/arm_clock.hpp"
#include "engine/values/value.hpp"

namespace kx {

struct SourceReadRun {
  const NodeContext& ctx;
  const RowSender& output;
  std::uint64_t query_timeout = 0;  // seconds to the first row; 0 for none
  ArmClock::time_point start;
  ArmClock::time_point progress;
  std::uint64_t rows = 0;
};

// Counts one sent row and publishes progress when due.
void source_row_sent(SourceReadRun& run);
// NodeCompleted with the rows sent; the stats returned by the node.
NodeStats source_read_completed(const SourceReadRun& run);

std::string first_row_timeout_text(std::uint64_t seconds);

}  // namespace kx
