// Spilling buffer: an edge into a node that reads its inputs in an order (a join's
// right side first, a concat's flows in turn) goes through one, so that rows
// waiting for the node to reach that input never hold their producer back. Rows
// the node has no room for wait in memory up to a bound, then in a temporary file
// that is unlinked from the start; they reach the node in the order they came.
//
// Thread safety: spill_rows runs on a thread of its own and touches only its own
// channel ends.
#pragma once

#include <cstddef>
#include <stop_token>

#include "engine/exec/row_channel.hpp"

namespace kx {

// Rows held in memory before the buffer writes to disk.
inline constexpr std::size_t kSpillMemoryRows = 4 * kRowChannelCapacity;

// Forwards every row of `source` to `target` in order. Ends once `source` has
// ended and every row is sent; when `target`'s receiver is gone it stops reading
// and closes `source`, so its producers see a gone receiver too; a stop ends it at
// once.
void spill_rows(RowReceiver source, RowSender target, std::stop_token stop, std::size_t memory_rows = kSpillMemoryRows);

}  // namespace kx
