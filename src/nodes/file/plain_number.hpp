// Quick reading of the commonest number texts in files: an optional sign and at
// most 18 ASCII digits, with one optional decimal point for a decimal. These give
// exactly what the full rules (parse_typed_value) give for the same text; any other
// text gives false here and must take the full rules. Pure functions. (They answer
// through an out parameter: an optional integer return costs a stall per call.)
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/values/decimal.hpp"

namespace kx {

// "[+-]digits": the integer, as parse_typed_value(text, "integer") reads it.
bool plain_int(std::string_view text, std::int64_t& out);

// "[+-]digits[.digits]", ".digits" or "digits.": the decimal with the scale written,
// as parse_typed_value(text, "decimal") reads it.
bool plain_decimal(std::string_view text, Decimal& out);

}  // namespace kx
