#include "connect/ssh/ssh_session.hpp"

#include <unistd.h>

#include <mutex>

#include <fmt/format.h>
#include <libssh2.h>
#include <libssh2_sftp.h>

namespace kx {
namespace {

std::string_view sftp_status_text(unsigned long code) {
  switch (code) {
    case LIBSSH2_FX_EOF: return "end of file";
    case LIBSSH2_FX_NO_SUCH_FILE: return "no such file";
    case LIBSSH2_FX_PERMISSION_DENIED: return "permission denied";
    case LIBSSH2_FX_FAILURE: return "failure";
    case LIBSSH2_FX_BAD_MESSAGE: return "bad message";
    case LIBSSH2_FX_NO_CONNECTION: return "no connection";
    case LIBSSH2_FX_CONNECTION_LOST: return "connection lost";
    case LIBSSH2_FX_OP_UNSUPPORTED: return "operation not supported";
    case LIBSSH2_FX_INVALID_HANDLE: return "invalid handle";
    case LIBSSH2_FX_NO_SUCH_PATH: return "no such path";
    case LIBSSH2_FX_FILE_ALREADY_EXISTS: return "file already exists";
    case LIBSSH2_FX_WRITE_PROTECT: return "write protected";
    case LIBSSH2_FX_NO_MEDIA: return "no media";
    case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM: return "no space on the file system";
    case LIBSSH2_FX_QUOTA_EXCEEDED: return "quota exceeded";
    case LIBSSH2_FX_UNKNOWN_PRINCIPAL: return "unknown principal";
    case LIBSSH2_FX_LOCK_CONFLICT: return "lock conflict";
    case LIBSSH2_FX_DIR_NOT_EMPTY: return "directory not empty";
    case LIBSSH2_FX_NOT_A_DIRECTORY: return "not a directory";
    case LIBSSH2_FX_INVALID_FILENAME: return "invalid file name";
    case LIBSSH2_FX_LINK_LOOP: return "link loop";
    default: return "SFTP protocol error";
  }
}

}  // namespace

SshSession::~SshSession() {
  if (session_ != nullptr) {
    libssh2_session_set_blocking(session_, 1);
    libssh2_session_set_timeout(session_, 2000);
    libssh2_session_disconnect(session_, "closing");
    libssh2_session_free(session_);
  }
  if (fd_ >= 0) ::close(fd_);
}

void ssh_library_init() {
  static std::once_flag once;
  std::call_once(once, [] { libssh2_init(0); });
}

std::string ssh_error_text(LIBSSH2_SESSION* session) {
  char* message = nullptr;
  int length = 0;
  const int code = libssh2_session_last_error(session, &message, &length, 0);
  return fmt::format("[Session({})] {}", code, message != nullptr ? std::string_view(message, length) : "");
}

std::string sftp_error_text(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp) {
  if (sftp != nullptr && libssh2_session_last_errno(session) == LIBSSH2_ERROR_SFTP_PROTOCOL) {
    const unsigned long code = libssh2_sftp_last_error(sftp);
    return fmt::format("[SFTP({})] {}", code, sftp_status_text(code));
  }
  return ssh_error_text(session);
}

}  // namespace kx
