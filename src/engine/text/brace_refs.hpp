// "${name}" references in a text: each one is handed, name trimmed of white space,
// to a resolver that gives its replacement, or none to leave the reference exactly
// as written. An unclosed "${" stays as written. Pure; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

using BraceRefResolver = std::function<std::optional<std::string>(std::string_view name)>;

std::string replace_brace_refs(std::string_view text, const BraceRefResolver& resolve);

}  // namespace kx
