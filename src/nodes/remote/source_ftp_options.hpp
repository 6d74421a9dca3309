// The FTP source's settings (all but its connection), read and checked once per
// run and at every poll of its listening trigger. Every key read is recorded as
// used. Pure apart from that record; thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "engine/plan/node_spec.hpp"

namespace kx {

struct SourceFtpOptions {
  std::string remotePath = "/";
  std::string fileFormat = "csv";  // lower case
  std::string encoding = "utf-8";
  std::string compression = "none";  // "none", "gzip" or "zip"
  std::string fileOrder = "name_asc";
  std::string afterFetch = "leave";
  std::string archivePath;
  std::string onFileError = "skip";
  std::string errorPath;
  std::optional<std::string> filePattern;  // absent when empty
  std::chrono::seconds pollInterval{30};   // at least 5
  std::uint64_t maxFiles = 0;              // 0: no limit
  bool recursive = false;
  bool list_mode = false;        // "outputMode" "list_files"
  bool watch_mode = false;       // "fetchMode" "watch"
  bool continuous_mode = false;  // "fetchMode" "continuous"
};

// Fails, first fault first, with "format '{}' is not available — choose raw, text,
// CSV, TSV, Excel, JSON, JSON Lines, XML or binary", "compression '{}' is not
// supported (use none, gzip or zip)", "'Move' after processing needs the archive
// directory", "'Move to error directory' needs the error directory".
std::expected<SourceFtpOptions, std::string> read_source_ftp_options(const NodeSpec& spec);

}  // namespace kx
