// The SFTP side of the remote-file operations, for the callers that dispatch on
// `FtpConnectionParams::protocol`: each runs the SSH client's blocking operation on
// the calling thread and returns its result or error text unchanged.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "connect/ftp/ftp_params.hpp"
#include "connect/ftp/remote_file.hpp"

namespace kx {

std::expected<std::vector<RemoteFile>, std::string> sftp_list_files(const FtpConnectionParams& params,
                                                                    const std::string& remote_path,
                                                                    const std::optional<std::string>& pattern,
                                                                    bool recursive);
std::expected<std::string, std::string> sftp_read_file(const FtpConnectionParams& params, const std::string& path);
std::expected<void, std::string> sftp_delete_file(const FtpConnectionParams& params, const std::string& path);
std::expected<void, std::string> sftp_rename_file(const FtpConnectionParams& params, const std::string& from,
                                                  const std::string& to);

}  // namespace kx
