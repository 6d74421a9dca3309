/*
 * Gathers a node's broker settings from its connection resource, then from the node itself, then
 * from defaults. An empty text or a zero number in the resource counts as not set, so the next
 * source fills it. mqtt_qos goes the other way round and asks the node first.
 */
#include "connect/mqtt/mqtt_connection.hpp"

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <sodium.h>

#include "engine/plan/settings_getters.hpp"

namespace kx {
namespace {

// The resource's non-zero number, else the node's number (0 included), else `fallback`.
std::uint64_t number(const NodeSpec& spec, std::string_view key, std::uint64_t fallback) {
  // With a fallback of 60, a resource value of 30 wins over the node's 20; if both hold 0 the
  // result is 0, not 60.
  const std::uint64_t own = get_prop_u64(spec, key, fallback);
  if (const std::uint64_t r = get_resource_u64(spec, key, 0); r != 0) return r;
  return own;
}

std::optional<std::string> present(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

std::string default_client_id() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  // The random part is padded to eight digits: 255 is written 000000ff.
  return fmt::format("kestrel_{}_{:08x}", ms.count(), randombytes_random());
}

// The first non-empty text, else empty.
std::string first_of(std::initializer_list<std::string> texts) {
  for (const std::string& t : texts)
    if (!t.empty()) return t;
  return {};
}

}  // namespace

MqttConnectionParams mqtt_connection(const NodeSpec& spec) {
  // Every key is read, the node's own too: they fill what the resource leaves empty.
  const std::string user = first_of({get_resource_str(spec, "username", ""), get_resource_str(spec, "user", ""),
                                     get_prop_str(spec, "username", "")});
  const std::string password = first_of({get_resource_str(spec, "password", ""), get_prop_str(spec, "password", "")});
  const std::string client_id = first_of({get_resource_str(spec, "clientId", ""), get_prop_str(spec, "clientId", "")});
  const std::string use_tls = get_resource_str(spec, "useTls", "");
  const std::string scheme = first_of({get_resource_str(spec, "scheme", ""), get_prop_str(spec, "scheme", "mqtt")});
  const std::string host = first_of({get_resource_str(spec, "broker", ""), get_resource_str(spec, "host", ""),
                                     get_prop_str(spec, "host", "localhost")});
  const std::string clean =
      first_of({get_resource_str(spec, "cleanSession", ""), get_prop_str(spec, "cleanSession", "true")});

  MqttConnectionParams p;
  p.username = present(user);
  p.password = present(password);
  // Never empty, so mqtt_options accepts these settings with the clean session off as well.
  p.client_id = client_id.empty() ? default_client_id() : client_id;
  // Only the exact texts "true" and "false" decide, and "false" wins even over the scheme "mqtts";
  // anything else leaves it to the scheme.
  p.use_tls = use_tls == "true" || use_tls == "false" ? use_tls == "true" : scheme == "mqtts" || scheme == "wss";
  p.host = host;
  // Needs use_tls settled first, as the default port depends on it.
  p.port = static_cast<std::uint16_t>(number(spec, "port", p.use_tls ? 8883 : 1883));
  p.keep_alive = number(spec, "keepAlive", 60);
  p.clean_session = clean != "false";
  p.connect_timeout = number(spec, "connectTimeout", 10);
  return p;
}

std::uint64_t mqtt_qos(const NodeSpec& spec) { return get_prop_u64(spec, "qos", get_resource_u64(spec, "qos", 1)); }

}  // namespace kx
