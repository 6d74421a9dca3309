// The Kafka source node: one short-lived consumer of a Kafka REST Proxy per run —
// created in the consumer group with automatic commits off, subscribed to the topics,
// one batch fetched, the group's place before the batch committed, up to `maxMessages`
// records sent on as rows, the offsets of the records sent committed once every sink
// behind the node committed them, the consumer deleted whatever happened. Records
// fetched but not sent or not committed are read again by the group's next consumer.
// A run's stop ends the wait for records with nothing taken; what was fetched is sent
// and committed unless the run is abandoned.
// Blocking; runs on the node's own thread.
#pragma once

#include <optional>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"
#include "engine/json/json.hpp"
#include "engine/rows/row.hpp"

namespace kx {

// The row of one record: payload, topic, partition, offset, the metadata fields
// (`_kafka_topic` ... `_kafka_timestamp`) when asked, then the members of an object
// value.
Row kafka_record_row(const Json& record, bool include_metadata);

NodeOutcome run_source_kafka(const NodeContext& ctx, std::optional<RowReceiver> input,
                             std::optional<RowSender> output);

}  // namespace kx
