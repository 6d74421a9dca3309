// The file sink node: writes the rows of its input into local files (one file,
// or one per partition), runs the completion actions once every file is closed,
// and emits either its input rows again or one result row per written file.
// The body runs on the node's own task; blocking waits honour `ctx.cancel`.
#pragma once

#include <optional>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

NodeOutcome run_sink_file(const NodeContext& ctx, RowReceiver input, std::optional<RowSender> output);

}  // namespace kx
