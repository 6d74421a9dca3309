// The test sshd of scripts/services/net as one record (address, logins, keys,
// known_hosts files, the folder SFTP sessions start in).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/test_services.hpp"

namespace kx::test {

struct SshTestServer {
  std::string host;
  std::string port_text;
  std::uint16_t port = 0;
  std::string user;
  std::string password;
  std::string key_file;             // ed25519, no passphrase
  std::string passphrase_key_file;  // ed25519 with `passphrase`
  std::string passphrase;
  std::string known_hosts;        // the server's host key
  std::string known_hosts_wrong;  // the same hosts with another key
  std::string home;               // where SFTP sessions start
};

inline std::optional<SshTestServer> ssh_test_server() {
  SshTestServer s;
  const std::pair<const char*, std::string*> vars[] = {
      {"KX_TEST_SSH_HOST", &s.host},
      {"KX_TEST_SSH_PORT", &s.port_text},
      {"KX_TEST_SSH_USER", &s.user},
      {"KX_TEST_SSH_PASSWORD", &s.password},
      {"KX_TEST_SSH_KEY_FILE", &s.key_file},
      {"KX_TEST_SSH_PASSPHRASE_KEY_FILE", &s.passphrase_key_file},
      {"KX_TEST_SSH_KEY_PASSPHRASE", &s.passphrase},
      {"KX_TEST_SSH_KNOWN_HOSTS", &s.known_hosts},
      {"KX_TEST_SSH_KNOWN_HOSTS_WRONG", &s.known_hosts_wrong},
      {"KX_TEST_SSH_HOME", &s.home},
  };
  for (const auto& [name, field] : vars) {
    auto value = test_services::env(name);
    if (!value) return std::nullopt;
    *field = *value;
  }
  s.port = static_cast<std::uint16_t>(std::stoul(s.port_text));
  return s;
}

}  // namespace kx::test

// Declares `out` (SshTestServer) or skips the test (fails under CI) when sshd is not up.
#define KX_SSH_TEST_SERVER(out)                                                             \
  const auto out##_found = ::kx::test::ssh_test_server();                                   \
  if (!out##_found) {                                                                       \
    if (::kx::test_services::in_ci()) FAIL() << "sshd is not up: scripts/test starts net";  \
    GTEST_SKIP() << "sshd not up, or started by a user other than root (no password "       \
                    "login): start the servers with scripts/services/net start as root";    \
  }                                                                                         \
  const ::kx::test::SshTestServer out = *out##_found
