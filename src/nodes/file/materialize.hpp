// The Materialize node: holds its input rows in memory, optionally drops rows
// with a repeated key, and publishes them under a name as a lane dataset that
// other nodes of the lane read. Downstream it passes rows as they arrive, replays
// them once the input has ended, or sends one summary row.
// One call per node run on the node's own thread; the only shared structure it
// touches is the lane's dataset registry.
#pragma once

#include "engine/exec/node_context.hpp"
#include "engine/exec/ports.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

NodeOutcome run_materialize(const NodeContext& ctx, RowReceiver input, OutputPorts outputs);

// The dataset name a materialize node's settings give ("matName", trimmed); empty
// when none. For marking the dataset failed when the node fails before reading it.
std::string materialize_dataset_name(const Json& spec);

}  // namespace kx
