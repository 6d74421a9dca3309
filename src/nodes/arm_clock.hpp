// Timing helpers of the node bodies: elapsed milliseconds since a body's start and
// the rows-per-second figure of its progress events. Pure inline functions.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace kx {

using ArmClock = std::chrono::steady_clock;

// How often the row-streaming bodies publish their progress.
inline constexpr auto kProgressInterval = std::chrono::milliseconds(500);

// Whole milliseconds since `start`, truncated.
inline std::uint64_t elapsed_ms_since(ArmClock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ArmClock::now() - start).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Rows divided by the seconds since `start`, taken as at least 0.001 s.
inline double rows_per_second(std::uint64_t rows, ArmClock::time_point start) {
  const double seconds = std::chrono::duration<double>(ArmClock::now() - start).count();
  return static_cast<double>(rows) / std::max(seconds, 0.001);
}

}  // namespace kx
