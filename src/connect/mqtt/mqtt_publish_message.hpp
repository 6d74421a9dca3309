// One message published over a connection of its own: connect, CONNACK, PUBLISH,
// the broker's acknowledgement awaited for QoS 1 and 2, DISCONNECT. Shared by the
// MQTT sink and the desktop's publish command.
// Runs on its caller's thread; nothing is shared.
#pragma once

#include <chrono>
#include <expected>
#include <stop_token>
#include <string>

#include "connect/mqtt/mqtt_params.hpp"

namespace kx {

inline constexpr auto kMqttAckWait = std::chrono::seconds(5);

// QoS by mqtt_qos_setting. Errors: the texts of mqtt_options and mqtt_wait_connack,
// "MQTT connection failed: {}", "MQTT publish failed: {}", "MQTT ack failed: {}"
// (also when no acknowledgement came within 5 s: a message the broker did not
// confirm counts as not published).
std::expected<void, std::string> mqtt_publish_message(const MqttPublishRequest& request, std::stop_token stop = {});

}  // namespace kx
