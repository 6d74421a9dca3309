#include "nodes/messaging/sink_mqtt.hpp"
#include "engine/exec/settings_boundary.hpp"

#include <chrono>

#include <fmt/format.h>

#include "connect/mqtt/mqtt_options.hpp"
#include "connect/mqtt/mqtt_publish_message.hpp"
#include "connect/mqtt/mqtt_connection.hpp"
#include "engine/exec/node_messages.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/text/base64.hpp"
#include "engine/values/value_text.hpp"
#include "nodes/arm_clock.hpp"
#include "nodes/file/file_sink_partitions.hpp"
#include "nodes/record_preview_writes.hpp"
#include "nodes/row_rendering.hpp"
#include "engine/exec/preview_writes.hpp"

namespace kx {
namespace {

struct MqttSinkSettings {
  std::string topic;
  std::string topic_field;
  int qos = 1;
  bool retain = false;
  std::string serialization;
};

}  // namespace

std::string mqtt_row_payload(const Row& row, std::string_view serialization) {
  if (serialization == "text" && !row.values.empty()) {
    const std::vector<std::string> names = sorted_column_names(row);
    const Value* first = row_get(row, names.front());
    return first ? value_to_text(*first) : std::string();
  }
  std::string json = row_to_json_object(row).dump(-1, ' ', false, Json::error_handler_t::replace);
  if (serialization == "bytes") {
    return base64_encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
  }
  return json;
}

NodeOutcome run_sink_mqtt(const NodeContext& ctx, RowReceiver input, std::optional<RowSender> output) {
  const std::string& node_id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("sink_mqtt {}: {}", node_id, spec.error()));
  if (!spec->resource.is_object()) {
    return std::unexpected(publish_failure(
        ctx, fmt::format("sink_mqtt {}: no MQTT resource configured (select a broker in the node panel)", node_id)));
  }
  const MqttConnectionParams connection = mqtt_connection(*spec);
  MqttSinkSettings s;
  s.topic = get_prop_str(*spec, "topic", "pipeline/output");
  s.topic_field = get_prop_str(*spec, "topicField", "");
  s.qos = mqtt_qos_setting(mqtt_qos(*spec));
  s.retain = get_prop_bool(*spec, "retain", false);
  s.serialization = get_prop_str(*spec, "serialization", "json");
  if (auto end = settings_read(ctx, *spec, "sink_mqtt")) return *end;
  const auto topic_of = [&s](const Row& row) {
    if (s.topic_field.empty()) return s.topic;
    const Value* field = row_get(row, s.topic_field);
    return field ? value_to_text(*field) : s.topic;
  };
  if (ctx.preview_writes) {
    ctx.preview_writes->target(fmt::format("MQTT broker {}:{}, QoS {}{}", connection.host, connection.port, s.qos,
                                           s.retain ? ", retained" : ""));
    return record_preview_writes(ctx, std::move(input), [&](const Row& row) -> std::optional<Row> {
      return preview_write_row({{"topic", topic_of(row)}, {"payload", mqtt_row_payload(row, s.serialization)}});
    });
  }

  const auto start = ArmClock::now();
  std::uint64_t rows_in = 0;
  std::uint64_t published = 0;
  std::uint64_t errors = 0;
  while (auto row = input.recv(ctx.cancel)) {
    ++rows_in;
    const std::string topic = topic_of(*row);
    auto delivered = mqtt_publish_message(
        {connection, topic, mqtt_row_payload(*row, s.serialization), static_cast<std::uint8_t>(s.qos), s.retain},
        ctx.cancel);
    if (delivered) {
      ++published;
      continue;
    }
    ++errors;
    emit_node_log(ctx.node, ctx.node.label, "error", 0,
                  fmt::format("MQTT: publish to '{}' failed \u2014 {}", topic, delivered.error()), "panel");
    if (errors > 5) {
      return std::unexpected(
          publish_failure(ctx, fmt::format("sink_mqtt {}: too many publish errors ({})", node_id, errors)));
    }
  }
  emit_node_log(ctx.node, ctx.node.label, "info",
                0, fmt::format("MQTT: {} messages published, {} errors", published, errors), "panel");
  const std::uint64_t elapsed = elapsed_ms_since(start);
  if (output) {
    Row summary = row_new();
    row_insert(summary, "_mqtt_published", Value(static_cast<std::int64_t>(published)));
    row_insert(summary, "_mqtt_errors", Value(static_cast<std::int64_t>(errors)));
    row_insert(summary, "topic", Value(s.topic));
    row_insert(summary, "completed_at", Value(DateTime{rfc3339_text(local_now())}));
    output->send(std::move(summary), ctx.cancel);
  }
  NodeStats stats{rows_in, published, errors, elapsed, std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
