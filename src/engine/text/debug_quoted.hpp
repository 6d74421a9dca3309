// A text written as a quoted literal for messages: double quotes around it, with
// quotes, backslashes and control characters escaped ("\n", "\t", "\0", "\u{1b}").
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kx {

std::string debug_quoted(std::string_view text);

}  // namespace kx
