// Quoting a text as one word for a POSIX shell.
#pragma once

#include <string>
#include <string_view>

namespace kx {

// Single quotes around `text` for the shell, each "'" written as '\''.
std::string shell_single_quote(std::string_view text);

}  // namespace kx
