// The database sink node: reads and checks its settings, gets the resource's shared
// pool with the node's connection retries, and writes the rows of its input in chunks
// through the write path of its kind (plain; lane transaction member; master-detail),
// publishing connection, progress and completion events. Runs on the node's own thread.
#pragma once

#include <optional>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

NodeOutcome run_sink_db(const NodeContext& ctx, RowReceiver input, std::optional<RowSender> output);

}  // namespace kx
