#include "nodes/messaging/sink_activemq.hpp"
#include "engine/exec/settings_boundary.hpp"

#include <vector>

#include <fmt/format.h>

#include "connect/stomp/broker_connection.hpp"
#include "connect/stomp/stomp_publish.hpp"
#include "engine/exec/node_messages.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/rows/row_json.hpp"
#include "engine/text/base64.hpp"
#include "engine/values/value_text.hpp"
#include "engine/exec/preview_writes.hpp"
#include "nodes/arm_clock.hpp"
#include "nodes/record_preview_writes.hpp"

namespace kx {

std::string activemq_row_body(const Row& row, std::string_view serialization) {
  if (serialization == "text" && !row.values.empty()) return value_to_text(row.values.front());
  std::string json = row_to_json_in_order(row).dump(-1, ' ', false, Json::error_handler_t::replace);
  if (serialization == "bytes") {
    return base64_encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
  }
  return json;
}

NodeOutcome run_sink_activemq(const NodeContext& ctx, std::optional<RowReceiver> input,
                              std::optional<RowSender> output) {
  const std::string& node_id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("sink_activemq {}: {}", node_id, spec.error()));
  const std::string protocol = get_prop_str(*spec, "protocol", "stomp");
  StompPublishRequest request;
  request.destination = get_prop_str(*spec, "destination", "pipeline.output");
  request.dest_type = get_prop_str(*spec, "destType", "queue");
  const std::string serialization = get_prop_str(*spec, "serialization", "json");
  request.persistent = get_prop_str(*spec, "persistent", "true") != "false";
  request.priority = static_cast<std::uint8_t>(std::min<std::uint64_t>(get_prop_u64(*spec, "priority", 4), 9));
  request.ttl = get_prop_u64(*spec, "ttl", 0);
  const std::string correlation_field = get_prop_str(*spec, "correlationIdField", "");
  request.connection = broker_connection(*spec);
  if (protocol != "stomp") {
    return std::unexpected(
        fmt::format("ActiveMQ Producer: protocol '{}' is not supported \u2014 use STOMP (port 61613)", protocol));
  }
  if (auto end = settings_read(ctx, *spec, "sink_activemq")) return *end;
  const auto correlation_of = [&correlation_field](const Row& row) -> std::optional<std::string> {
    if (correlation_field.empty()) return std::nullopt;
    const Value* v = row_get(row, correlation_field);
    return v ? std::optional<std::string>(value_to_text(*v)) : std::nullopt;
  };
  if (ctx.preview_writes) {
    ctx.preview_writes->target(fmt::format("ActiveMQ {}:{}, {} {}", request.connection.host, request.connection.port,
                                           request.dest_type, request.destination));
    return record_preview_writes(ctx, std::move(input), [&](const Row& row) -> std::optional<Row> {
      Row write = preview_write_row({{"destination", request.destination}, {"body", activemq_row_body(row, serialization)}});
      if (auto id = correlation_of(row)) row_insert(write, "correlation_id", Value(std::move(*id)));
      return write;
    });
  }

  std::vector<Row> rows;
  if (input) {
    while (auto row = input->recv(ctx.cancel)) rows.push_back(std::move(*row));
  }
  const auto start = ArmClock::now();
  auto amq_sink_panel = [&](std::string_view level, std::string message) {
    emit_node_log(ctx.node, ctx.node.label, level, 0, std::move(message), "panel");
  };
  amq_sink_panel("info", fmt::format("ActiveMQ Producer \u2014 {}:{} | {}: {} | {} rows", request.connection.host,
                            request.connection.port, request.dest_type, request.destination, rows.size()));
  if (rows.empty()) {
    amq_sink_panel("warn", "ActiveMQ Producer: no row to publish");
    NodeStats stats{0, 0, 0, elapsed_ms_since(start), std::nullopt};
    emit_node_completed(ctx.node, stats);
    return stats;
  }

  std::uint64_t published = 0;
  std::uint64_t failed = 0;
  for (const Row& row : rows) {
    if (ctx.cancel.stop_requested()) break;
    request.payload = activemq_row_body(row, serialization);
    request.correlation_id = correlation_of(row);
    auto sent = stomp_publish(request, ctx.cancel);
    if (sent) {
      ++published;
      continue;
    }
    ++failed;
    amq_sink_panel("error", fmt::format("ActiveMQ Producer: publish failed \u2014 {}", sent.error()));
    if (failed > 5) {
      return std::unexpected(
          publish_failure(ctx, fmt::format("sink_activemq {}: too many publish errors ({})", node_id, failed)));
    }
  }
  amq_sink_panel("ok", fmt::format("ActiveMQ Producer: {} messages published ({} errors)", published, failed));
  std::uint64_t rows_out = 0;
  if (output) {
    Row summary = row_new();
    row_set(summary, "_amq_published", Value(static_cast<std::int64_t>(published)));
    row_set(summary, "_amq_errors", Value(static_cast<std::int64_t>(failed)));
    row_set(summary, "destination", Value(request.destination));
    row_set(summary, "completed_at", Value(utc_rfc3339(std::chrono::system_clock::now())));
    output->send(std::move(summary), ctx.cancel);
    rows_out = 1;
  }
  NodeStats stats{rows.size(), rows_out, failed, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
