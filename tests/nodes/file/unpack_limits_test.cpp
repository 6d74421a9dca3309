/*
 * Checks the caps on unpacked data through a table of packed and unpacked sizes around the limits,
 * then with counts near the top of 64 bits.
 */
#include "nodes/file/unpack_limits.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace unpack_limits_test {

TEST(UnpackLimits, SizeAndRatioCapsWithAGraceForSmallData) {
  // At most 1000 bytes unpacked, at most 10 times the packed size, and no ratio check up to 100
  // bytes: 10 to 100 passes, 10 to 101 fails.
  const UnpackLimits limits{1000, 10, 100};
  struct Case {
    std::uint64_t packed;
    std::uint64_t unpacked;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {50, 100, std::nullopt},   // ratio 2
      {1, 100, std::nullopt},    // ratio 100, but within the grace
      {10, 100, std::nullopt},
      {10, 101, "'e' unpacks to more than 10 times its packed size of 10 bytes, the limit for packed data"},
      {20, 200, std::nullopt},   // exactly the ratio
      {20, 201, "'e' unpacks to more than 10 times its packed size of 20 bytes, the limit for packed data"},
      {0, 101, "'e' unpacks to more than 10 times its packed size of 0 bytes, the limit for packed data"},
      {1000, 1000, std::nullopt},
      {1000, 1001, "'e' unpacks to more than 1000 bytes, the limit for one packed item"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unpack_limit_error("e", c.packed, c.unpacked, limits), c.error) << c.packed << " -> " << c.unpacked;
  }
  // The caps hold for the largest counts without overflowing.
  EXPECT_FALSE(unpack_limit_error("e", UINT64_MAX, UINT64_MAX, UnpackLimits{UINT64_MAX, 100, 0}).has_value());
  // Here the ratio is about 200 against a cap of 100, while the equal counts above have ratio 1.
  EXPECT_TRUE(unpack_limit_error("e", UINT64_MAX / 200, UINT64_MAX, UnpackLimits{UINT64_MAX, 100, 0}).has_value());
}

}  // namespace
}  // namespace kx
