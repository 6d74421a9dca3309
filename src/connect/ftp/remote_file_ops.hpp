// Single-file operations on an FTP, FTPS or SFTP server, each over a connection of
// its own (connect, work, QUIT): read a whole file, delete it, rename it (making
// the destination's folders first) and upload bytes. A protocol other than "ftp",
// "ftps" and "sftp" fails with "Protocol '{}' not supported" before any
// connection. Thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "connect/ftp/ftp_params.hpp"
#include "connect/ftp/remote_file.hpp"

namespace kx {

struct FtpUploadOptions {
  std::optional<std::uint32_t> permissions;  // mode set with SITE CHMOD after writing
  bool create_dirs = false;
  // Write to a temporary name of the upload's own beside the file (temp_beside.hpp),
  // then rename it into place; a failure removes it.
  bool atomic = false;
  bool append = false;  // APPE; `atomic` then has no effect
  // Once requested, an atomic upload ends within a fraction of a second, removes its
  // temporary file and is not renamed into place.
  std::stop_token stop;
};

// Errors (FTP): "FTP retr '{}': {}", "FTP read: {}", "FTP finalize: {}".
std::expected<std::string, std::string> read_remote_file(const FtpConnectionParams& params, const std::string& path);

// Errors (FTP): "FTP delete '{}': {}".
std::expected<void, std::string> delete_remote_file(const FtpConnectionParams& params, const std::string& path);

// Creates the folders of `to` (MKD per prefix, outcomes ignored; a relative `to`
// keeps relative folders), then RNFR/RNTO. Errors (FTP): "FTP rename '{}' → '{}': {}".
std::expected<void, std::string> ftp_rename(const FtpConnectionParams& params, const std::string& from,
                                            const std::string& to);

// Errors (FTP): "FTP append '{}': {}", "FTP put '{}': {}", "FTP rename '{}' → '{}': {}",
// "stopped before '{}' was put in place";
// a refused SITE CHMOD is a warning "permissions {} not applied (SITE CHMOD): {}".
// `data` is sent from where it lies, not copied.
std::expected<UploadOutcome, std::string> ftp_upload(const FtpConnectionParams& params, const std::string& path,
                                                     std::string_view data, const FtpUploadOptions& options);

}  // namespace kx
