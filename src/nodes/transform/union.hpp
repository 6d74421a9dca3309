// The union node: merges several input flows into one output, one flow after the
// other (concat), as rows become ready (mix) or row by row into combined rows
// (zip), optionally mapping each flow's fields onto common output fields.
// One call per node run on the node's own thread; no shared state.
#pragma once

#include "engine/exec/node_context.hpp"
#include "nodes/port_preparation.hpp"

namespace kx {

// `flows` in the order the node reads them: (input handle, receiver).
NodeOutcome run_union(const NodeContext& ctx, OrderedInputs flows, RowSender output);

}  // namespace kx
