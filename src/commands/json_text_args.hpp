// The JSON texts that commands receive inside text arguments (plans, rows,
// variables): one whole document of the kind the command needs, read by the
// engine's reader, whose error texts end with " at line {} column {}".
// Pure functions; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "engine/json/json.hpp"

namespace kx::cmd {

// An object, members in text order; anything else fails expecting "a map".
std::expected<Json, std::string> read_json_object_text(std::string_view text);
// An array; anything else fails expecting "a sequence".
std::expected<Json, std::string> read_json_array_text(std::string_view text);

// True for a text that is empty or white space only.
bool is_blank_text(std::string_view text);

}  // namespace kx::cmd
