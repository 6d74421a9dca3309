// The MQTT source node: connects to the broker of its resource, subscribes one
// topic filter, collects what arrives within its window (or up to its count),
// disconnects, then sends one row per message. A refused subscription fails the
// node; messages held when the connection breaks are sent before the node fails.
// Blocking; runs on the node's own thread.
#pragma once

#include <optional>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

NodeOutcome run_source_mqtt(const NodeContext& ctx, std::optional<RowReceiver> input, std::optional<RowSender> output);

}  // namespace kx
