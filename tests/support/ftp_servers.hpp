// The FTP test servers of scripts/services/net (vsftpd: no MLSD; pyftpdlib: MLSD
// and a command log) as connection records, and fixture files written straight into
// their roots, owned like the root so the server may rename and delete them.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <memory>

#include "connect/ftp/ftp_params.hpp"
#include "support/ssh_test_home.hpp"
#include "support/test_services.hpp"

namespace kx::test {

struct FtpTestServer {
  std::string server;  // "vsftpd", "pyftpd" or "sshd"
  FtpConnectionParams params;
  std::filesystem::path root;
  std::string log;
  std::shared_ptr<SshTestHome> ssh_home;  // HOME with the server's host key, for "sshd"

  // The server's path of `relative` (FTP paths start at the root; SFTP paths are the system's).
  std::string remote(const std::string& relative) const {
    return server == "sshd" ? (root / relative).string() : "/" + relative;
  }
};

inline std::optional<FtpTestServer> ftp_test_server(const std::string& server, const std::string& protocol) {
  if (server == "sshd") {
    auto host = test_services::env("KX_TEST_SSH_HOST"), port = test_services::env("KX_TEST_SSH_PORT");
    auto user = test_services::env("KX_TEST_SSH_USER"), password = test_services::env("KX_TEST_SSH_PASSWORD");
    auto home = test_services::env("KX_TEST_SSH_HOME"), known = test_services::env("KX_TEST_SSH_KNOWN_HOSTS");
    if (!host || !port || !user || !password || !home || !known) return std::nullopt;
    FtpTestServer s;
    s.server = server;
    s.params = FtpConnectionParams{protocol, *host, static_cast<std::uint16_t>(std::stoul(*port)), *user, *password,
                                   std::nullopt, std::nullopt, 10};
    s.root = *home;
    s.ssh_home = std::make_shared<SshTestHome>(known);
    return s;
  }
  const std::string prefix = server == "vsftpd" ? "KX_TEST_FTP_" : "KX_TEST_PYFTP_";
  auto get = [&](const char* name) { return test_services::env((prefix + name).c_str()); };
  auto host = get("HOST"), port = get("PORT"), user = get("USER"), password = get("PASSWORD"), root = get("ROOT");
  if (!host || !port || !user || !password || !root) return std::nullopt;
  FtpTestServer s;
  s.server = server;
  s.params.protocol = protocol;
  s.params.host = *host;
  s.params.port = static_cast<std::uint16_t>(std::stoul(*port));
  s.params.user = *user;
  s.params.password = *password;
  s.params.connect_timeout = 10;
  s.root = *root;
  s.log = get("LOG").value_or("");
  return s;
}

// Writes `content` at `relative` under the server's root, making folders as needed.
inline void put_remote_file(const FtpTestServer& s, const std::string& relative, const std::string& content) {
  struct stat owner{};
  ::stat(s.root.c_str(), &owner);
  const std::filesystem::path target = s.root / relative;
  for (std::filesystem::path p = s.root; const auto& part : std::filesystem::path(relative).parent_path()) {
    p /= part;
    std::filesystem::create_directories(p);
    (void)::chown(p.c_str(), owner.st_uid, owner.st_gid);
  }
  std::ofstream(target, std::ios::binary) << content;
  (void)::chown(target.c_str(), owner.st_uid, owner.st_gid);
}

inline std::string read_local(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kx::test

// Declares `out` (FtpTestServer) or skips the test (fails under CI) when the servers are not up.
#define KX_FTP_SERVER(out, server, protocol)                                                     \
  const auto out##_found = ::kx::test::ftp_test_server(server, protocol);                        \
  if (!out##_found) {                                                                            \
    if (::kx::test_services::in_ci()) FAIL() << server << " is not up: scripts/test starts net";   \
    GTEST_SKIP() << server << " not up: start the servers with scripts/services/net start";        \
  }                                                                                              \
  const ::kx::test::FtpTestServer out = *out##_found
