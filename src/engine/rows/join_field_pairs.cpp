/*
 * Names follow the schema's column order, and join_field_pairs then matches them to the row's
 * values by index.
 */
#include "engine/rows/join_field_pairs.hpp"

namespace kx {

std::vector<std::string> join_field_names(const RowSchema& schema, const NameSet& colliding, std::string_view prefix) {
  std::vector<std::string> names;
  names.reserve(schema.columns.size());
  for (const std::string& name : schema.columns) {
    // With prefix "r_" and "id" colliding, "id" becomes "r_id" and other names stay as they are.
    if (colliding.contains(name)) {
      std::string prefixed(prefix);
      prefixed += name;
      names.push_back(std::move(prefixed));
    } else {
      names.push_back(name);
    }
  }
  return names;
}

std::vector<std::pair<std::string, Value>> join_field_pairs(const Row& row, const NameSet& colliding,
                                                            std::string_view prefix) {
  std::vector<std::string> names = join_field_names(*row.schema, colliding, prefix);
  std::vector<std::pair<std::string, Value>> pairs;
  pairs.reserve(names.size());
  // The row must hold a value for each schema column, since only the names bound this loop.
  for (std::size_t i = 0; i < names.size(); ++i) pairs.emplace_back(std::move(names[i]), row.values[i]);
  return pairs;
}

}  // namespace kx
