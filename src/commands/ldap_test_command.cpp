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

// ldap_connect raced against the set-up and the bind limit plus a second: the client
// bounds neither the TLS handshake of ldaps nor every wait on a server that accepts and
// never answers. A connection that comes later is closed when its result is dropped.
LdapConnected connect_within_limit(const LdapConnection& c) {
  const auto limit = std::chrono::seconds(2 * std::max<std::uint64_t>(c.connect_timeout_sec, 1) + 1);
  auto outcome = run_within_limit<LdapConnected>([c] { return ldap_connect(c); }, limit);
  if (outcome.value) return std::move(*outcome.value);
  const std::string why = outcome.failure ? *outcome.failure : fmt::format("no answer within {}s", limit.count());
  return std::unexpected(LdapConnectError{fmt::format("LDAP: connection to {} failed — {}", ldap_url(c), why), {}});
}

}  // namespace

CommandReply ldap_test(LdapConnection connection) {
  const std::string requested_host = connection.host;
  connection.host = expand_secret_refs(connection.host);
  connection.bind_dn = expand_secret_refs(connection.bind_dn);
  connection.password = expand_secret_refs(connection.password);

  const auto start = ArmClock::now();
  LdapConnected ld = connect_within_limit(connection);
  const std::uint64_t elapsed = elapsed_ms_since(start);
  if (!ld) return connection_test_result_json({false, mask_secret_values(ld.error().text), elapsed});
  ldap_unbind(std::move(*ld));
  const char* step = connection.bind_dn.empty() ? "connection (anonymous)" : "connection + service bind";
  const std::string message =
      fmt::format("{} to {}:{} succeeded ({}ms)", step, requested_host, connection.port, elapsed);
  return connection_test_result_json({true, mask_secret_values(message), elapsed});
}

}  // namespace kx::cmd
