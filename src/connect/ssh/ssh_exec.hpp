// Remote commands over SSH: one command on a fresh authenticated session
// (ssh_connect), its standard output and error output read together (so a
// command that fills one stream while the other is unread cannot stall it),
// its exit status and duration; and a probe that a host takes a command.
// Blocking; each call owns its session; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>

#include "connect/ssh/ssh_connection.hpp"

namespace kx {

struct SshExecOutput {
  std::string out;
  std::string err;
  std::int32_t exit_code = -1;  // -1 when the server sent no exit status
  std::uint64_t duration_ms = 0;  // from before the connection to after the exit status
};

// A time limit (seconds, counted from the start) ends the wait with
// "SSH: timeout after {}s" and closes the channel; a stop request ends it with
// "SSH: stopped". Output that is not UTF-8 fails as a read error.
std::expected<SshExecOutput, std::string> ssh_exec_blocking(const SshConnection& connection,
                                                            const std::string& command,
                                                            std::optional<std::uint64_t> timeout_sec = std::nullopt,
                                                            std::stop_token stop = {});

// Connects, runs "echo ok" and waits for the channel to close; the command's
// output and exit status are not looked at.
std::expected<void, std::string> ssh_probe(const SshConnection& connection);

}  // namespace kx
