/*
 * Grows the row one column at a time through row_set, moving each value out of the map.
 */
#include "engine/rows/row_from_map.hpp"

#include <utility>

namespace kx {

Row row_from_map(std::unordered_map<std::string, Value> fields) {
  Row row = row_new();
  row.values.reserve(fields.size());
  for (auto& [name, value] : fields) row_set(row, name, std::move(value));
  return row;
}

}  // namespace kx
