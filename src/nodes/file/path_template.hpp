// Path templates of the file nodes: "${NAME}" references in a configured path are
// replaced by lane variables, so one plan can point at other folders per
// environment. Pure function; safe from any thread.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "engine/values/value.hpp"

namespace kx {

// Expands every "${ name }" (name trimmed, case-sensitive) from `variables`.
// References to a `reserved` name stay exactly as written; an unclosed "${" and the
// rest after it are copied unchanged. Inserted texts are not scanned again.
std::expected<std::string, std::string> expand_path_vars(std::string_view path, const Variables& variables,
                                                         std::span<const std::string> reserved);

}  // namespace kx
