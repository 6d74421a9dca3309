// How to reach an SSH host for a remote command: address, login and the
// connection time limit. A plain value; every user keeps its own copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kx {

struct SshConnection {
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string auth_type;  // exactly "password", "key" or "key_passphrase"
  std::optional<std::string> password;
  std::optional<std::string> key_path;
  std::optional<std::string> key_passphrase;
  bool known_hosts_check = false;  // carried only: the host key is checked on every connection
  std::uint64_t connect_timeout_sec = 0;
};

}  // namespace kx
