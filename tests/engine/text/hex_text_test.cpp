/*
 * Checks that bytes become lowercase hex with leading zeros kept, for both a byte array and string
 * views.
 */
#include "engine/text/hex_text.hpp"

#include <gtest/gtest.h>

#include <array>

namespace kx {
namespace hex_text_test {

TEST(BytesToHexText, TwoLowercaseDigitsPerByte) {
  EXPECT_EQ(bytes_to_hex_text(std::array<std::uint8_t, 2>{0, 171}), "00ab");
  EXPECT_EQ(bytes_to_hex_text(std::string_view("\x01\xFF\x10", 3)), "01ff10");
  EXPECT_EQ(bytes_to_hex_text(std::string_view()), "");
}

}  // namespace
}  // namespace kx
