// The FTP sink's settings, read and checked once per run before any row is
// read: the connection (from the node's resource), the remote path built from
// folder, name template and compression suffix, write and content modes,
// format, compression, encoding, atomic upload, permissions and the rendering
// options handed to the file sink's writers. The first failing check is the
// result. Pure apart from recording which props were read.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "connect/ftp/ftp_params.hpp"
#include "engine/plan/node_spec.hpp"
#include "nodes/file/file_sink_settings.hpp"

namespace kx {

struct SinkFtpSettings {
  FtpConnectionParams connection;
  std::string remote_path;  // compression suffix included
  WriteMode write_mode = WriteMode::Overwrite;
  std::string content_mode = "rows";  // "rows" or "raw_field"
  bool raw = false;
  std::string format = "csv";
  std::string compression = "none";  // "none", "gzip" or "zip"
  bool json_lines = false;
  std::string encoding = "utf-8";  // as given
  bool atomic = true;
  bool create_dirs = true;
  std::optional<std::uint32_t> permissions;
  std::string output_mode = "signal";  // "passthrough" forwards the input rows
  FileSinkSettings render;             // what the file sink's writers read
  std::string zip_entry_name;
};

// The template with "{date}" (%Y-%m-%d), "{datetime}" (%Y%m%d_%H%M%S) and
// "{timestamp}" (Unix seconds) of one local clock reading, then "{run_id}",
// replaced in that order. The run id keeps only [A-Za-z0-9._-] of its text.
std::string upload_file_name(std::string_view name_template, std::string_view run_id,
                             std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

std::expected<SinkFtpSettings, std::string> read_sink_ftp_settings(const NodeSpec& spec, std::string_view run_id);

}  // namespace kx
