// The aggregate node body: reads its whole source (the main input, or a lane
// dataset), groups the rows by the group-by fields, computes one value per
// function for each group, keeps the groups that pass `having`, sorts and limits
// them and sends one row per group. One call per node run, on the node's thread.
#pragma once

#include <optional>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

// `output` is the main output or discard_output() when none is connected.
NodeOutcome run_aggregate(const NodeContext& ctx, std::optional<RowReceiver> input, RowSender output);

}  // namespace kx
