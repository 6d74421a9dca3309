// The bytes of the FTP sink's file: the rows rendered by the local file sink's
// own writers (delimited text, JSON, JSON Lines, XML, workbook, raw field) in
// the settings' encoding, then packed: gzip (level 6) or a zip archive of one
// entry with a fixed time, so equal content gives equal archives. Rendering
// goes through a private temporary file that is removed before returning.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/rows/row.hpp"
#include "nodes/remote/sink_ftp_settings.hpp"

namespace kx {

struct FileBytes {
  std::string bytes;
  std::uint64_t unmappable = 0;  // characters the encoding could not hold, written as '?'
};

// `write_header` may be cleared for an append to a file that has content.
std::expected<FileBytes, std::string> build_file_bytes(const std::vector<Row>& rows, const SinkFtpSettings& settings,
                                                       bool write_header);

// A gzip member of `data` at compression level 6; "gzip: {}" on failure.
std::expected<std::string, std::string> gzip_bytes(std::string_view data);

// A zip archive holding `data` as the Deflate entry `entry_name`, dated
// 1980-01-01 00:00; "zip: {}" on failure.
std::expected<std::string, std::string> zip_file_bytes(const std::string& entry_name, std::string_view data);

}  // namespace kx
