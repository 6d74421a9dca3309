// Placeholders of the shell and SSH command templates: "${name}" (any text up
// to the first "}") and "$name" (ASCII letters, digits and "_", starting with a
// letter or "_") take the text of the row's field of that name (when not Null),
// else of the lane variable; a name neither knows stays as written. Values
// meant for a shell are single-quoted, so a value is always one word and never
// shell syntax. Substituted texts are not scanned again. Pure functions.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "engine/rows/row.hpp"
#include "engine/values/value.hpp"

namespace kx {

using PlaceholderVars = std::map<std::string, std::string, std::less<>>;

enum class PlaceholderQuoting : unsigned char { Shell, None };

std::string expand_placeholders(std::string_view text, const Row& row, const PlaceholderVars& vars,
                                PlaceholderQuoting quoting);

// Every lane variable as value_to_text, by name.
PlaceholderVars placeholder_vars(const Variables& variables);

}  // namespace kx
