// The xml_serializer node: gathers every row of all its inputs, then writes one
// XML document per main row (row mode) or one document for everything (tree
// mode) to "output", documents failing the optional check going to "reject".
// One call per node run, on the node's own thread.
#pragma once

#include "engine/exec/node_context.hpp"
#include "engine/exec/ports.hpp"

namespace kx {

NodeOutcome run_xml_serializer(const NodeContext& ctx, InputPorts inputs, OutputPorts outputs);

}  // namespace kx
