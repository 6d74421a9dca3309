// The designer's SSH commands. ssh_test opens a session (host names resolved, the
// host key checked against known_hosts) and runs a probe command; ssh_exec runs one
// remote command with both output streams read together and `timeout_sec` applied
// (counted from the start; 0 expires at once). `${NAME}` secret references in the
// password and the key passphrase are expanded; secret values are masked in every
// text answered. Blocking; calls are independent.
#pragma once

#include "commands/command_reply.hpp"
#include "commands/shell_requests.hpp"

namespace kx::cmd {

// {"ok", "message", "elapsed_ms"}: "Connection to {host}:{port} succeeded ({}ms)", or
// ok false with the failure text. Never an error.
CommandReply ssh_test(SshConnection connection);

// {"exit_code", "stdout", "stderr", "duration_ms"} for any exit status, or the failure
// text (connection, login, channel, "SSH: timeout after {}s", output that is not UTF-8).
CommandReply ssh_exec(SshExecRequest request);

}  // namespace kx::cmd
