// The MQTT sink node: publishes every input row as one message, each over a
// connection of its own (connect, CONNACK, publish, the broker's acknowledgement
// for QoS 1 and 2 within 5 s, disconnect). A row that fails is counted and logged;
// the sixth failure fails the node. At the end, one summary row. Blocking; runs on
// the node's own thread.
#pragma once

#include <optional>
#include <string>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

// The payload of a row by `serialization`: "bytes" Base64 of the JSON text, "text"
// the text of the column whose name sorts first, else the JSON text (members in
// name order).
std::string mqtt_row_payload(const Row& row, std::string_view serialization);

NodeOutcome run_sink_mqtt(const NodeContext& ctx, RowReceiver input, std::optional<RowSender> output);

}  // namespace kx
