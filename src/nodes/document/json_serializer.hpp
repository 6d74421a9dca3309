// The json_serializer node: gathers every row of all its inputs and writes them
// into one JSON document (tree, mapping or plain mode), emitted as one row on
// "output". One call per node run, on the node's own thread.
#pragma once

#include "engine/exec/node_context.hpp"
#include "engine/exec/ports.hpp"

namespace kx {

NodeOutcome run_json_serializer(const NodeContext& ctx, InputPorts inputs, OutputPorts outputs);

}  // namespace kx
