// The pivot node body: checks the mode's settings, reads its whole source (the
// main input, or a lane dataset), rotates the rows (pivot or unpivot) and sends
// the result. One call per node run, on the node's thread.
#pragma once

#include <optional>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

// `output` is the main output or discard_output() when none is connected.
NodeOutcome run_pivot(const NodeContext& ctx, std::optional<RowReceiver> input, RowSender output);

}  // namespace kx
