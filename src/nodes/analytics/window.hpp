// The window node body: reads its whole source (the main input, or a lane
// dataset), splits the rows into partitions, orders each partition and sends the
// rows with their window functions computed, partition after partition. One call
// per node run, on the node's thread; workers hold and compute the partitions.
#pragma once

#include <optional>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

// `output` is the main output or discard_output() when none is connected.
NodeOutcome run_window(const NodeContext& ctx, std::optional<RowReceiver> input, RowSender output);

}  // namespace kx
