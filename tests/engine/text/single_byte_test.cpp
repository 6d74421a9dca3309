/*
 * Checks how single bytes map to code points by encoding name, then the decoder that turns a whole
 * byte string into UTF-8.
 */
#include "engine/text/single_byte.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace single_byte_test {

TEST(SingleByteCodePoint, EachEncodingFamily) {
  struct Case {
    std::uint8_t byte;
    const char* encoding;
    char32_t code;
  };
  // Bytes without a character give U+FFFD: the ASCII rows from 0x80 up, and 0x81, 0x8D, 0x8F, 0x90
  // and 0x9D in windows-1252. Latin-1 maps a byte to the code point of equal value.
  const Case cases[] = {
      {0x41, "ascii", U'A'},          {0x80, "ascii", 0xFFFD},         {0xFF, "us-ascii", 0xFFFD},
      {0x80, "windows-1252", 0x20AC}, {0x81, "cp1252", 0xFFFD},        {0x8D, "cp1252", 0xFFFD},
      {0x8F, "cp1252", 0xFFFD},       {0x90, "cp1252", 0xFFFD},        {0x9D, "cp1252", 0xFFFD},
      {0x99, "cp1252", 0x2122},       {0x9F, "cp1252", 0x0178},        {0xE9, "cp1252", 0xE9},
      {0x80, "latin1", 0x80},         {0xE9, "iso-8859-1", 0xE9},      {0x9C, "utf-8", 0x9C},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(single_byte_code_point(c.byte, c.encoding), c.code) << c.encoding << " " << int(c.byte);
  }
}

TEST(DecodeSingleByte, OneCharacterPerByte) {
  EXPECT_EQ(decode_single_byte("caf\xE9", "latin1"), "café");
  // These bytes are printable in windows-1252 but control characters in Latin-1.
  EXPECT_EQ(decode_single_byte("\x80 \x93x\x94", "windows-1252"), "€ “x”");
  EXPECT_EQ(decode_single_byte("a\xE9", "ascii"), "a\uFFFD");
  EXPECT_EQ(decode_single_byte("", "ascii"), "");
}

}  // namespace
}  // namespace kx
