// Quick reading of the commonest number texts in files: an optional sign and at
// most 18 ASCII digits, with one optional decimal point for a decimal. These give
// exactly what the full rules (parse_typed_value) give for the same text; any other
// text gives none here and must take the full rules. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/values/decimal.hpp"

namespace kx {

// "[+-]digits": the integer, as parse_typed_value(text, "integer") reads it.
std::optional<std::int64_t> plain_int(std::string_view text);

// "[+-]digits[.digits]", ".digits" or "digits.": the decimal with the scale written,
// as parse_typed_value(text, "decimal") reads it.
std::optional<Decimal> plain_decimal(std::string_view text);

}  // namespace kx
