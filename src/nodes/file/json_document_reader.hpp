// The JSON document reader (format json): the whole file parsed as one JSON value,
// the value at the options' JSON path handed over as one row, or one row per list
// element with jsonStructure "array". Rows as `json_record_row`. Blocking; a call
// belongs to one thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "nodes/file/file_reader_options.hpp"

namespace kx {

std::expected<void, std::string> read_json_document(const std::string& path, const FileReadOptions& options,
                                                    std::uint64_t& remaining, const RowSink& sink);

}  // namespace kx
