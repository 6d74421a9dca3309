/*
 * Looks up key fields in a row and returns the results in key order, either as pointers to the
 * row's values or as copied name and value pairs.
 */
#include "connect/sql/row_key_values.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace kx {

std::expected<std::vector<const Json*>, std::string> odbc_key_values(const std::vector<std::string>& key_fields,
                                                                     const std::vector<RowEntry>& row) {
  std::vector<const Json*> out;
  out.reserve(key_fields.size());
  for (const auto& key : key_fields) {
    auto it = std::find_if(row.begin(), row.end(), [&](const RowEntry& e) { return e.first == key; });
    if (it == row.end()) return std::unexpected(fmt::format("key field '{}' is missing in the row", key));
    // Borrowed from the row entry, so the JSON behind the row must outlive the list. A JSON null
    // counts as present.
    out.push_back(it->second);
  }
  return out;
}

std::vector<std::pair<std::string, Json>> key_json_pairs(const std::vector<std::string>& key_fields,
                                                         const Json& object) {
  std::vector<std::pair<std::string, Json>> out;
  out.reserve(key_fields.size());
  for (const auto& key : key_fields) {
    // For anything but an object the end iterator stands in, so each key is paired with null.
    auto it = object.is_object() ? object.find(key) : object.end();
    out.emplace_back(key, it != object.end() ? *it : Json(nullptr));
  }
  return out;
}

}  // namespace kx
