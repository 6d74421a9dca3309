// The database source node: reads the settings, takes the query's parameter values from
// at most one input row, gets the resource's pool with the node's retries, runs the
// query (the filter's conditions pushed into it when possible) and sends every row on
// "output" as it is read. Runs on the node's own thread.
#pragma once

#include <optional>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

NodeOutcome run_source_db(const NodeContext& ctx, std::optional<RowReceiver> input, std::optional<RowSender> output);

}  // namespace kx
