#include "nodes/directory/ldap_settings.hpp"

#include <cstdint>
#include <optional>

#include "engine/plan/settings_getters.hpp"
#include "engine/text/ascii_text.hpp"

namespace kx {
namespace {

std::optional<std::uint64_t> number(const NodeSpec& spec, bool from_resource, std::string_view key) {
  if (from_resource) {
    auto it = spec.resource.find(std::string(key));
    return it == spec.resource.end() ? std::nullopt : parse_lenient_u64(*it);
  }
  const Json* value = get_prop(spec, key);
  return value == nullptr ? std::nullopt : parse_lenient_u64(*value);
}

bool false_word(std::string_view text) {
  for (std::string_view word : {"false", "no", "0", "off"})
    if (ascii_iequals(text, word)) return true;
  return false;
}

}  // namespace

LdapConnection ldap_node_connection(const NodeSpec& spec) {
  const bool from_resource = spec.resource.is_object();
  auto text = [&](std::string_view key, std::string_view fallback) {
    return from_resource ? get_resource_str(spec, key, fallback) : get_prop_str(spec, key, fallback);
  };
  LdapConnection c;
  c.host = text("host", "");
  const auto port = number(spec, from_resource, "port");
  c.port = static_cast<std::uint16_t>(port && *port <= 65535 ? *port : 636);
  c.tls_mode = text("tlsMode", "ldaps");
  c.verify_cert = !false_word(text("verifyCert", "true"));
  c.bind_dn = text("bindDN", "");
  c.password = text("password", "");
  c.base_dn = text("baseDN", "");
  c.connect_timeout_sec = number(spec, from_resource, "connectTimeout").value_or(10);
  if (from_resource) {
    if (std::string own = get_prop_str(spec, "baseDN", ""); !own.empty()) c.base_dn = std::move(own);
  }
  return c;
}

}  // namespace kx
