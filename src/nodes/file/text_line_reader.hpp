// The text-lines reader (formats text and txt): one row per line of the file,
// {"line", "line_number"}, blank lines included. Streams one line at a time.
// Blocking; a call belongs to one thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "nodes/file/file_reader_options.hpp"

namespace kx {

std::expected<void, std::string> read_text_lines(const std::string& path, const FileReadOptions& options,
                                                 std::uint64_t& remaining, const RowSink& sink);

}  // namespace kx
