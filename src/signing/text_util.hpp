// Small UTF-8 helpers shared by the signing area: validity, scalar counting,
// Unicode white-space trimming and lossy conversion. Pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kx {

bool is_valid_utf8(std::string_view text);
// Number of Unicode scalar values (for invalid input: bytes that are not continuation bytes).
std::size_t utf8_scalar_count(std::string_view text);
// Trims characters with the Unicode White_Space property from both ends.
std::string_view trim_unicode_space(std::string_view text);
// Replaces every ill-formed sequence with U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace kx
