// JSON member texts of one row over a list of field names, one text per name in
// name order, for writers that assemble JSON objects themselves. A missing field
// is written as null. Pure functions.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/rows/row.hpp"

namespace kx {

// "name":value, compact, no spaces.
std::vector<std::string> row_json_members(const Row& row, std::span<const std::string> names);

// indent + "name": value, pretty-printed with `indent` as the unit of one level,
// nested lines one level deeper than the member line.
std::vector<std::string> row_json_members_pretty(const Row& row, std::span<const std::string> names,
                                                 std::string_view indent);

}  // namespace kx
