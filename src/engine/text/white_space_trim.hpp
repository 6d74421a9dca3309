// Trimming of Unicode white space (characters with the White_Space property) at
// both ends of a UTF-8 text. Pure functions, callable from any thread.
#pragma once

#include <string_view>

namespace kx {

// trim_unicode_white_space for a text that may have white space at an end.
std::string_view trim_unicode_white_space_ends(std::string_view text);

// The text without leading and trailing White_Space characters; a view into `text`.
// Bytes that are not valid UTF-8 are never white space. A text that starts and ends
// with ASCII bytes other than white space is returned at once.
[[gnu::always_inline]] inline std::string_view trim_unicode_white_space(std::string_view text) {
  constexpr auto kept = [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x80 && b != ' ' && (b < 0x09 || b > 0x0D);
  };
  if (!text.empty() && kept(text.front()) && kept(text.back())) return text;
  return trim_unicode_white_space_ends(text);
}

}  // namespace kx
