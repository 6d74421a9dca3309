#include "engine/rows/materialize_key_index.hpp"

#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "engine/rows/row_schema.hpp"
#include "engine/values/value_text.hpp"

namespace kx {

std::expected<std::vector<Row>, std::string> materialize_key_index(std::vector<Row> rows,
                                                                    std::string_view key_field,
                                                                    std::string_view policy) {
  const bool overwrite = policy == "overwrite";
  const bool fail = policy == "error";
  std::unordered_map<std::string, std::size_t, NameHash, NameEqual> index;
  std::vector<Row> out;
  out.reserve(rows.size());
  for (Row& row : rows) {
    const Value* v = row_get(row, key_field);
    std::string key = v && !is_null(*v) ? value_to_text(*v) : std::string();
    auto it = index.find(key);
    if (it == index.end()) {
      index.emplace(std::move(key), out.size());
      out.push_back(std::move(row));
    } else if (fail) {
      return std::unexpected(std::move(key));
    } else if (overwrite) {
      out[it->second] = std::move(row);
    }
  }
  return out;
}

std::string materialize_duplicate_key_message(std::string_view label, std::string_view key,
                                              std::string_view key_field) {
  return fmt::format("materialize {}: duplicate key '{}' in field '{}' (on duplicate = error)", label, key,
                     key_field);
}

}  // namespace kx
