// Listing a folder of an SFTP server (optionally its sub-folders, depth first,
// down to depth 32, and a name pattern), and a login probe for the connection
// test. Blocking; each call owns its session; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "connect/ftp/ftp_params.hpp"
#include "connect/ftp/remote_file.hpp"

namespace kx {

// Entries in the server's order per folder; "." and ".." left out. The pattern
// (glob_match, case compared) is tested on the name only, after a sub-folder
// was queued, so sub-folders are searched whatever their own name. Only the
// starting folder failing to open fails the listing.
std::expected<std::vector<RemoteFile>, std::string> sftp_list(const FtpConnectionParams& params,
                                                              const std::string& folder,
                                                              const std::optional<std::string>& pattern,
                                                              bool recursive);

struct SftpProbeResult {
  std::uint64_t elapsed_ms = 0;  // since the caller's start
  std::string message;
  bool ok = false;
};

// Connects and logs in without opening the SFTP channel.
SftpProbeResult sftp_probe(const FtpConnectionParams& params, std::chrono::steady_clock::time_point start);

}  // namespace kx
