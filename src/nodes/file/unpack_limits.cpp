/*
 * Checks a pair of packed and unpacked sizes against the absolute cap first and the ratio cap
 * second.
 */
#include "nodes/file/unpack_limits.hpp"

#include <fmt/format.h>

namespace kx {

std::optional<std::string> unpack_limit_error(std::string_view what, std::uint64_t packed, std::uint64_t unpacked,
                                              const UnpackLimits& limits) {
  if (unpacked > limits.max_bytes)
    return fmt::format("'{}' unpacks to more than {} bytes, the limit for one packed item", what,
                       limits.max_bytes);
  // unpacked > packed * max_ratio, without overflow
  if (unpacked > limits.ratio_grace_bytes && (unpacked - 1) / limits.max_ratio >= packed)
    return fmt::format("'{}' unpacks to more than {} times its packed size of {} bytes, the limit for packed data", what, limits.max_ratio,
                       packed);
  // With a ratio of 100 and 20000 packed bytes, 2000000 unpacked bytes give 19999 above and pass;
  // one byte more gives 20000 and is refused.
  return std::nullopt;
}

}  // namespace kx
