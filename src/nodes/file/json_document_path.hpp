// The JSON path of the JSON document reader: "$" then member names separated by
// ".", each optionally followed by list indexes in brackets ("$.data.items[2]").
// No quoting; member names hold neither "." nor "[". Pure functions; safe from any
// thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/json.hpp"
#include "engine/json/json_data_reader.hpp"

namespace kx {

// The steps of `path`, or "JSON path '{}': bad index '[{}'" for an index that is
// not a decimal number of at most 64 bits (checked before any reading).
std::expected<std::vector<JsonPathStep>, std::string> parse_json_document_path(std::string_view path);

// The error of a path that led nowhere: "JSON path '{}': no '{}' key" (a member
// step) or "JSON path '{}': index {} out of range" (an index step).
std::string json_document_path_error(std::string_view path, const std::vector<JsonPathStep>& steps,
                                     std::size_t missed_step);

// The value of `document` at `path` (a pointer into `document`), or the path error.
std::expected<const Json*, std::string> select_json_document_path(const Json& document, std::string_view path);

}  // namespace kx
