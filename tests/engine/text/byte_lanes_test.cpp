#include "engine/text/byte_lanes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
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

TEST(ByteLanes, MasksOfAShortWindowMarkItsBytesAndReadNothingPastThem) {
  // Every length up to a whole window, each in a heap block of exactly its size, so that
  // a read past the window is a fault under the address sanitizer.
  std::mt19937 random(91);
  for (std::size_t n = 0; n <= 64; ++n) {
    for (int round = 0; round < 40; ++round) {
      const auto bytes = std::make_unique<char[]>(n == 0 ? 1 : n);
      std::string full(64, 'x');
      for (std::size_t k = 0; k < n; ++k) {
        const char pool[] = {',', '"', '-', '#', 'x', '\x80'};
        full[k] = round == 0 ? ',' : pool[random() % sizeof pool];
        bytes[k] = full[k];
      }
      const std::uint64_t expected = mask_byte_by_byte(full.data(), ',', '"');
      EXPECT_EQ(byte_mask_prefix(bytes.get(), n, ',', '"'), expected) << n << " " << round;
    }
  }
}

TEST(ByteLanes, CountsOfAByteEqualCountingByteByByte) {
  // Lengths around the word, the 16-byte step and the 255-round sums of both.
  const std::size_t lengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 63, 2039, 2040, 2041, 4079, 4080, 4081, 4097, 9000};
  std::mt19937 random(7);
  for (const char c : {'\n', '\xFF', '\0'}) {
    for (const std::size_t n : lengths) {
      for (int density : {1, 2, 200}) {
        std::string bytes(n, 'x');
        for (char& b : bytes) {
          const auto r = random() % 256;
          b = r % density == 0 ? c : static_cast<char>(r);
        }
        const auto expected = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), c));
        const char* end = bytes.data() + n;
        EXPECT_EQ(byte_count(bytes.data(), end, c), expected) << n << " " << density;
        EXPECT_EQ(byte_count_by_words(bytes.data(), end, c), expected) << n << " " << density;
      }
    }
  }
}

}  // namespace byte_lanes_test
}  // namespace kx
