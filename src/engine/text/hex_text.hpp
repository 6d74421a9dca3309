// Bytes shown as hexadecimal text. Pure function; safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kx {

// Two lowercase hexadecimal digits per byte, no separator; empty for no bytes.
std::string bytes_to_hex_text(std::span<const std::uint8_t> bytes);
std::string bytes_to_hex_text(std::string_view bytes);

}  // namespace kx
