// Unicode character classes used by the text operations, from the ICU character
// database. Pure functions; safe from any thread.
#pragma once

namespace kx {

// Alphabetic property, or a numeric character (general category Nd, Nl or No).
bool is_letter_or_digit(char32_t c);
// White_Space property (tabs, line breaks, the no-break spaces and the like).
bool is_white_space(char32_t c);

}  // namespace kx
