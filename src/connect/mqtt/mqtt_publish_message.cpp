#include "connect/mqtt/mqtt_publish_message.hpp"

#include <fmt/format.h>

#include "connect/mqtt/mqtt_client.hpp"
#include "connect/mqtt/mqtt_options.hpp"

namespace kx {

std::expected<void, std::string> mqtt_publish_message(const MqttPublishRequest& request, std::stop_token stop) {
  auto client = mqtt_open(request.connection, stop);
  if (!client) return std::unexpected(std::move(client.error()));
  MqttClient& c = **client;
  auto mid = c.publish(request.topic, request.payload, mqtt_qos_setting(request.qos), request.retain);
  if (!mid) return std::unexpected(fmt::format("MQTT publish failed: {}", mid.error()));
  // QoS 0 is done once the packet is written; 1 and 2 once the broker has it.
  const auto deadline = std::chrono::steady_clock::now() + kMqttAckWait;
  std::expected<void, std::string> result =
      std::unexpected(fmt::format("MQTT ack failed: no acknowledgement within {} s", kMqttAckWait.count()));
  while (auto event = c.next_event(deadline, stop)) {
    if (event->kind == MqttEvent::Kind::PubAck && event->mid == *mid) {
      result = {};
      break;
    }
    if (event->kind == MqttEvent::Kind::ConnectionError) {
      result = std::unexpected(fmt::format("MQTT ack failed: {}", event->error));
      break;
    }
  }
  c.disconnect();
  return result;
}

}  // namespace kx
