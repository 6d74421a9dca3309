// The ActiveMQ source node: consumes one STOMP queue or topic (see stomp_receive)
// until its count or its time limit, then sends one row per message. Blocking;
// runs on the node's own thread.
#pragma once

#include <optional>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

NodeOutcome run_source_activemq(const NodeContext& ctx, std::optional<RowReceiver> input,
                                std::optional<RowSender> output);

}  // namespace kx
