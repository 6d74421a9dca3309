// The HTTP request node: calls an HTTP API for each row of its input as it arrives
// (all pages of each call) and sends the answers' rows on, each with the input row's
// fields by default; a failed call becomes an error row and counts as rejected.
// Blocking; runs on the node's own thread; a lane stop ends the running request.
#pragma once

#include <optional>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

NodeOutcome run_http_request(const NodeContext& ctx, RowReceiver input, std::optional<RowSender> output);

}  // namespace kx
