// The JSON path of the JSON document reader: "$" then member names separated by
// ".", each optionally followed by list indexes in brackets ("$.data.items[2]").
// No quoting; member names hold neither "." nor "[". Pure function; safe from any
// thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "engine/json/json.hpp"

namespace kx {

// The value of `document` at `path` (a pointer into `document`), or the path error.
std::expected<const Json*, std::string> select_json_document_path(const Json& document, std::string_view path);

}  // namespace kx
