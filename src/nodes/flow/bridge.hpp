// Lane bridges: `bridge_out` moves the rows of its input into the bridge towards
// another lane and signals completion; `bridge_in` passes the bridge's rows on in
// its own lane (as they come, or all at once after the sending side ended) and
// acknowledges the delivery. Each call runs on its node's thread; the two sides
// meet only through the bridge channel and its signals.
#pragma once

#include <optional>

#include "engine/exec/bridge_channel.hpp"
#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

// Each reads its settings first; a missing input (`bridge_out`) or bridge end is
// refused after that.
NodeOutcome run_bridge_out(const NodeContext& ctx, std::optional<RowReceiver> input,
                           std::optional<BridgeSendEnd> bridge, std::optional<RowSender> output);
NodeOutcome run_bridge_in(const NodeContext& ctx, std::optional<BridgeReceiveEnd> bridge,
                          std::optional<RowSender> output);

}  // namespace kx
