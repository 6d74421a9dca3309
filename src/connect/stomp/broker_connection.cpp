#include "connect/stomp/broker_connection.hpp"

#include "engine/plan/settings_getters.hpp"

namespace kx {

StompConnectionParams broker_connection(const NodeSpec& spec) {
  StompConnectionParams p;
  if (spec.resource.is_object()) {
    p.host = get_resource_str(spec, "host", "localhost");
    p.port = static_cast<std::uint16_t>(get_resource_u64(spec, "port", 61613));
    p.username = get_resource_str(spec, "username", "");
    if (p.username.empty()) p.username = get_resource_str(spec, "user", "admin");
    p.password = get_resource_str(spec, "password", "");
    p.vhost = get_resource_str(spec, "vhost", "/");
    p.use_tls = get_resource_str(spec, "tls", "false") == "true";
    return p;
  }
  p.host = get_prop_str(spec, "host", "localhost");
  const std::string protocol = get_prop_str(spec, "protocol", "stomp");
  const std::uint64_t by_protocol = protocol == "stomp" ? 61613 : protocol == "amqp" ? 5672 : 61616;
  p.port = static_cast<std::uint16_t>(get_prop_u64(spec, "port", by_protocol));
  p.username = get_prop_str(spec, "username", "admin");
  p.password = get_prop_str(spec, "password", "");
  p.vhost = get_prop_str(spec, "vhost", "/");
  p.use_tls = get_prop_str(spec, "tls", "false") == "true";
  return p;
}

}  // namespace kx
