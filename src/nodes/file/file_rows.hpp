// The one entry that turns a file into rows by its format name: delimited text,
// text lines, JSON lines, JSON documents, XML as text, binary files and Excel
// workbooks. Rows go to the caller's sink while `remaining` (shared across the
// files of one run) is above 0; warnings are appended to the caller's list.
// Blocking: call it on a worker thread, which may block inside the sink.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "nodes/file/file_reader_options.hpp"

namespace kx {

// Fails with the reader's error text, or "format '{}' is not available".
// Rows handed over before a failure stay delivered.
std::expected<void, std::string> read_file_rows(const std::string& path, const FileReadOptions& options,
                                                std::uint64_t& remaining, const RowSink& sink,
                                                ReadWarnings& warnings);

}  // namespace kx
