// Standard base64 (RFC 4648 alphabet, "=" padding) for signing, vault and trust
// data. The reader is strict: padding must be present and canonical, trailing
// bits must be zero, and no other character (white space included) is accepted.
// Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// None when the text is not canonical padded base64.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);
// The same rule, with the fault described: "Invalid symbol {}, offset {}." (the
// byte's value and its offset), "Invalid input length: {}", "Invalid padding" or
// "Invalid last symbol {}, offset {}." (unused bits not zero).
std::expected<std::vector<std::uint8_t>, std::string> base64_decode_described(std::string_view text);

}  // namespace kx
