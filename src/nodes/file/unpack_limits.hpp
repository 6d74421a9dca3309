// Caps on unpacking compressed data (an archive entry, a compressed stream), so
// that a small file cannot unpack to more memory than the process has: at most
// `max_bytes` unpacked, and once past `ratio_grace_bytes`, at most `max_ratio`
// unpacked bytes per packed byte. A caller checks after every chunk it unpacks
// and never sizes a buffer from a size the data declares. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

struct UnpackLimits {
  std::uint64_t max_bytes = std::uint64_t{512} << 20;
  std::uint64_t max_ratio = 100;
  std::uint64_t ratio_grace_bytes = std::uint64_t{1} << 20;  // small data may compress better
};

inline constexpr UnpackLimits kUnpackLimits{};

// The error text when `unpacked` bytes out of `packed` bytes break a cap of
// `limits` (`what` names the data); none while within them.
std::optional<std::string> unpack_limit_error(std::string_view what, std::uint64_t packed, std::uint64_t unpacked,
                                              const UnpackLimits& limits = kUnpackLimits);

}  // namespace kx
