// Opening an LDAP connection (libldap, synchronous) and binding with a service
// account or a user. Verification of the server certificate (chain and host name)
// is on unless the connection asks otherwise; the CA trusted is
// tls_ca_file_override(), else the system's store. Error texts never carry the
// password. Blocking; the returned handle is used by one thread at a time.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "connect/ldap/ldap_params.hpp"

typedef struct ldap LDAP;

namespace kx {

struct LdapUnbind {
  void operator()(LDAP* ld) const;
};
// Dropping the handle closes the connection without an unbind request.
using LdapHandle = std::unique_ptr<LDAP, LdapUnbind>;

struct LdapConnectError {
  std::string text;
  // The server's result code when it answered the bind with a failure (49: invalid
  // credentials); none for connection and client failures.
  std::optional<int> bind_result;
};

// "ldap://host:port" or "ldaps://host:port" (IPv6 addresses in brackets).
std::string ldap_url(const LdapConnection& c);

// Whether `mode` is one ldap_connect takes: "ldaps", "starttls", "none", "plain".
bool ldap_tls_mode_known(std::string_view mode);

// Connects (StartTLS for "starttls", TLS from the first byte for "ldaps", plain for
// "none" and "plain"; any other mode fails with "unknown tlsMode '{}'"), then binds
// with bind_dn and password unless bind_dn is empty, all within
// max(connect_timeout_sec, 1) seconds: a server that does not answer in time gives
// the reason "Timed out (-5); no answer within {} s", a stop request "stopped". A
// bind DN with an empty password is refused before anything is sent.
std::expected<LdapHandle, LdapConnectError> ldap_connect(const LdapConnection& c, std::stop_token stop = {});

// Sends an unbind request and closes the connection; errors are ignored.
void ldap_unbind(LdapHandle handle);

// libldap's text for `code` with the code and, when not empty, the server's
// diagnostic message: "Invalid credentials (49); detail".
std::string ldap_code_text(int code, std::string_view diagnostic);
// The same with the connection's last diagnostic message.
std::string ldap_result_text(LDAP* ld, int code);

}  // namespace kx
