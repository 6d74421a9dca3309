// The join node: loads the right flow (or a lane dataset) whole, indexes it by
// exact key, then streams the left flow against it in one of the join types
// inner, left, right, full, semi, anti, cross and custom.
// One call per node run on the node's own thread; dataset rows are shared
// read-only and copied in.
#pragma once

#include "engine/exec/node_context.hpp"
#include "engine/exec/ports.hpp"

namespace kx {

NodeOutcome run_join(const NodeContext& ctx, InputPorts inputs, OutputPorts outputs);

}  // namespace kx
