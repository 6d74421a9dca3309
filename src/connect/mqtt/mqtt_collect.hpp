// The messages of one subscription over a connection of its own: connect, CONNACK,
// SUBSCRIBE (a refusal in the SUBACK fails), then messages until a count or a
// deadline, then DISCONNECT. Shared by the MQTT source and the desktop's subscribe
// command. Runs on its caller's thread; nothing is shared.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "connect/mqtt/mqtt_params.hpp"

namespace kx {

struct MqttReceived {
  std::string topic;
  std::string payload;  // the bytes as received
  int qos = 0;
  bool retain = false;
  std::string received_at;  // RFC 3339, UTC, when the message was taken
  int packet_id = 0;        // the broker's packet id; a resend of the message keeps it
};

// Called for each message as it arrives, before the broker is acknowledged it: true
// takes it, false drops it (it is acknowledged all the same); an error ends the
// collection with that error, the message unacknowledged.
using MqttTake = std::function<std::expected<bool, std::string>(const MqttReceived&)>;

struct MqttCollected {
  std::vector<MqttReceived> messages;  // in arrival order
  // "MQTT connection error: {}" when the connection broke after the subscription;
  // the messages taken before stay.
  std::optional<std::string> broken;
};

// QoS by mqtt_qos_setting; max_messages 0 takes none (and subscribes only with
// subscribe_when_taking_none, then ending at the SUBACK); the window (timeout_ms)
// starts after the CONNACK. A stop request ends the collection with what it has;
// what the connection had already read is taken too, as it is acknowledged on
// DISCONNECT. With `take`, each message goes through it before its acknowledgement.
// Errors: the texts of mqtt_options and mqtt_wait_connack, "MQTT connection
// failed: {}", "MQTT subscribe failed: {}", "MQTT subscribe refused".
std::expected<MqttCollected, std::string> mqtt_collect(const MqttSubscribeRequest& request, std::stop_token stop = {},
                                                        const MqttTake& take = {});

}  // namespace kx
