// What the FTP, FTPS and SFTP clients hand back: one entry of a remote folder
// listing, and the outcome of an upload. Plain records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx {

struct RemoteFile {
  std::string name;  // the last component of the path
  std::string path;  // the listed folder (trailing "/" removed), "/", name
  bool is_dir = false;
  std::uint64_t size = 0;
  std::optional<std::string> modified_at;  // RFC 3339 in UTC, e.g. 2024-03-15T10:30:00+00:00
  // The time the folder listing's own line gave, when `modified_at` was taken from
  // a more exact source (MDTM); earlier state files hold keys made with it.
  std::optional<std::string> listed_at;
};

struct UploadOutcome {
  std::uint64_t bytes_written = 0;
  std::vector<std::string> warnings;
};

}  // namespace kx
