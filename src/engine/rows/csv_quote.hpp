// Quoting of one CSV cell. A pure function.
#pragma once

#include <string>
#include <string_view>

namespace kx {

// The text enclosed in `quote` with inner quote characters doubled when it holds
// the delimiter, the quote character or a line break (CR or LF); else unchanged.
std::string csv_quote(std::string_view text, char32_t delimiter, char32_t quote);

}  // namespace kx
