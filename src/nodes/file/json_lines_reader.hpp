// The JSON-lines reader (formats jsonl and ndjson): one row per non-blank line,
// {"raw", "content"}, and `json_record_row`, the two-field row that the JSON
// document reader shares. Streams one line at a time. Blocking; a call belongs
// to one thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "engine/json/json.hpp"
#include "nodes/file/file_reader_options.hpp"

namespace kx {

// "raw": the value as compact JSON text; "content": the value itself, as Json.
Row json_record_row(Json value);

std::expected<void, std::string> read_json_lines(const std::string& path, const FileReadOptions& options,
                                                 std::uint64_t& remaining, const RowSink& sink);

}  // namespace kx
