// Removal of Unicode white space (the White_Space property) at both ends of a
// UTF-8 text, for the row helpers. A pure function returning a view into its input.
#pragma once

#include <string_view>

namespace kx::rows_text {

std::string_view trim_white_space(std::string_view text);

}  // namespace kx::rows_text
