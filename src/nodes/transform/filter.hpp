// The filter node: routes each input row to the first (or every) branch whose
// condition holds, rows matching none to the "reject" port.
// One call per node run on the node's own thread; no shared state.
#pragma once

#include "engine/exec/node_context.hpp"
#include "engine/exec/ports.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

NodeOutcome run_filter(const NodeContext& ctx, RowReceiver input, OutputPorts outputs);

}  // namespace kx
