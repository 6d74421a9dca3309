// Full Unicode case mapping of UTF-8 text (language-neutral rules, so "ß" upper-cases
// to "SS" and the text may change length). Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace kx {

std::string text_to_upper(std::string_view text);
std::string text_to_lower(std::string_view text);

}  // namespace kx
