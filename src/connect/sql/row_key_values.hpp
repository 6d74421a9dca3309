// The key values of a row for keyed statements: the entries named by the key fields, in
// key order (a missing one fails), and the key pairs of a JSON object (a missing member
// gives null). Pure functions; safe from any thread.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "connect/sql/sql_statement_helpers.hpp"

namespace kx {

// The first entry of each key name (exact bytes); "key field '{}' is missing in the row".
std::expected<std::vector<const Json*>, std::string> odbc_key_values(const std::vector<std::string>& key_fields,
                                                                     const std::vector<RowEntry>& row);
std::vector<std::pair<std::string, Json>> key_json_pairs(const std::vector<std::string>& key_fields,
                                                         const Json& object);

}  // namespace kx
