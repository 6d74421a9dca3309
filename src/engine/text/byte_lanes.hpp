// Searching text eight bytes at a time: a 64-bit word read from the text holds one
// byte in each of its eight lanes.
#pragma once

#include <cstdint>

namespace kx {

inline constexpr std::uint64_t kByteLaneOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kByteLaneHighs = 0x8080808080808080ULL;

// The byte `c` in every lane.
constexpr std::uint64_t byte_lanes(unsigned char c) { return kByteLaneOnes * c; }

// Nonzero exactly when a lane of `word` holds the byte repeated in `lanes`. The high
// bit of the first such lane is set and none below it (lanes above may be marked
// falsely), so on this little-endian target countr_zero(marks) / 8 is its position.
constexpr std::uint64_t byte_marks(std::uint64_t word, std::uint64_t lanes) {
  const std::uint64_t x = word ^ lanes;
  return (x - kByteLaneOnes) & ~x & kByteLaneHighs;
}

}  // namespace kx
