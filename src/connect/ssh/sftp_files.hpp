// Whole-file operations on an SFTP server: write, upload (replace, append,
// through a temporary name, with permissions), rename, delete, existence probe
// and read. Each call opens its own session and channel (sftp_connect.hpp) and
// closes them before it returns; blocking, any thread, nothing shared.
//
// Replacing a file never deletes it first: when a rename onto an existing file
// is refused (OpenSSH never overwrites on rename), the old file is renamed
// aside, the new one into place, and only then is the aside copy removed; if
// the second rename fails the old file is put back and the source is kept.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "connect/ftp/ftp_params.hpp"
#include "connect/ftp/remote_file.hpp"

namespace kx {

// Whether a remote path exists, and its size (0 when unknown or missing).
struct RemoteFileState {
  bool exists = false;
  std::uint64_t size = 0;
};

// A name beside `path`, unique within the process, for the old file while it is
// being replaced.
std::string remote_aside_name(const std::string& path);

// Writes `data` to `path` (mode 644), through a temporary name of its own beside
// it (temp_beside.hpp) when `atomic`, removed on failure; returns the data length.
std::expected<std::uint64_t, std::string> sftp_write_file(const FtpConnectionParams& params, const std::string& path,
                                                          std::string_view data, bool create_dirs, bool atomic);

// Moves `from` onto `to`, creating `folder` first when given.
std::expected<void, std::string> sftp_rename(const FtpConnectionParams& params, const std::string& from,
                                             const std::string& to, const std::optional<std::string>& folder);

std::expected<void, std::string> sftp_delete(const FtpConnectionParams& params, const std::string& path);

// Append writes after the file's current end (creating it when missing) and
// ignores `temp_name`; otherwise the file is replaced, through a temporary name of
// its own when `temp_name` (removed on failure, and not renamed into place once
// `stop` is requested). A mode that cannot be set is a warning, not a failure.
std::expected<UploadOutcome, std::string> sftp_upload(const FtpConnectionParams& params, const std::string& path,
                                                      std::string_view data, std::optional<std::uint32_t> mode,
                                                      bool create_dirs, bool append, bool temp_name,
                                                      std::stop_token stop = {});

// "stopped before '{}' was put in place"
std::string stopped_before_placing(const std::string& path);

// The state of each candidate, in order; with `stop_at_first_missing` the probe
// ends after the first path that does not exist. Only the server's "no such file"
// (or "no such path") means absent: any other failed stat fails the probe with
// "SFTP stat '{path}': {reason}".
std::expected<std::map<std::string, RemoteFileState>, std::string> sftp_stat_paths(
    const FtpConnectionParams& params, const std::vector<std::string>& candidates, bool stop_at_first_missing);

std::expected<std::string, std::string> sftp_read(const FtpConnectionParams& params, const std::string& path);

}  // namespace kx
