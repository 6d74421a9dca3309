// Single-byte text encodings: the character a byte stands for, and the decoding of
// a whole byte string. Names are taken as given (already normalised by the caller).
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kx {

// "ascii"/"us-ascii": bytes 0x80 and above give U+FFFD. "windows-1252"/"cp1252":
// 0x80..0x9F go through the code page (its five unassigned bytes give U+FFFD).
// Any other name: the byte's own value (ISO-8859-1).
char32_t single_byte_code_point(std::uint8_t byte, std::string_view encoding);

// One character per byte, as UTF-8 text.
std::string decode_single_byte(std::span<const std::uint8_t> bytes, std::string_view encoding);
std::string decode_single_byte(std::string_view bytes, std::string_view encoding);

}  // namespace kx
