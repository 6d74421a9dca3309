// An authenticated SSH session over its own TCP socket, and the libssh2 error
// texts ("[Session(n)] message", "[SFTP(n)] message") that the SSH and SFTP
// operations put into their messages. A session is used by one thread at a
// time; dropping it disconnects, frees the session and closes the socket.
#pragma once

#include <memory>
#include <string>

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;
typedef struct _LIBSSH2_SFTP LIBSSH2_SFTP;

namespace kx {

class SshSession {
 public:
  SshSession(LIBSSH2_SESSION* session, int fd) : session_(session), fd_(fd) {}
  ~SshSession();
  SshSession(const SshSession&) = delete;
  SshSession& operator=(const SshSession&) = delete;

  LIBSSH2_SESSION* get() const { return session_; }
  int fd() const { return fd_; }

 private:
  LIBSSH2_SESSION* session_;
  int fd_;
};

using SshSessionPtr = std::unique_ptr<SshSession>;

// Initialises libssh2 once per process; safe from any thread.
void ssh_library_init();

// The session's last error: "[Session(n)] message".
std::string ssh_error_text(LIBSSH2_SESSION* session);
// For an SFTP call: "[SFTP(n)] message" when the server answered with a status,
// else the session's error.
std::string sftp_error_text(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp);

}  // namespace kx
