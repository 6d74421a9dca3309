/*
 * Turns file bytes into UTF-8 text and back again, in UTF-8, UTF-16 and the single-byte encodings,
 * and checks the results byte by byte. Names are normalised first, and the tests pass them to
 * decode_text and encode_text in several spellings to show that both take that step. Decoding
 * refuses invalid UTF-8 with an error, but puts U+FFFD in place of broken UTF-16 units and
 * undefined single bytes. Encoding writes a question mark for a character the target lacks and
 * counts it.
 */
#include "nodes/file/file_encoding.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace file_encoding_test {

// A failed decode is reported here and then yields "<error>", so the caller's comparison fails
// too. The error is read only when the expectation fails, as it exists only then.
std::string decoded(std::string_view bytes, std::string_view name) {
  auto r = decode_text(bytes, name);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or("<error>");
}

TEST(FileEncoding, NamesAreNormalised) {
  EXPECT_EQ(normalize_encoding_name("  UTF_8 "), "utf-8");
  EXPECT_EQ(normalize_encoding_name("Windows_1252"), "windows-1252");
  // The name stands between U+00A0 and U+2003 in their UTF-8 form, so trimming has to know Unicode
  // spaces and not just ASCII ones.
  EXPECT_EQ(normalize_encoding_name("\xC2\xA0Latin1\xE2\x80\x83"), "latin1");
  EXPECT_TRUE(is_single_byte_encoding(" US-ASCII"));
  EXPECT_TRUE(is_single_byte_encoding("cp1252"));
  EXPECT_FALSE(is_single_byte_encoding("utf-16"));
}

TEST(FileEncoding, Utf8NamesDecodeAndEncodeAsUtf8) {
  for (const char* name : {"UTF_8", "utf8", " utf-8 ", ""}) {
    EXPECT_EQ(decoded("h\xC3\xA9", name), "h\xC3\xA9") << name;
    auto e = encode_text("h\xC3\xA9", name);
    ASSERT_TRUE(e.has_value()) << name;
    EXPECT_EQ(e->bytes, "h\xC3\xA9");
    EXPECT_EQ(e->replaced, 0u);
  }
}

TEST(FileEncoding, UnknownNamesAreRefusedWithNormalisedName) {
  EXPECT_EQ(decode_text("x", "UTF16").error(),
            "unsupported encoding 'utf16' (use utf-8, utf-16, iso-8859-1, windows-1252 or ascii)");
  EXPECT_EQ(encode_text("x", "latin_9").error(),
            "unsupported encoding 'latin-9' (use utf-8, utf-16, iso-8859-1, windows-1252 or ascii)");
  // Decoding accepts utf-16be, but encoding refuses it, so a name that reads a file may not write
  // one.
  EXPECT_EQ(encode_text("x", "utf-16be").error(),
            "unsupported encoding 'utf-16be' (use utf-8, utf-16, iso-8859-1, windows-1252 or ascii)");
}

TEST(FileEncoding, Utf8ByteOrderMarkAndInvalidBytes) {
  EXPECT_EQ(decoded("\xEF\xBB\xBF", "utf-8"), "");
  // Two of the mark's three bytes are no mark. They are judged as text and fail at byte 0.
  EXPECT_EQ(decode_text("\xEF\xBB", "utf-8").error(),
            "the file is not valid UTF-8 (byte 0): choose the right encoding in the panel");
  // Offsets start after the mark: A is byte 0 and FF byte 1, though FF is the fifth byte of the
  // input.
  EXPECT_EQ(decode_text("\xEF\xBB\xBF" "A\xFF", "utf-8").error(),
            "the file is not valid UTF-8 (byte 1): choose the right encoding in the panel");
}

TEST(FileEncoding, Utf16DecodingFollowsMarkThenName) {
  struct Case {
    std::string bytes;
    const char* name;
    std::string text;
  };
  // Lengths are given because a plain literal would end at its first zero byte. A mark beats the
  // name, as in the third case; without one, utf-16 is read as little-endian. An odd last byte is
  // dropped, and the units D83D DE00 join into U+1F600.
  const Case cases[] = {
      {std::string("\xFF\xFE\x41\x00", 4), "utf-16", "A"},
      {std::string("\x41\x00", 2), "utf-16", "A"},
      {std::string("\xFE\xFF\x00\x41", 4), "utf-16le", "A"},
      {std::string("\x00\x41", 2), "utf-16be", "A"},
      {std::string("\x41\x00\x42", 3), "utf-16", "A"},
      {std::string("\x00\xD8\x41\x00", 4), "utf-16", "\xEF\xBF\xBD" "A"},
      {std::string("\x3D\xD8\x00\xDE", 4), "utf-16le", "\xF0\x9F\x98\x80"},
      {std::string("\x00\xDC", 2), "utf-16", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.bytes, c.name), c.text) << c.name;
}

TEST(FileEncoding, Utf16EncodingWritesLittleEndianWithMark) {
  auto a = encode_text("A", "utf-16");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->bytes, std::string("\xFF\xFE\x41\x00", 4));
  auto smile = encode_text("\xF0\x9F\x98\x80", "utf-16le");
  ASSERT_TRUE(smile.has_value());
  EXPECT_EQ(smile->bytes, std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6));
  auto no_mark = encode_text_without_bom("A", "utf-16");
  ASSERT_TRUE(no_mark.has_value());
  EXPECT_EQ(no_mark->bytes, std::string("\x41\x00", 2));
  EXPECT_EQ(decoded(std::string("\x00\x41", 2), "utf-16be"), "A");
}

TEST(FileEncoding, SingleByteDecoding) {
  EXPECT_EQ(decoded("\x80", "cp1252"), "\xE2\x82\xAC");
  EXPECT_EQ(decoded("\x81", "windows-1252"), "\xEF\xBF\xBD");
  EXPECT_EQ(decoded("\xE9", "iso-8859-1"), "\xC3\xA9");
  EXPECT_EQ(decoded("a\xE9", "ascii"), "a\xEF\xBF\xBD");
}

TEST(FileEncoding, UnrepresentableCharactersBecomeQuestionMarksAndAreCounted) {
  struct Case {
    const char* text;
    const char* name;
    std::string bytes;
    std::uint64_t replaced;
  };
  const Case cases[] = {
      {"\xC3\xA9", "ascii", "?", 1},
      {"\xC3\xA9", "latin-1", "\xE9", 0},
      {"\xE2\x82\xAC", "iso-8859-1", "?", 1},
      {"\xE2\x82\xAC", "cp1252", "\x80", 0},
      {"\xC2\x81", "windows-1252", "?", 1},
      {"\xE2\x84\xA2x\xC5\xB8", "cp1252", "\x99x\x9F", 0},
      {"\xE4\xB8\xAD\xE6\x96\x87", "us-ascii", "??", 2},
  };
  for (const auto& c : cases) {
    auto e = encode_text(c.text, c.name);
    ASSERT_TRUE(e.has_value()) << c.name;
    EXPECT_EQ(e->bytes, c.bytes) << c.name;
    EXPECT_EQ(e->replaced, c.replaced) << c.name;
  }
}

TEST(FileEncoding, Cp1252EncodeChar) {
  EXPECT_EQ(cp1252_encode_char(U'A'), 0x41);
  EXPECT_EQ(cp1252_encode_char(0x20AC), 0x80);
  EXPECT_EQ(cp1252_encode_char(0x201A), 0x82);
  EXPECT_EQ(cp1252_encode_char(0x2122), 0x99);
  EXPECT_EQ(cp1252_encode_char(0x0178), 0x9F);
  EXPECT_EQ(cp1252_encode_char(0x00FF), 0xFF);
  // 0x81 is a gap in the code page, so U+0081 has no byte even though U+00FF maps to its own
  // value.
  EXPECT_FALSE(cp1252_encode_char(0x0081).has_value());
  EXPECT_FALSE(cp1252_encode_char(0xFFFD).has_value());
  EXPECT_FALSE(cp1252_encode_char(0x0100).has_value());
}

}  // namespace
}  // namespace kx
