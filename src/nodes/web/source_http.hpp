// The HTTP source node: calls an HTTP API once per parameter row (every row of its
// optional input, or one row without fields), all pages of each call, and sends the
// answers' rows on; with several parameter rows a failed call becomes an error row.
// Blocking; runs on the node's own thread; a lane stop ends the running request.
#pragma once

#include <optional>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

NodeOutcome run_source_http(const NodeContext& ctx, std::optional<RowReceiver> input,
                            std::optional<RowSender> output);

}  // namespace kx
