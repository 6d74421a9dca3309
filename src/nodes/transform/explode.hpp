// The explode node: turns each input row's collection field into one row per
// element (field mode), or emits the rows of a lane dataset (dataset mode).
// One call per node run on the node's own thread; dataset rows are shared
// read-only and copied one at a time.
#pragma once

#include <optional>

#include "engine/exec/node_context.hpp"
#include "engine/exec/ports.hpp"

namespace kx {

NodeOutcome run_explode(const NodeContext& ctx, std::optional<RowReceiver> input, OutputPorts outputs);

}  // namespace kx
