// The json_parser node: the JSON document held in a field of each input row is
// cut into records along the configured flows, each flow's records going to the
// port named by its id. One call per node run, on the node's own thread.
#pragma once

#include <optional>

#include "engine/exec/node_context.hpp"
#include "engine/exec/ports.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

NodeOutcome run_json_parser(const NodeContext& ctx, std::optional<RowReceiver> input, OutputPorts outputs);

}  // namespace kx
