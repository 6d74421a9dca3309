// Shaping what a command printed into rows, shared by the shell and SSH nodes:
// the output cut into lines, and the members of a JSON value set as row fields.
// Pure functions.
#pragma once

#include <string_view>
#include <vector>

#include "engine/json/json.hpp"
#include "engine/rows/row.hpp"

namespace kx {

// Pieces between line feeds, empty pieces dropped; a carriage return before a
// line feed stays at the end of its line.
std::vector<std::string_view> cut_output_lines(std::string_view text);

// For an object, each member by json_to_value, in member order (row_set: an
// existing field is replaced in place); anything else adds nothing.
void row_set_json_members(Row& row, const Json& value);

}  // namespace kx
