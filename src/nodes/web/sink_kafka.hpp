// The Kafka sink node: gathers its whole input, turns each row into a record (an
// optional key and the row as a JSON object) and posts the records in batches of 100
// to a topic of a Kafka REST Proxy. Records the proxy refuses (offsets entries with
// an error code) fail the node after the last batch; with a connected output the node
// ends with one summary row. Blocking; runs on the node's own thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"
#include "engine/json/json.hpp"
#include "engine/rows/row.hpp"

namespace kx {

inline constexpr std::size_t kKafkaBatchSize = 100;

// One {"key", "value"} record per row: key the text of `key_field` ("field", when the
// row has it), a new UUID ("uuid") or null; value the row's fields in column order.
// With `binary`, key and value (its compact JSON text) are written in base64.
Json kafka_records(const std::vector<Row>& rows, std::string_view key_type, std::string_view key_field,
                   bool binary = false);

NodeOutcome run_sink_kafka(const NodeContext& ctx, std::optional<RowReceiver> input,
                           std::optional<RowSender> output);

}  // namespace kx
