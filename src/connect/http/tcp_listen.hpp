// A listening IPv4 TCP socket: close-on-exec, non-blocking, SO_REUSEADDR only, so a
// socket in TIME_WAIT does not keep the port and no other socket can join this one
// on it (as SO_REUSEPORT would let it).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace kx {

struct ListeningSocket {
  int fd = -1;
  std::uint16_t port = 0;  // the port bound (the system's choice when 0 was asked)
};

struct ListenFailure {
  const char* step = "";  // "resolve", "socket", "setsockopt", "bind", "listen", "getsockname"
  std::string reason;     // the system's error text
};

// Binds `host` (an IPv4 address or a name; "0.0.0.0" for every interface) and `port`.
std::expected<ListeningSocket, ListenFailure> listen_tcp(const std::string& host, std::uint16_t port);

}  // namespace kx
