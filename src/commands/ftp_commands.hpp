// The desktop's FTP, FTPS and SFTP commands: a connection test, and listing,
// reading and writing remote files, each over a connection of its own that ends
// with the call. They use the clients the FTP nodes use. `${NAME}` references in
// the user and password are expanded; secret values never appear in an answer.
// Blocking; calls are independent.
#pragma once

#include <optional>
#include <string>

#include "commands/command_reply.hpp"
#include "commands/connection_test_result.hpp"
#include "connect/ftp/ftp_params.hpp"
#include "connect/ftp/remote_file.hpp"

namespace kx::cmd {

inline constexpr std::uint64_t kFtpTestDefaultLimit = 10;  // seconds, when `connectTimeout` has none

// Connects and logs in (FTP/FTPS: then QUIT; SFTP: an SSH login) within
// `connectTimeout` seconds, answering a ConnectionTestResult. Fails only with
// "Protocol '{}' not supported. Use: ftp, ftps, sftp".
CommandReply ftp_test(FtpConnectionParams connection);

// The entries as {"name", "path", "is_dir", "size", "modified_at"}, in walk order.
CommandReply ftp_list(FtpConnectionParams connection, std::string remote_path, std::optional<std::string> pattern,
                      std::optional<bool> recursive);

// The file as a JSON string; "'{}' is not UTF-8 text: {}" when it is not text.
CommandReply ftp_read(FtpConnectionParams connection, std::string remote_path);

// Stores `content`, answering its length in bytes. `create_dirs` and `atomic`
// (both true when not given) apply to SFTP: an atomic write goes through
// "{path}.tmp" and replaces the old file only by a rename.
CommandReply ftp_write(FtpConnectionParams connection, std::string remote_path, std::string content,
                       std::optional<bool> create_dirs, std::optional<bool> atomic);

Json remote_file_json(const RemoteFile& file);

}  // namespace kx::cmd
