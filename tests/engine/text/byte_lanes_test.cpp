#include "engine/text/byte_lanes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace kx {
namespace byte_lanes_test {

std::uint64_t mask_byte_by_byte(const char* p, char a, char b) {
  std::uint64_t mask = 0;
  for (int k = 0; k < 64; ++k) {
    if (p[k] == a || p[k] == b) mask |= std::uint64_t{1} << k;
  }
  return mask;
}

TEST(ByteLanes, MasksOf64BytesMarkExactlyTheSearchedBytes) {
  // Searched bytes next to each other, at lane and word edges, with high bits, and
  // neighbours one apart (a borrow or carry across lanes would mark them).
  const std::pair<char, char> pairs[] = {{',', '"'}, {'\t', '\t'}, {'\xFF', '\x80'}, {'\0', '\x01'}, {'a', 'b'}};
  std::mt19937 random(56);
  for (const auto& [a, b] : pairs) {
    for (int round = 0; round < 400; ++round) {
      std::string bytes(64, 'x');
      const char pool[] = {a, b, static_cast<char>(a + 1), static_cast<char>(a - 1), static_cast<char>(b + 1),
                           '\x7F', '\x80', '\0', 'x'};
      for (char& c : bytes) c = pool[random() % sizeof pool];
      if (round == 0) bytes.assign(64, a);
      if (round == 1) bytes.assign(64, static_cast<char>(a ^ 0x80));
      const std::uint64_t expected = mask_byte_by_byte(bytes.data(), a, b);
      EXPECT_EQ(byte_mask_64(bytes.data(), a, b), expected) << round;
      EXPECT_EQ(byte_mask_64_by_words(bytes.data(), a, b), expected) << round;
    }
  }
}

}  // namespace byte_lanes_test
}  // namespace kx
