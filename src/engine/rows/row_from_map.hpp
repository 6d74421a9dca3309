// A row built from a name-to-value map. The map has no order, so neither has the
// row's columns; read its fields by name. A pure function.
#pragma once

#include <string>
#include <unordered_map>

#include "engine/rows/row.hpp"

namespace kx {

Row row_from_map(std::unordered_map<std::string, Value> fields);

}  // namespace kx
