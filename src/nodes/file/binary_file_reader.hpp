// The binary file reader (formats binary and pdf_binary): one row per file with
// the bytes as base64 or hex text, a MIME type from the file name and the size.
// Blocking; a call belongs to one thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "nodes/file/file_reader_options.hpp"

namespace kx {

// The MIME type for the text after the last "." of `path` (ASCII case ignored).
std::string mime_type_for_path(std::string_view path);

std::expected<void, std::string> read_binary_file(const std::string& path, const FileReadOptions& options,
                                                  std::uint64_t& remaining, const RowSink& sink, bool pdf_binary);

}  // namespace kx
