// The script node body: runs the node's compiled statements once per input row,
// or once without input to generate rows, and sends emitted rows to its outputs.
// One call per node run, on the node's own thread.
#pragma once

#include <optional>

#include "engine/exec/node_context.hpp"
#include "engine/exec/ports.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

NodeOutcome run_script_node(const NodeContext& ctx, std::optional<RowReceiver> input, OutputPorts outputs);

}  // namespace kx
