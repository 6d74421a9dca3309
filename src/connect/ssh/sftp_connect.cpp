#include "connect/ssh/sftp_connect.hpp"

#include <fmt/format.h>
#include <libssh2.h>
#include <libssh2_sftp.h>

#include "connect/ssh/ssh_connect.hpp"
#include "connect/ssh/tcp_dial.hpp"

namespace kx {

std::expected<SshSessionPtr, std::string> sftp_connect(const FtpConnectionParams& p) {
  const std::uint64_t seconds = p.connect_timeout.value_or(kDefaultFtpConnectTimeout);
  const auto limit = std::chrono::milliseconds(std::min<std::uint64_t>(seconds, 86'400'000) * 1000);
  const std::string address = fmt::format("{}:{}", p.host, p.port);
  auto fd = tcp_dial(p.host, p.port, limit);
  if (!fd) {
    switch (fd.error().kind) {
      case DialFailure::Resolve:
        return std::unexpected(fmt::format("DNS resolution failed for '{}': {}", address, fd.error().cause));
      case DialFailure::NoAddress: return std::unexpected(fmt::format("No address found for '{}'", address));
      case DialFailure::Connect:
        return std::unexpected(fmt::format("TCP connection failed to {}: {}", address, fd.error().cause));
    }
  }
  set_socket_io_limit(*fd, limit);
  auto opened = ssh_open_checked(*fd, p.host, p.port, static_cast<long>(limit.count()));
  if (!opened) {
    switch (opened.error().step) {
      case SshOpenError::Session: return std::unexpected(fmt::format("SSH session error: {}", opened.error().text));
      case SshOpenError::Handshake: return std::unexpected(fmt::format("SSH handshake failed: {}", opened.error().text));
      case SshOpenError::HostKey: return std::unexpected(opened.error().text);
    }
  }
  SshSessionPtr session = std::move(*opened);
  LIBSSH2_SESSION* s = session->get();
  const auto user_len = static_cast<unsigned int>(p.user.size());
  if (p.auth_type == "key") {
    // The designer sends an empty path for a key file not chosen yet.
    if (!p.key_path || p.key_path->empty()) return std::unexpected(std::string("keyPath not specified"));
    const char* passphrase = p.password ? p.password->c_str() : nullptr;
    if (libssh2_userauth_publickey_fromfile_ex(s, p.user.data(), user_len, nullptr, p.key_path->c_str(), passphrase) !=
        0)
      return std::unexpected(fmt::format("SSH key auth failed: {}", ssh_error_text(s)));
  } else {
    const std::string password = p.password.value_or("");
    if (libssh2_userauth_password_ex(s, p.user.data(), user_len, password.data(),
                                     static_cast<unsigned int>(password.size()), nullptr) != 0)
      return std::unexpected(fmt::format("SSH password auth failed: {}", ssh_error_text(s)));
  }
  if (libssh2_userauth_authenticated(s) == 0) return std::unexpected(std::string("SSH authentication failed"));
  return session;
}

SftpLink::~SftpLink() {
  if (sftp_ != nullptr) libssh2_sftp_shutdown(sftp_);
}

std::expected<std::unique_ptr<SftpLink>, std::string> sftp_open(const FtpConnectionParams& params) {
  auto session = sftp_connect(params);
  if (!session) return std::unexpected(session.error());
  LIBSSH2_SFTP* sftp = libssh2_sftp_init((*session)->get());
  if (sftp == nullptr) return std::unexpected(fmt::format("SFTP init: {}", ssh_error_text((*session)->get())));
  return std::make_unique<SftpLink>(std::move(*session), sftp);
}

std::expected<void, std::string> sftp_mkdir_all(const SftpLink& link, const std::string& folder) {
  std::size_t from = 0;
  while (from <= folder.size()) {
    std::size_t slash = folder.find('/', from);
    if (slash == std::string::npos) slash = folder.size();
    const std::string prefix = folder.substr(0, slash);
    from = slash + 1;
    if (prefix.empty() || prefix.back() == '/') continue;
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    if (libssh2_sftp_stat(link.sftp(), prefix.c_str(), &attrs) == 0) continue;
    if (libssh2_sftp_mkdir(link.sftp(), prefix.c_str(), 0755) != 0)
      return std::unexpected(fmt::format("SFTP mkdir '{}': {}", prefix, link.error()));
  }
  return {};
}

std::string remote_parent_folder(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

}  // namespace kx
