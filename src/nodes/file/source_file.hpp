// The file source node: reads rows from files named by fixed paths, glob patterns
// or an incoming flow of rows, in any of the supported file formats, and sends
// them on in batches. Reading runs on a worker thread that honours `ctx.cancel`.
#pragma once

#include <optional>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

NodeOutcome run_source_file(const NodeContext& ctx, std::optional<RowReceiver> input,
                            std::optional<RowSender> output);

}  // namespace kx
