/*
 * Checks that a map from 64-bit keys to 32-bit numbers keeps every entry while it grows. All keys
 * are added first and then looked up again, so an entry lost or changed by later additions is
 * noticed.
 */
#include "engine/rows/int_key_map.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace kx {
namespace int_key_map_test {

TEST(IntKeyMap, KeepsEveryNumberThroughGrowth) {
  IntKeyMap map;
  EXPECT_EQ(map.find(0), nullptr);  // an empty map
  // Zero, the extremes and runs of neighbouring keys, enough to grow many times.
  std::vector<std::uint64_t> keys{0, std::numeric_limits<std::uint64_t>::max(), std::uint64_t{1} << 32};
  for (std::uint64_t k = 1; k < 3000; ++k) keys.push_back(k * 7);
  // These keys share their low 32 bits and differ only above them. All keys in the list must be
  // distinct, since the loop below expects each to be new.
  for (std::uint64_t k = 1; k < 3000; ++k) keys.push_back((k << 32) | 3);
  bool added = false;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::uint32_t& number = map.find_or_add(keys[i], added);
    ASSERT_TRUE(added) << keys[i];
    EXPECT_EQ(number, 0u);
    // A new entry starts at 0, so the offset of 10 makes every stored number differ from an
    // untouched one.
    number = static_cast<std::uint32_t>(i + 10);
  }
  EXPECT_EQ(map.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    ASSERT_NE(map.find(keys[i]), nullptr) << keys[i];
    EXPECT_EQ(*map.find(keys[i]), i + 10);
    EXPECT_EQ(map.find_or_add(keys[i], added), i + 10);
    EXPECT_FALSE(added);
  }
  EXPECT_EQ(map.size(), keys.size());
  EXPECT_EQ(map.find(1), nullptr);
  EXPECT_EQ(map.find((std::uint64_t{1} << 32) | 4), nullptr);
}

}  // namespace int_key_map_test
}  // namespace kx
