#include "connect/ssh/ssh_connect.hpp"

#include <unistd.h>

#include <fmt/format.h>
#include <libssh2.h>

#include "connect/ssh/ssh_host_key.hpp"
#include "connect/ssh/tcp_dial.hpp"

namespace kx {

std::expected<SshSessionPtr, SshOpenError> ssh_open_checked(int fd, const std::string& host, std::uint16_t port,
                                                            long limit_ms) {
  ssh_library_init();
  LIBSSH2_SESSION* raw = libssh2_session_init();
  if (raw == nullptr) {
    ::close(fd);
    return std::unexpected(SshOpenError{SshOpenError::Session, "[Session(-1)] cannot create the session"});
  }
  auto session = std::make_unique<SshSession>(raw, fd);
  libssh2_session_set_blocking(raw, 1);
  libssh2_session_set_timeout(raw, limit_ms > 0 ? limit_ms : 1);
  if (libssh2_session_handshake(raw, fd) != 0)
    return std::unexpected(SshOpenError{SshOpenError::Handshake, ssh_error_text(raw)});
  if (auto checked = ssh_check_host_key(raw, host, port); !checked)
    return std::unexpected(SshOpenError{SshOpenError::HostKey, checked.error()});
  return session;
}

std::expected<SshSessionPtr, std::string> ssh_connect(const SshConnection& c) {
  const auto limit = std::chrono::seconds(c.connect_timeout_sec);
  auto fd = tcp_dial(c.host, c.port, limit);
  if (!fd) {
    if (fd.error().kind == DialFailure::Connect)
      return std::unexpected(fmt::format("SSH: TCP connection failed \u2014 {}", fd.error().cause));
    const std::string cause = fd.error().kind == DialFailure::NoAddress ? "no address found" : fd.error().cause;
    return std::unexpected(fmt::format("SSH: invalid address \u2014 {}:{}: {}", c.host, c.port, cause));
  }
  auto opened = ssh_open_checked(*fd, c.host, c.port, static_cast<long>(c.connect_timeout_sec * 1000));
  if (!opened) {
    switch (opened.error().step) {
      case SshOpenError::Session: return std::unexpected(fmt::format("SSH: session error \u2014 {}", opened.error().text));
      case SshOpenError::Handshake:
        return std::unexpected(fmt::format("SSH: handshake failed \u2014 {}", opened.error().text));
      case SshOpenError::HostKey: return std::unexpected(opened.error().text);
    }
  }
  SshSessionPtr session = std::move(*opened);
  LIBSSH2_SESSION* s = session->get();
  const std::string& user = c.user;
  const auto user_len = static_cast<unsigned int>(user.size());
  if (c.auth_type == "password") {
    const std::string password = c.password.value_or("");
    if (libssh2_userauth_password_ex(s, user.data(), user_len, password.data(),
                                     static_cast<unsigned int>(password.size()), nullptr) != 0)
      return std::unexpected(fmt::format("SSH: password authentication failed \u2014 {}", ssh_error_text(s)));
  } else if (c.auth_type == "key" || c.auth_type == "key_passphrase") {
    if (!c.key_path) return std::unexpected(std::string("SSH: key_path not configured"));
    const char* passphrase =
        c.auth_type == "key_passphrase" && c.key_passphrase ? c.key_passphrase->c_str() : nullptr;
    if (libssh2_userauth_publickey_fromfile_ex(s, user.data(), user_len, nullptr, c.key_path->c_str(), passphrase) != 0)
      return std::unexpected(fmt::format("SSH: key authentication failed \u2014 {}", ssh_error_text(s)));
  } else {
    return std::unexpected(fmt::format("SSH: auth_type '{}' not supported", c.auth_type));
  }
  if (libssh2_userauth_authenticated(s) == 0) return std::unexpected(std::string("SSH: authentication failed"));
  return session;
}

}  // namespace kx
