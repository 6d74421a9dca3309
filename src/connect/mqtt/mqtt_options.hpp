// The settings of every MQTT connection of the system (the MQTT nodes and the
// desktop's MQTT commands), made from MqttConnectionParams. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "connect/mqtt/mqtt_params.hpp"

namespace kx {

// Largest MQTT packet sent or accepted, in bytes.
inline constexpr std::size_t kMqttMaxPacket = 10240;
// QoS 1 and 2 messages unacknowledged at once.
inline constexpr int kMqttMaxInflight = 100;

// A node's QoS setting: its low eight bits, 0 and 2 as they are, anything else 1.
inline int mqtt_qos_setting(std::uint64_t setting) {
  const unsigned low = static_cast<unsigned>(setting & 0xFF);
  return low == 0 ? 0 : low == 2 ? 2 : 1;
}

struct MqttClientOptions {
  std::string host;
  std::uint16_t port = 0;
  std::string client_id;
  std::optional<std::pair<std::string, std::string>> credentials;  // user name, password
  int keep_alive = 0;  // seconds; 0: no pings
  bool clean_session = true;
  bool use_tls = false;  // chain and host name verified against tls_ca_file_override()
};

// Credentials only when both the user name and the password are present (an empty
// text counts); a keep-alive above 65535 s is sent as 65535, and one of 1 to 4 s as
// 5 (the client's least). A persistent session (clean session off) without a client
// id is refused: "MQTT: clean session off needs a client id".
std::expected<MqttClientOptions, std::string> mqtt_options(const MqttConnectionParams& params);

}  // namespace kx
