// The one remote folder listing: FTP and FTPS over one session (MLSD per folder,
// LIST when MLSD fails), SFTP through the SSH client. Optionally recursive (down to
// depth 32, depth first) and filtered by a case-sensitive name pattern (an empty
// pattern keeps nothing; absent keeps everything; folders are searched whatever
// their names). "." and ".." never appear. Entries read from LIST get their time
// from MDTM when the server answers it (`listed_at` keeps the LIST time), since
// LIST times change form with age. All or nothing: a failure returns no entries.
// Thread-safe: each call opens and closes its own connection.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "connect/ftp/ftp_params.hpp"
#include "connect/ftp/remote_file.hpp"

namespace kx {

inline constexpr unsigned kFtpListMaxDepth = 32;

// Errors: "Protocol '{}' not supported"; the connection's error; "FTP list '{}': {}"
// when the starting folder cannot be listed (a sub-folder that cannot is skipped).
std::expected<std::vector<RemoteFile>, std::string> ftp_list_files(const FtpConnectionParams& params,
                                                                   const std::string& remote_path,
                                                                   const std::optional<std::string>& pattern,
                                                                   bool recursive);

// `folder` without its trailing "/" characters, "/", `name`.
std::string remote_child_path(std::string_view folder, std::string_view name);

}  // namespace kx
