// How to reach an MQTT broker, and what a subscription or a publish asks of it:
// the requests shared by the MQTT nodes and the desktop's MQTT commands. Plain
// records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kx {

struct MqttConnectionParams {
  std::string host;
  std::uint16_t port = 0;
  std::string client_id;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::uint64_t keep_alive = 0;  // seconds; 0: no keep-alive pings
  bool clean_session = false;
  bool use_tls = false;
  std::uint64_t connect_timeout = 10;  // seconds to wait for the broker's CONNACK
};

struct MqttSubscribeRequest {
  MqttConnectionParams connection;
  std::string topic;
  std::uint8_t qos = 0;
  std::uint64_t timeout_ms = 0;
  std::size_t max_messages = 0;
  // With max_messages 0: subscribe all the same and check the broker's SUBACK.
  bool subscribe_when_taking_none = false;
};

struct MqttPublishRequest {
  MqttConnectionParams connection;
  std::string topic;
  std::string payload;
  std::uint8_t qos = 0;
  bool retain = false;
};

}  // namespace kx
