#include "nodes/messaging/source_mqtt.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "connect/mqtt/mqtt_client.hpp"
#include "connect/mqtt/mqtt_connection.hpp"
#include "engine/exec/node_messages.hpp"
#include "engine/json/json_reader.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/text/utf8.hpp"
#include "nodes/arm_clock.hpp"
#include "nodes/messaging/message_payload.hpp"
#include "nodes/collect_input_rows.hpp"

namespace kx {
namespace {

struct MqttSourceSettings {
  std::string topic;
  int qos = 1;
  std::uint64_t window_ms = 5000;
  std::uint64_t max_queue = 1000;
  std::string payload_format;
};

struct MqttSourceHeld {
  std::string topic;
  std::string payload;
  int qos = 0;
  bool retain = false;
  std::string received_at;
};

Row mqtt_source_row(MqttSourceHeld& m, bool as_json) {
  Row row = row_new();
  row_set(row, "topic", Value(std::move(m.topic)));
  row_set(row, "payload", message_payload_value(m.payload, as_json));
  row_set(row, "qos", Value(static_cast<std::int64_t>(m.qos)));
  row_set(row, "retain", Value(m.retain));
  row_set(row, "received_at", Value(std::move(m.received_at)));
  return row;
}

}  // namespace

NodeOutcome run_source_mqtt(const NodeContext& ctx, std::optional<RowReceiver> input, std::optional<RowSender> output) {
  const std::string& node_id = ctx.node.node_id;
  if (auto param = collect_input_rows(node_id, "source_mqtt", std::move(input), ctx.cancel); !param) {
    return std::unexpected(std::move(param.error()));
  }
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("source_mqtt {}: {}", node_id, spec.error()));
  auto fail = [&](std::string_view text) {
    return std::unexpected(publish_failure(ctx, fmt::format("source_mqtt {}: {}", node_id, text)));
  };
  if (!spec->resource.is_object()) return fail("no MQTT resource configured (select a broker in the node panel)");
  const MqttConnectionParams connection = mqtt_connection(*spec);
  MqttSourceSettings s;
  s.topic = get_prop_str(*spec, "topic", "sensor/+/data");
  s.qos = mqtt_qos_setting(get_prop_u64(*spec, "qos", 1));
  s.window_ms = get_prop_u64(*spec, "subscribeTimeout", 5000);
  s.max_queue = get_prop_u64(*spec, "maxQueue", 1000);
  s.payload_format = get_prop_str(*spec, "payloadFormat", "json");
  report_unused_props(*spec, "source_mqtt", node_id);
  if (!output) return NodeStats{};

  const auto start = ArmClock::now();
  emit_node_log(ctx.node, ctx.node.label, "info",
                0, fmt::format("MQTT: {}:{} | topic {} | timeout {}ms", connection.host, connection.port, s.topic,
                               s.window_ms),
                "panel");
  auto options = mqtt_options(connection);
  if (!options) return fail(options.error());
  auto client = MqttClient::create(*options);
  if (!client) return fail(client.error());
  if (auto c = (*client)->connect(); !c) return fail(fmt::format("MQTT connection failed: {}", c.error()));
  if (auto ack = mqtt_wait_connack(**client, connection.connect_timeout, ctx.cancel); !ack) {
    if (ctx.cancel.stop_requested()) return std::unexpected(std::string("stopped"));
    return fail(ack.error());
  }
  auto mid = (*client)->subscribe(s.topic, s.qos);
  if (!mid) return fail(fmt::format("MQTT subscribe failed: {}", mid.error()));

  std::vector<MqttSourceHeld> held;
  std::optional<std::string> broken;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.window_ms);
  while (held.size() < s.max_queue) {
    auto event = (*client)->next_event(deadline, ctx.cancel);
    if (!event) break;
    if (event->kind == MqttEvent::Kind::SubAck && event->mid == *mid) {
      for (int granted : event->granted)
        if (granted == 0x80) return fail("MQTT subscribe refused");
    } else if (event->kind == MqttEvent::Kind::Publish) {
      held.push_back({std::move(event->topic), std::move(event->payload), event->qos, event->retain,
                      utc_rfc3339(std::chrono::system_clock::now())});
    } else if (event->kind == MqttEvent::Kind::ConnectionError) {
      broken = fmt::format("MQTT connection error: {}", event->error);
      break;
    }
  }
  (*client)->disconnect();
  client->reset();
  emit_node_log(ctx.node, ctx.node.label, "info", 0, fmt::format("MQTT: received {} messages", held.size()), "panel");

  const bool as_json = s.payload_format == "json";
  std::uint64_t sent = 0;
  for (MqttSourceHeld& m : held) {
    ++sent;
    if (output->send(mqtt_source_row(m, as_json), ctx.cancel) != SendStatus::Sent) break;
  }
  if (broken) return fail(*broken);
  NodeStats stats{0, sent, 0, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
