// The ActiveMQ sink node: receives its whole input, then publishes each row as one
// STOMP message over a connection of its own (see stomp_publish), the receipt
// awaited; up to five failed messages are counted and logged, the sixth fails the
// node. At the end, one summary row. Blocking; runs on the node's own thread.
#pragma once

#include <optional>
#include <string>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

// The body of a row by `serialization`: "bytes" Base64 of the row's JSON text,
// "text" the text of its first value (the JSON text for a row without values),
// anything else the JSON text (fields in row order).
std::string activemq_row_body(const Row& row, std::string_view serialization);

NodeOutcome run_sink_activemq(const NodeContext& ctx, std::optional<RowReceiver> input,
                              std::optional<RowSender> output);

}  // namespace kx
