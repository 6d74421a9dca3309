// The MQTT broker of a node: its connection resource first, the node's own
// settings after, then the defaults. Reads the clock only (for the default client
// id); safe from any thread.
#pragma once

#include <cstdint>

#include "connect/mqtt/mqtt_params.hpp"
#include "engine/plan/node_spec.hpp"

namespace kx {

// host ("broker", "host"; "localhost"), TLS ("useTls" "true"/"false", else the
// scheme "mqtts" or "wss"), port (8883 with TLS, else 1883), client id ("clientId",
// else "kestrel_" + milliseconds since 1970 + "_" + 8 random hexadecimal digits,
// so that two nodes starting in one millisecond never share a session), user name,
// password (absent when empty), keep-alive (60), clean session (on unless
// "false"), connect time limit (10 s).
MqttConnectionParams mqtt_connection(const NodeSpec& spec);

// The QoS setting of a node: its own "qos", else its resource's, else 1 (not yet
// mapped with mqtt_qos_setting).
std::uint64_t mqtt_qos(const NodeSpec& spec);

}  // namespace kx
