#include "engine/rows/key_text_table.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kx {
namespace key_text_table_test {

TEST(KeyTextTable, NumbersKeysInFirstAddedOrderThroughGrowth) {
  KeyTextTable table;
  bool added = false;
  EXPECT_FALSE(table.find("a").has_value());  // an empty table
  // Keys that are prefixes of each other, the empty key and enough keys to grow
  // the slot array many times.
  EXPECT_EQ(table.find_or_add("", added), 0u);
  EXPECT_TRUE(added);
  for (int i = 0; i < 5000; ++i) {
    EXPECT_EQ(table.find_or_add(std::string(static_cast<std::size_t>(i % 7), 'x') + std::to_string(i), added),
              static_cast<std::uint32_t>(i + 1));
    EXPECT_TRUE(added);
  }
  EXPECT_EQ(table.find_or_add("", added), 0u);
  EXPECT_FALSE(added);
  for (int i = 0; i < 5000; ++i) {
    const std::string key = std::string(static_cast<std::size_t>(i % 7), 'x') + std::to_string(i);
    ASSERT_EQ(table.find(key), std::optional<std::uint32_t>(static_cast<std::uint32_t>(i + 1))) << key;
    EXPECT_EQ(table.key(static_cast<std::uint32_t>(i + 1)), key);
  }
  EXPECT_EQ(table.size(), 5001u);
  EXPECT_FALSE(table.find("x").has_value());
  EXPECT_FALSE(table.find(std::string("\0", 1)).has_value());
}

}  // namespace key_text_table_test
}  // namespace kx
