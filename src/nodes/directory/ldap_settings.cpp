#include "nodes/directory/ldap_settings.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "connect/ldap/ldap_connect.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/text/ascii_text.hpp"

namespace kx {
namespace {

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
  auto number = [&](std::string_view key, std::uint64_t fallback) {
    return from_resource ? get_resource_u64(spec, key, fallback) : get_prop_u64(spec, key, fallback);
  };
  LdapConnection c;
  c.host = text("host", "");
  const std::uint64_t port = number("port", 636);
  c.port = static_cast<std::uint16_t>(port <= 65535 ? port : 636);
  c.tls_mode = text("tlsMode", "ldaps");
  c.verify_cert = !false_word(text("verifyCert", "true"));
  c.bind_dn = text("bindDN", "");
  c.password = text("password", "");
  c.base_dn = text("baseDN", "");
  c.connect_timeout_sec = number("connectTimeout", 10);
  if (from_resource) {
    if (std::string own = get_prop_str(spec, "baseDN", ""); !own.empty()) c.base_dn = std::move(own);
  }
  return c;
}

std::optional<std::string> ldap_connection_refusal(const LdapConnection& c) {
  if (c.host.empty()) return "host not configured (connect an LDAP resource)";
  if (!ldap_tls_mode_known(c.tls_mode)) return fmt::format("unknown tlsMode '{}'", c.tls_mode);
  return std::nullopt;
}

}  // namespace kx
