// The error handler node: reads the lane's error rows on "catch", picks an action
// per row from its ordered rules (emit, log_only, ignore, stop), reports each error
// to the log panel, forwards chosen rows on "error_out" and aborts the lane for
// critical errors and "stop" rules. Never fails. One call per node run.
#pragma once

#include "engine/exec/node_context.hpp"
#include "engine/exec/ports.hpp"

namespace kx {

// Takes "catch" and "error_out" from the maps; every other port is closed at once.
NodeOutcome run_error_handler(const NodeContext& ctx, InputPorts inputs, OutputPorts outputs);

}  // namespace kx
