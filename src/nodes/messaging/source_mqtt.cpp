#include "nodes/messaging/source_mqtt.hpp"
#include "engine/exec/settings_boundary.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "connect/mqtt/mqtt_collect.hpp"
#include "connect/mqtt/mqtt_options.hpp"
#include "connect/mqtt/mqtt_connection.hpp"
#include "engine/exec/either_stop.hpp"
#include "engine/exec/intake_journal.hpp"
#include "engine/exec/node_messages.hpp"
#include "engine/json/json_reader.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/text/base64.hpp"
#include "engine/text/utf8.hpp"
#include "nodes/arm_clock.hpp"
#include "nodes/messaging/message_payload.hpp"
#include "nodes/collect_input_rows.hpp"
#include "nodes/consume_after_commit.hpp"

namespace kx {
namespace {

struct MqttSourceSettings {
  std::string topic;
  int qos = 1;
  std::uint64_t window_ms = 5000;
  std::uint64_t max_queue = 1000;
  std::string payload_format;
};

// The payload by format: "bytes" Base64 of the bytes, else as the broker sources give it.
Value mqtt_payload(std::string_view bytes, std::string_view format) {
  if (format == "bytes") {
    return Value(base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
  }
  return message_payload_value(bytes, format == "json");
}

Row mqtt_source_row(MqttReceived& m, std::string_view payload_format) {
  Row row = row_new();
  row_set(row, "topic", Value(std::move(m.topic)));
  row_set(row, "payload", mqtt_payload(m.payload, payload_format));
  row_set(row, "qos", Value(static_cast<std::int64_t>(m.qos)));
  row_set(row, "retain", Value(m.retain));
  row_set(row, "received_at", Value(std::move(m.received_at)));
  return row;
}

// A message as the intake journal keeps it; its bytes in base64.
std::string journal_payload(const MqttReceived& m) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(m.payload.data());
  return Json{{"topic", m.topic},
              {"payload", base64_encode(std::span<const std::uint8_t>(bytes, m.payload.size()))},
              {"qos", m.qos},
              {"retain", m.retain},
              {"received_at", m.received_at},
              {"packet_id", m.packet_id}}
      .dump();
}

std::optional<MqttReceived> journal_message(const std::string& text) {
  const Json json = Json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  auto bytes = base64_decode(json.value("payload", std::string()));
  if (!bytes) return std::nullopt;
  MqttReceived m;
  m.topic = json.value("topic", std::string());
  m.payload.assign(bytes->begin(), bytes->end());
  m.qos = json.value("qos", 0);
  m.retain = json.value("retain", false);
  m.received_at = json.value("received_at", std::string());
  m.packet_id = json.value("packet_id", 0);
  return m;
}

// A message the broker sends again on reconnecting (one whose acknowledgement it did
// not get) keeps its packet id, topic and payload, and comes before anything new; the
// broker numbers new messages of a session on from the last. So among the first
// messages of a connection, a match with an entry of the journal is that resend.
bool same_message(const MqttReceived& a, const MqttReceived& b) {
  return a.packet_id != 0 && a.packet_id == b.packet_id && a.topic == b.topic && a.payload == b.payload;
}

}  // namespace

NodeOutcome run_source_mqtt(const NodeContext& ctx, std::optional<RowReceiver> input, std::optional<RowSender> output) {
  const std::string& node_id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("source_mqtt {}: {}", node_id, spec.error()));
  auto fail = [&](std::string_view text) {
    return std::unexpected(publish_failure(ctx, fmt::format("source_mqtt {}: {}", node_id, text)));
  };
  if (!spec->resource.is_object()) return fail("no MQTT resource configured (select a broker in the node panel)");
  const MqttConnectionParams connection = mqtt_connection(*spec);
  MqttSourceSettings s;
  s.topic = get_prop_str(*spec, "topic", "sensor/+/data");
  s.qos = mqtt_qos_setting(mqtt_qos(*spec));
  s.window_ms = get_prop_u64(*spec, "subscribeTimeout", 5000);
  s.max_queue = get_prop_u64(*spec, "maxQueue", 1000);
  s.payload_format = get_prop_str(*spec, "payloadFormat", "json");
  if (auto end = settings_read(ctx, *spec, "source_mqtt")) return *end;
  if (auto param = collect_input_rows(node_id, "source_mqtt", std::move(input), ctx.cancel); !param) {
    return std::unexpected(std::move(param.error()));
  }
  if (!output) return NodeStats{};

  // The broker counts a QoS 1 or 2 message as delivered once the client took it:
  // what the node took is kept in the intake journal until its sinks commit it.
  std::optional<IntakeJournal> journal;
  if (s.qos >= 1) {
    auto opened = IntakeJournal::open(intake_journal_dir(), fmt::format("mqtt-{}:{}-{}-{}", connection.host,
                                                                        connection.port, connection.client_id, s.topic));
    if (!opened) return fail(fmt::format("intake journal \u2014 {}", opened.error()));
    journal = std::move(*opened);
  }

  const auto start = ArmClock::now();
  emit_node_log(ctx.node, ctx.node.label, "info",
                0, fmt::format("MQTT: {}:{} | topic {} | timeout {}ms", connection.host, connection.port, s.topic,
                               s.window_ms),
                "panel");
  // Each message is journaled as it arrives, before the broker is acknowledged it; a
  // resend of one the journal holds is dropped, as the journal replays it.
  std::vector<MqttReceived> held;
  if (journal && !journal->pending().empty()) {
    emit_node_log(ctx.node, ctx.node.label, "info", 0,
                  fmt::format("MQTT: {} message(s) taken by an earlier run come first", journal->pending().size()),
                  "panel");
    for (const IntakeEntry& entry : journal->pending())
      if (auto m = journal_message(entry.payload)) held.push_back(std::move(*m));
  }
  std::vector<bool> resent(held.size(), false);
  bool resends_over = held.empty();
  MqttTake take;
  if (journal) {
    take = [&](const MqttReceived& m) -> std::expected<bool, std::string> {
      for (std::size_t i = 0; !resends_over && i < resent.size(); ++i) {
        if (!resent[i] && same_message(held[i], m)) {
          resent[i] = true;
          return false;
        }
      }
      resends_over = true;
      if (auto kept = journal->append(journal_payload(m)); !kept) return std::unexpected("intake journal \u2014 " + kept.error());
      return true;
    };
  }
  MqttSubscribeRequest request{connection, s.topic, static_cast<std::uint8_t>(s.qos), s.window_ms, s.max_queue, true};
  const EitherStop stop(ctx.cancel, ctx.stop_signal.token());
  auto collected = mqtt_collect(request, stop.token(), take);
  if (!collected) {
    if (ctx.cancel.stop_requested()) return std::unexpected(std::string("stopped"));
    return fail(collected.error());
  }
  for (MqttReceived& m : collected->messages) held.push_back(std::move(m));
  const std::optional<std::string>& broken = collected->broken;
  emit_node_log(ctx.node, ctx.node.label, "info", 0, fmt::format("MQTT: received {} messages", collected->messages.size()), "panel");

  std::uint64_t sent = 0;
  bool all_sent = true;
  for (MqttReceived& m : held) {
    ++sent;
    if (output->send(mqtt_source_row(m, s.payload_format), ctx.cancel) != SendStatus::Sent) {
      all_sent = false;
      break;
    }
  }
  output.reset();
  if (journal && all_sent && downstream_committed(ctx)) {
    if (auto released = journal->release_all(); !released)
      emit_node_log(ctx.node, ctx.node.label, "warn", 0, fmt::format("MQTT: intake journal \u2014 {}", released.error()), "panel");
  }
  if (broken) return fail(*broken);
  NodeStats stats{0, sent, 0, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
