#include "commands/ssh_commands.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "commands/connection_test_result.hpp"
#include "commands/shell_exec.hpp"
#include "connect/ssh/ssh_exec.hpp"
#include "engine/secrets/secret_store.hpp"
#include "nodes/arm_clock.hpp"

namespace kx::cmd {
namespace {

SshConnection with_secrets_expanded(SshConnection c) {
  if (c.password) c.password = expand_secret_refs(*c.password);
  if (c.key_passphrase) c.key_passphrase = expand_secret_refs(*c.key_passphrase);
  return c;
}

}  // namespace

CommandReply ssh_test(SshConnection connection) {
  const auto start = std::chrono::steady_clock::now();
  const auto probed = ssh_probe(with_secrets_expanded(connection));
  ConnectionTestResult result;
  result.elapsed_ms = elapsed_ms_since(start);
  result.ok = probed.has_value();
  result.message = probed ? fmt::format("Connection to {}:{} succeeded ({}ms)", connection.host, connection.port,
                                        result.elapsed_ms)
                          : mask_secret_values(probed.error());
  return connection_test_result_json(result);
}

CommandReply ssh_exec(SshExecRequest request) {
  auto ran = ssh_exec_blocking(with_secrets_expanded(std::move(request.connection)), request.command,
                               request.timeout_sec);
  if (!ran) return command_error(mask_secret_values(ran.error()));
  return exec_result_json(ran->exit_code, mask_secret_values(ran->out), mask_secret_values(ran->err),
                          ran->duration_ms);
}

}  // namespace kx::cmd
