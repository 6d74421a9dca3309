/*
 * Turns connection settings into client options, refusing a kept session without the client id by
 * which the broker would find it again.
 */
#include "connect/mqtt/mqtt_options.hpp"

#include <algorithm>

namespace kx {

std::expected<MqttClientOptions, std::string> mqtt_options(const MqttConnectionParams& params) {
  if (!params.clean_session && params.client_id.empty()) {
    return std::unexpected(std::string("MQTT: clean session off needs a client id"));
  }
  MqttClientOptions o;
  o.host = params.host;
  o.port = params.port;
  o.client_id = params.client_id;
  if (params.username && params.password) o.credentials.emplace(*params.username, *params.password);
  const std::uint64_t keep_alive = std::min<std::uint64_t>(params.keep_alive, 65535);
  // 0 stays 0 and turns the keep-alive off; 3 becomes 5, and 70000 becomes 65535, the most MQTT's
  // 16-bit field holds.
  o.keep_alive = keep_alive == 0 ? 0 : static_cast<int>(std::max<std::uint64_t>(keep_alive, 5));
  o.clean_session = params.clean_session;
  o.use_tls = params.use_tls;
  return o;
}

}  // namespace kx
