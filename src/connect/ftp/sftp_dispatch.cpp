/*
 * Answers each SFTP operation at once with the same error text, without reading its arguments or
 * opening a connection. The parameters are unnamed for that reason, and callers receive an
 * ordinary error value that they can pass on.
 */
#include "connect/ftp/sftp_dispatch.hpp"

namespace kx {

namespace {

// One shared source for the text keeps the message identical across the operations.
std::string sftp_not_built() { return "SFTP is not available in this build"; }

}  // namespace

std::expected<std::vector<RemoteFile>, std::string> sftp_list_files(const FtpConnectionParams&, const std::string&,
                                                                    const std::optional<std::string>&, bool) {
  return std::unexpected(sftp_not_built());
}

std::expected<std::string, std::string> sftp_read_file(const FtpConnectionParams&, const std::string&) {
  return std::unexpected(sftp_not_built());
}

std::expected<void, std::string> sftp_delete_file(const FtpConnectionParams&, const std::string&) {
  return std::unexpected(sftp_not_built());
}

std::expected<void, std::string> sftp_rename_file(const FtpConnectionParams&, const std::string&,
                                                  const std::string&) {
  return std::unexpected(sftp_not_built());
}

}  // namespace kx
