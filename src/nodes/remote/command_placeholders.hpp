// Placeholders of the shell and SSH command templates: "${name}" (any text up
// to the first "}") and "$name" (ASCII letters, digits and "_", starting with a
// letter or "_") take the text of the row's field of that name (when not Null),
// else of the lane variable; a name neither knows stays as written. Substituted
// texts are not scanned again. Pure functions.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "engine/rows/row.hpp"
#include "engine/values/value.hpp"

namespace kx {

using PlaceholderVars = std::map<std::string, std::string, std::less<>>;

// The values as they are (a working folder).
std::string expand_placeholders(std::string_view text, const Row& row, const PlaceholderVars& vars);

// A command for "sh -c": each value written for the quoting context where its
// placeholder stands (shell_placeholders.hpp), so that the command receives exactly
// the value and no value becomes shell code, whatever quotes the template puts
// around it. Within a comment or after a backslash a placeholder stays as written.
// Errors: "the value of {placeholder} {reason}" when it cannot stand there.
std::expected<std::string, std::string> shell_command_text(std::string_view text, const Row& row,
                                                           const PlaceholderVars& vars);

// Every lane variable as value_to_text, by name.
PlaceholderVars placeholder_vars(const Variables& variables);

}  // namespace kx
