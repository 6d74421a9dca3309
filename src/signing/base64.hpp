// Standard base64 (RFC 4648 alphabet, "=" padding) for signing, vault and trust
// data. The reader is strict: padding must be present and canonical, trailing
// bits must be zero, and no other character (white space included) is accepted.
// Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// None when the text is not canonical padded base64.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace kx
