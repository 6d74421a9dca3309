#include "connect/mqtt/mqtt_connection.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

#include <fmt/format.h>
#include <sodium.h>

#include "engine/plan/settings_getters.hpp"

namespace kx {
namespace {

// The node setting's number when it reads as one (0 included).
std::optional<std::uint64_t> prop_number(const NodeSpec& spec, std::string_view key) {
  const Json* value = get_prop(spec, key);
  return value == nullptr ? std::nullopt : parse_lenient_u64(*value);
}

// The resource's non-zero number, else the node's number, else `fallback`.
std::uint64_t number(const NodeSpec& spec, std::string_view key, std::uint64_t fallback) {
  if (const std::uint64_t r = get_resource_u64(spec, key, 0); r != 0) return r;
  return prop_number(spec, key).value_or(fallback);
}

std::optional<std::string> present(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

std::string default_client_id() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return fmt::format("kestrel_{}_{:08x}", ms.count(), randombytes_random());
}

}  // namespace

MqttConnectionParams mqtt_connection(const NodeSpec& spec) {
  MqttConnectionParams p;
  std::string user = get_resource_str(spec, "username", "");
  if (user.empty()) user = get_resource_str(spec, "user", "");
  if (user.empty()) user = get_prop_str(spec, "username", "");
  p.username = present(std::move(user));
  std::string password = get_resource_str(spec, "password", "");
  if (password.empty()) password = get_prop_str(spec, "password", "");
  p.password = present(std::move(password));
  p.client_id = get_resource_str(spec, "clientId", "");
  if (p.client_id.empty()) p.client_id = get_prop_str(spec, "clientId", "");
  if (p.client_id.empty()) p.client_id = default_client_id();

  const std::string use_tls = get_resource_str(spec, "useTls", "");
  if (use_tls == "true" || use_tls == "false") {
    p.use_tls = use_tls == "true";
  } else {
    std::string scheme = get_resource_str(spec, "scheme", "");
    if (scheme.empty()) scheme = get_prop_str(spec, "scheme", "mqtt");
    p.use_tls = scheme == "mqtts" || scheme == "wss";
  }
  p.host = get_resource_str(spec, "broker", "");
  if (p.host.empty()) p.host = get_resource_str(spec, "host", "");
  if (p.host.empty()) p.host = get_prop_str(spec, "host", "localhost");
  p.port = static_cast<std::uint16_t>(number(spec, "port", p.use_tls ? 8883 : 1883));
  p.keep_alive = number(spec, "keepAlive", 60);
  std::string clean = get_resource_str(spec, "cleanSession", "");
  if (clean.empty()) clean = get_prop_str(spec, "cleanSession", "true");
  p.clean_session = clean != "false";
  p.connect_timeout = number(spec, "connectTimeout", 10);
  return p;
}

}  // namespace kx
