// UTF-8 decoding and encoding by Unicode scalar values. Malformed input is never an
// error: each maximal ill-formed subpart counts as one character, read as U+FFFD.
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct Utf8Char {
  char32_t code = 0;        // the scalar value, or U+FFFD when not `valid`
  std::uint8_t length = 0;  // bytes taken from the text (1..4)
  bool valid = false;
};

// The character that starts at byte `pos` (pos < text.size()).
Utf8Char utf8_next(std::string_view text, std::size_t pos);

// Appends `c` as UTF-8; a surrogate or a value above U+10FFFF is written as U+FFFD.
void utf8_append(std::string& out, char32_t c);

bool utf8_is_valid(std::string_view text);
std::size_t utf8_char_count(std::string_view text);

// The text with every ill-formed subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// One text per entry (file-system paths or operating-system texts, which are bytes on
// this platform); byte sequences that are not valid UTF-8 become U+FFFD.
std::vector<std::string> collect_lossy_strings(std::span<const std::string> entries);
std::vector<std::string> collect_lossy_strings(std::span<const std::filesystem::path> entries);

}  // namespace kx
