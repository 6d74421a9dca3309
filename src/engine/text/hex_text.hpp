// Bytes shown as hexadecimal text. Pure function; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// Two lowercase hexadecimal digits per byte, no separator; empty for no bytes.
std::string bytes_to_hex_text(std::span<const std::uint8_t> bytes);
std::string bytes_to_hex_text(std::string_view bytes);

// Pairs of hexadecimal digits (either case) as bytes; none for an odd length or any
// other character.
std::optional<std::vector<std::uint8_t>> hex_text_to_bytes(std::string_view text);

}  // namespace kx
