// The TMap node: loads every lookup flow into an exact-key hash index, then maps
// each main row, joined with its matching lookup rows, into rows of several
// filtered outputs; main rows without any match of an inner lookup are rejected.
// One call per node run on the node's own thread; no shared state besides the
// lane counters that transforms may draw.
#pragma once

#include "engine/exec/node_context.hpp"
#include "nodes/port_preparation.hpp"

namespace kx {

NodeOutcome run_tmap(const NodeContext& ctx, TmapPorts ports);

}  // namespace kx
