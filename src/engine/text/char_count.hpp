// Character counting and cutting over UTF-8 text. A character is a Unicode scalar
// value; bytes that are not valid UTF-8 count as one character per ill-formed subpart.
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kx {

// The first `n` characters (the whole text when it is shorter), bytes unchanged.
std::string take_chars(std::string_view text, std::size_t n);
// `c` repeated `n` times; empty for 0.
std::string repeat_char(std::size_t n, char32_t c);

bool char_count_at_most(std::string_view text, std::size_t limit);
bool char_count_at_least(std::string_view text, std::size_t limit);

}  // namespace kx
