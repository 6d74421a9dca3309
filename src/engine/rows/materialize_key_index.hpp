// De-duplication of materialized rows by the text of a key field. A pure function
// over rows it takes over.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/rows/row.hpp"

namespace kx {

// Rows in arrival order, one per key text (value_to_text of the key field; a
// missing or Null field gives the empty key). A repeated key: "overwrite" puts the
// later row in the first row's place; "error" stops and gives the repeated key
// text; any other policy keeps the first row.
std::expected<std::vector<Row>, std::string> materialize_key_index(std::vector<Row> rows,
                                                                    std::string_view key_field,
                                                                    std::string_view policy);

// "materialize {label}: duplicate key '{key}' in field '{field}' (on duplicate = error)"
std::string materialize_duplicate_key_message(std::string_view label, std::string_view key,
                                              std::string_view key_field);

}  // namespace kx
