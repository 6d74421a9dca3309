// Opening SFTP work: the authenticated SSH session for FTP connection
// parameters (sftp_connect), the SFTP channel on it (sftp_open), and folder
// creation with missing parents. Blocking; each caller owns what it opens.
#pragma once

#include <expected>
#include <string>

#include "connect/ftp/ftp_params.hpp"
#include "connect/ssh/ssh_session.hpp"

namespace kx {

// The host and port resolved by name; the connection time limit (30 s when the
// parameters give none) bounds the TCP connection, every later socket wait and
// each blocking library call. The host key is checked before the login: key
// login when `auth_type` is exactly "key" (the password as the key's
// passphrase), else password login.
std::expected<SshSessionPtr, std::string> sftp_connect(const FtpConnectionParams& params);

// A session with its SFTP channel open; the channel closes before the session.
class SftpLink {
 public:
  SftpLink(SshSessionPtr session, LIBSSH2_SFTP* sftp) : session_(std::move(session)), sftp_(sftp) {}
  ~SftpLink();
  SftpLink(const SftpLink&) = delete;
  SftpLink& operator=(const SftpLink&) = delete;

  LIBSSH2_SESSION* session() const { return session_->get(); }
  LIBSSH2_SFTP* sftp() const { return sftp_; }
  // "[SFTP(n)] ..." or "[Session(n)] ..." for the call that just failed.
  std::string error() const { return sftp_error_text(session_->get(), sftp_); }

 private:
  SshSessionPtr session_;
  LIBSSH2_SFTP* sftp_;
};

// sftp_connect, then the SFTP channel; "SFTP init: {}" when the channel fails.
std::expected<std::unique_ptr<SftpLink>, std::string> sftp_open(const FtpConnectionParams& params);

// Creates `folder` and each missing parent (mode 755); folders that exist are
// left alone. The error names the folder that could not be made.
std::expected<void, std::string> sftp_mkdir_all(const SftpLink& link, const std::string& folder);

// The folder part of a remote file path: the text before the last "/" or "\";
// empty when there is none.
std::string remote_parent_folder(const std::string& path);

}  // namespace kx
