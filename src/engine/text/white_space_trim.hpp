// Trimming of Unicode white space (characters with the White_Space property) at
// both ends of a UTF-8 text. Pure functions, callable from any thread.
#pragma once

#include <string_view>

namespace kx {

// The text without leading and trailing White_Space characters; a view into `text`.
// Bytes that are not valid UTF-8 are never white space.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace kx
