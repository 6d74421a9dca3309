// File-name matching with "*" (any run of bytes, also none) and "?" (one byte),
// anchored at both ends, ASCII letters compared without regard to case; every other
// byte must be identical. No escapes, no character classes. Time at most
// proportional to name x pattern, whatever the stars. Pure, thread-safe.
#pragma once

#include <string_view>

namespace kx {

bool glob_match_ci(std::string_view pattern, std::string_view name);

// The same with case compared and "?" taking one code point (UTF-8 text).
bool glob_match(std::string_view pattern, std::string_view name);

}  // namespace kx
