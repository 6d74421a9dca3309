// How often at most a node reports its progress while rows flow.
#pragma once

#include <chrono>

namespace kx {

inline constexpr auto kProgressInterval = std::chrono::milliseconds(500);

}  // namespace kx
