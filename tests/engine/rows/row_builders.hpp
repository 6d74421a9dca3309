// Small builders for row tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/rows/row.hpp"

namespace kx::test {

using Field = std::pair<std::string, Value>;

// A row with the fields set in the given order.
inline Row make_row(std::vector<Field> fields) {
  Row row = row_new();
  for (auto& [name, value] : fields) row_set(row, name, std::move(value));
  return row;
}

inline std::vector<std::string> names_of(const Row& row) { return row.schema->columns; }

}  // namespace kx::test
