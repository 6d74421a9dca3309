// The data-quality node body: passes every input row through the active rules in
// order (a failed check records an issue and may repair the field, which later
// rules see), scores the row, gives it a level and writes the result object into
// its output field, then forwards it. One call per node run, on the node's thread.
#pragma once

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

// `output` is the main output or discard_output() when none is connected.
NodeOutcome run_data_quality(const NodeContext& ctx, RowReceiver input, RowSender output);

}  // namespace kx
