// The desktop's LDAP connection test: connects and, with a bind DN, binds as the
// LDAP nodes do (ldap_connect), then unbinds. `${NAME}` references in the host, the
// bind DN and the password are expanded; known secret values are masked in the
// answer. Blocking; calls are independent.
#pragma once

#include "commands/command_reply.hpp"
#include "connect/ldap/ldap_params.hpp"

namespace kx::cmd {

// Always a ConnectionTestResult: ok with "{step} to {host}:{port} succeeded ({}ms)"
// (step "connection + service bind" or "connection (anonymous)", the host as the
// request gave it), else ok false with ldap_connect's error text. The time covers
// the connection and the bind.
CommandReply ldap_test(LdapConnection connection);

}  // namespace kx::cmd
