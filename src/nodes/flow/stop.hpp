// The stop node: ends its lane deliberately when rows reach it (on the first row,
// or once its input is exhausted): logs the shutdown, puts a stop row on the lane's
// error flow and aborts the lane. Never fails. One call per node run.
#pragma once

#include <optional>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

// Without an input the node completes at once with zero rows.
NodeOutcome run_stop_node(const NodeContext& ctx, std::optional<RowReceiver> input);

}  // namespace kx
