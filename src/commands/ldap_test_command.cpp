#include "commands/ldap_test_command.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "commands/connection_test_result.hpp"
#include "commands/time_limited_job.hpp"
#include "connect/ldap/ldap_connect.hpp"
#include "engine/secrets/secret_store.hpp"
#include "nodes/arm_clock.hpp"

namespace kx::cmd {
namespace {

using LdapConnected = std::expected<LdapHandle, LdapConnectError>;

struct LdapProbe {
  LdapConnected connected;
  bool timed_out = false;
};

// ldap_connect raced against the connection's time limit, which alone decides: the
// attempt's own waits get a longer one (and libldap bounds neither the TLS handshake of
// ldaps nor every wait on a server that accepts and never answers). A connection that
// comes later is closed when its result is dropped.
LdapProbe connect_within_limit(LdapConnection c, std::uint64_t limit_sec) {
  c.connect_timeout_sec = own_limit_beyond(limit_sec);
  auto outcome =
      run_within_limit<LdapConnected>([c] { return ldap_connect(c); }, std::chrono::seconds(limit_sec));
  if (outcome.value) return {std::move(*outcome.value)};
  if (!outcome.failure) return {std::unexpected(LdapConnectError{}), true};
  return {std::unexpected(LdapConnectError{
      fmt::format("LDAP: connection to {} failed — {}", ldap_url(c), *outcome.failure), {}})};
}

}  // namespace

CommandReply ldap_test(LdapConnection connection) {
  const std::string requested_host = connection.host;
  connection.host = expand_secret_refs(connection.host);
  connection.bind_dn = expand_secret_refs(connection.bind_dn);
  connection.password = expand_secret_refs(connection.password);

  const auto start = ArmClock::now();
  const std::uint64_t limit = std::max<std::uint64_t>(connection.connect_timeout_sec, 1);
  LdapProbe probe = connect_within_limit(connection, limit);
  const std::uint64_t elapsed = elapsed_ms_since(start);
  if (probe.timed_out) {
    const std::string message =
        fmt::format("Timeout: no response from {}:{} within {}s", requested_host, connection.port, limit);
    return connection_test_result_json({false, mask_secret_values(message), elapsed});
  }
  if (!probe.connected)
    return connection_test_result_json({false, mask_secret_values(probe.connected.error().text), elapsed});
  ldap_unbind(std::move(*probe.connected));
  const char* step = connection.bind_dn.empty() ? "connection (anonymous)" : "connection + service bind";
  const std::string message =
      fmt::format("{} to {}:{} succeeded ({}ms)", step, requested_host, connection.port, elapsed);
  return connection_test_result_json({true, mask_secret_values(message), elapsed});
}

}  // namespace kx::cmd
