// The directory connection of the LDAP nodes: from their connection resource when
// one is attached (no mixing with the node's own settings), else from the node's
// settings; the node's non-empty `baseDN` wins either way. Reads settings only;
// safe from any thread.
#pragma once

#include "connect/ldap/ldap_params.hpp"
#include "engine/plan/node_spec.hpp"

namespace kx {

// host (empty), port (636 unless a number 0..65535, "+" allowed), tlsMode ("ldaps"),
// verifyCert (on unless "false", "no", "0" or "off" in any case), bindDN, password
// (secret references expanded), baseDN, connectTimeout (10 s unless a number).
LdapConnection ldap_node_connection(const NodeSpec& spec);

}  // namespace kx
