// How to reach and bind to an LDAP directory: read by the desktop's LDAP test from
// its request and built by the LDAP nodes from their settings. A plain record.
#pragma once

#include <cstdint>
#include <string>

namespace kx {

struct LdapConnection {
  std::string host;
  std::uint16_t port = 0;
  std::string tls_mode;  // "ldaps", "starttls", "none" or "plain"
  bool verify_cert = false;
  std::string bind_dn;   // empty: anonymous, no bind
  std::string password;
  std::string base_dn;
  std::uint64_t connect_timeout_sec = 0;
};

}  // namespace kx
