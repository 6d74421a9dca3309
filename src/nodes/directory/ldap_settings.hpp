// The directory connection of the LDAP nodes: from their connection resource when
// one is attached (no mixing with the node's own settings), else from the node's
// settings; the node's non-empty `baseDN` wins either way. Reads settings only;
// safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "connect/ldap/ldap_params.hpp"
#include "engine/plan/node_spec.hpp"

namespace kx {

// host (empty), port (636 unless a number 0..65535, "+" allowed), tlsMode ("ldaps"),
// verifyCert (on unless "false", "no", "0" or "off" in any case), bindDN, password
// (secret references expanded), baseDN, connectTimeout (10 s unless a number).
LdapConnection ldap_node_connection(const NodeSpec& spec);

// Why the nodes cannot start with this connection: no host, or a TLS mode the
// connection does not know; none when it can be tried.
std::optional<std::string> ldap_connection_refusal(const LdapConnection& c);

}  // namespace kx
