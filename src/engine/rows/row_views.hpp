// Text views of a row: its fields as a name-to-text map, and one field's text with
// a fallback to a variable of the same name. Pure functions.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/rows/row.hpp"

namespace kx {

// Column name -> value_to_text of its value; no order.
std::unordered_map<std::string, std::string> row_text_map(const Row& row);

// value_to_text of the field when the row has it and it is not Null; otherwise a
// copy of vars[name] when present; otherwise none.
std::optional<std::string> row_text_or_var(const Row& row, std::string_view name,
                                           const std::map<std::string, std::string, std::less<>>& vars);

}  // namespace kx
