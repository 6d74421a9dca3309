// ColumnMapper: reads a fixed list of names from rows of any layout. It remembers
// the positions of its names in the last layout it met (by identity), so a stream
// of rows with one layout costs positional access only. One mapper serves one
// node run and one row at a time; it is not safe for concurrent use.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/rows/row.hpp"

namespace kx {

struct ColumnMapper {
  std::vector<std::string> names;
  // Per name, its position in `schema`, or none.
  std::vector<std::optional<std::size_t>> positions{};
  // The layout `positions` belong to; null until the first read.
  SchemaRef schema{};
};

// The positions of the mapper's names in `schema` (none for a name it lacks),
// worked out once per layout.
const std::vector<std::optional<std::size_t>>& mapper_positions(ColumnMapper& mapper, const SchemaRef& schema);

// The value of the mapper's i-th name in `row`, or null when the row lacks it
// (or when i is not a name number of the mapper).
const Value* row_get_mapped(ColumnMapper& mapper, const Row& row, std::size_t i);

}  // namespace kx
