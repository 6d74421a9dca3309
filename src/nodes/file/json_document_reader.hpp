// The JSON document reader (format json): the value at the options' JSON path
// handed over as one row, or, with jsonStructure "array", one row per element of
// the list there, each as it is read (memory follows the largest element, not the
// document). Rows as `json_record_row`. Blocking; a call belongs to one thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "engine/json/json_data_reader.hpp"
#include "nodes/file/file_reader_options.hpp"

namespace kx {

std::expected<void, std::string> read_json_document(const std::string& path, const FileReadOptions& options,
                                                    std::uint64_t& remaining, const RowSink& sink);

// The message of a JSON data error in the file at `path`: an input error as it
// came, "'{}' is not valid JSON: {}" for text that is not JSON, "'{}': {}" for a
// limit.
std::string json_file_error(const std::string& path, const JsonDataError& error);

}  // namespace kx
