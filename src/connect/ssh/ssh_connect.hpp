// Opening an authenticated SSH session for a remote command: the host resolved
// by name or taken as an address, TCP within the connection time limit (also the
// limit of the handshake and of authentication), the host key checked against
// known_hosts (ssh_host_key.hpp) before any credential is sent, then password or
// private-key authentication by `auth_type`. Blocking; any thread.
#pragma once

#include <expected>
#include <string>

#include "connect/ssh/ssh_connection.hpp"
#include "connect/ssh/ssh_session.hpp"

namespace kx {

std::expected<SshSessionPtr, std::string> ssh_connect(const SshConnection& connection);

// The handshake and host-key check shared by the session openers: a session on
// the connected socket `fd` (taken over, closed on failure). The error is the
// failing step's cause and whether it came from the host-key check (whose text
// is final) rather than from the library.
struct SshOpenError {
  enum Step : unsigned char { Session, Handshake, HostKey } step = Session;
  std::string text;
};
std::expected<SshSessionPtr, SshOpenError> ssh_open_checked(int fd, const std::string& host, std::uint16_t port,
                                                            long limit_ms);

}  // namespace kx
