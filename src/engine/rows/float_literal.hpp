// Reading of a whole text as a 64-bit float, as row comparisons and number
// projections read texts: an optional sign, digits with an optional fraction
// ("5.", ".5") and an optional exponent, or the words inf, infinity and nan in any
// letter case. No blanks, no hex, nothing else. Out-of-range magnitudes give
// infinity or zero. A pure function.
#pragma once

#include <optional>
#include <string_view>

namespace kx {

std::optional<double> read_float_literal(std::string_view text);

}  // namespace kx
