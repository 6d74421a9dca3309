// The text bound for a JSON value in statements that bind every value as text.
// Pure function; safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "engine/json/json.hpp"

namespace kx {

// null: none; a string: itself; a {"$kx_decimal": "<text>"} marker: the text; anything
// else: its compact JSON text.
std::optional<std::string> json_bind_text(const Json& value);

}  // namespace kx
