/*
 * Feeds literal texts to parse_json and compares either the resulting value or the complete error
 * message, position included. Failure checks go through one helper that flattens the result to a
 * string, while success checks assert the result before dereferencing it. The cases fix the
 * grammar, the nesting limit, how a number's spelling picks its stored type, and what happens to
 * repeated keys and escapes.
 */
#include "engine/json/json_reader.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace kx {
namespace json_reader_test {

// A text that parses gives "<ok>", which matches no message, so an unexpected success shows up as
// an ordinary mismatch.
std::string error_of(std::string_view text) {
  auto r = parse_json(text);
  return r ? std::string("<ok>") : r.error();
}

struct ErrorCase {
  std::string text;
  std::string expected;
};

TEST(JsonReader, MalformedTextGivesMessageWithPosition) {
  const ErrorCase cases[] = {
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"[x]", "expected value at line 1 column 2"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1.5e999", "number out of range at line 1 column 8"},
      {"\"a\xff\"", "invalid unicode code point at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[\n  1,\n  x\n]", "expected value at line 3 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.expected) << c.text;
}

TEST(JsonReader, OnlyFourWhitespaceCharacters) {
  auto ok = parse_json(" \t\r\n[ 1 ,\t2\r\n] \n");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->dump(), "[1,2]");
  EXPECT_EQ(error_of("\f1"), "expected value at line 1 column 1");
  EXPECT_EQ(error_of("\v1"), "expected value at line 1 column 1");
  // The literal is split because a hex escape takes as many hex digits as follow; joined, the 1
  // would become part of \xa0.
  EXPECT_EQ(error_of("\xc2\xa0" "1"), "expected value at line 1 column 1");
  EXPECT_EQ(error_of("1\f"), "trailing characters at line 1 column 2");
}

TEST(JsonReader, AtMost127ContainersOpen) {
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_json(ok));
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(error_of(deep), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  // One level is the five bytes `{"a":`, so the 128th brace is at 127 * 5 + 1 = 636.
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  objects += "1" + std::string(128, '}');
  EXPECT_EQ(error_of(objects), "recursion limit exceeded at line 1 column 636");
}

TEST(JsonReader, HostileDepthFailsWithoutExhaustingTheStack) {
  // No bracket is closed, yet the error is the depth limit at 128 and not an end of input, so
  // reading stops at the limit.
  const std::string deep(1000000, '[');
  EXPECT_EQ(error_of(deep), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, NumbersKeepTheirForm) {
  auto j = parse_json("[18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809, "
                      "0, -0, -0.0, 1.0, 1E2, 0.30000000000000004, 1e-400, 12]");
  ASSERT_TRUE(j) << j.error();
  const Json& a = *j;
  EXPECT_TRUE(a[0].is_number_unsigned());
  EXPECT_EQ(a[0].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(a[1].is_number_float());
  EXPECT_EQ(a[1].get<double>(), 18446744073709551616.0);
  // is_number_integer is true for unsigned values too, so the second test is what shows signed
  // storage.
  EXPECT_TRUE(a[2].is_number_integer() && !a[2].is_number_unsigned());
  EXPECT_EQ(a[2].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(a[3].is_number_float());
  // One below the int64 minimum has no exact double; it rounds to -2^63, the same amount as a[2]
  // but stored as a float.
  EXPECT_EQ(a[3].get<double>(), -9223372036854775808.0);
  EXPECT_TRUE(a[4].is_number_unsigned());
  // -0 has neither fraction nor exponent: an integer, zero.
  EXPECT_TRUE(a[5].is_number_unsigned());
  EXPECT_EQ(a[5].get<std::uint64_t>(), 0u);
  EXPECT_TRUE(a[6].is_number_float());
  // -0.0 == 0.0 holds, so a comparison could not see the sign.
  EXPECT_TRUE(std::signbit(a[6].get<double>()));
  EXPECT_TRUE(a[7].is_number_float());
  EXPECT_TRUE(a[8].is_number_float());
  EXPECT_EQ(a[8].get<double>(), 100.0);
  EXPECT_EQ(a[9].get<double>(), 0.1 + 0.2);
  // Too small a number becomes zero, whereas too large a one such as 1e400 is an error.
  EXPECT_EQ(a[10].get<double>(), 0.0);
  EXPECT_TRUE(a[11].is_number_unsigned());
}

TEST(JsonReader, FloatTextIsConvertedCorrectlyRounded) {
  // 9007199254740993 is 2^53 + 1, halfway between two doubles, and the tie goes to the even one,
  // 9007199254740992. The last row has no point or exponent but exceeds 64 bits, so it becomes a
  // double as well.
  const std::pair<const char*, double> cases[] = {
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"9007199254740993.0", 9007199254740992.0},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"4.9e-324", 4.9e-324},
      {"123456789012345678901234567890", 1.2345678901234568e29},
  };
  for (const auto& [text, value] : cases) {
    auto j = parse_json(text);
    ASSERT_TRUE(j) << text;
    EXPECT_EQ(j->get<double>(), value) << text;
  }
}

TEST(JsonReader, RepeatedKeyKeepsFirstPositionAndLastValue) {
  auto j = parse_json(R"({"a":1,"b":2,"a":{"x":1,"x":2}})");
  ASSERT_TRUE(j);
  EXPECT_EQ(j->dump(), R"({"a":{"x":2},"b":2})");
  std::string big = "{";
  // Forty distinct keys, then k3 and k30 again: the size stays 40, and k3 keeps index 3 while its
  // value becomes 100.
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  big += "\"k3\":100,\"k30\":300}";
  auto b = parse_json(big);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->size(), 40u);
  EXPECT_EQ((*b)["k3"], 100);
  EXPECT_EQ((*b)["k30"], 300);
  EXPECT_EQ(b->begin().key(), "k0");
  EXPECT_EQ(std::next(b->begin(), 3).key(), "k3");
}

TEST(JsonReader, StringsDecodeEscapesAndSurrogatePairs) {
  // The raw literal hands the backslashes to the parser undecoded. For the pair, 0x10000 + (0x3D
  // << 10) + 0x200 = 0x1F600, which is F0 9F 98 80 in UTF-8.
  auto j = parse_json(R"(["a\"b\\c\/d\b\f\n\r\t", "\u00e9\u20AC", "\uD83D\uDE00", "é€😀"])");
  ASSERT_TRUE(j) << j.error();
  EXPECT_EQ((*j)[0], "a\"b\\c/d\b\f\n\r\t");
  EXPECT_EQ((*j)[1], "\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ((*j)[2], "\xf0\x9f\x98\x80");
  EXPECT_EQ((*j)[3], "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
}

TEST(JsonReader, ObjectsKeepTextOrder) {
  auto j = parse_json(R"({"z":1,"a":[true,false,null],"m":{}})");
  ASSERT_TRUE(j);
  EXPECT_EQ(j->dump(), R"({"z":1,"a":[true,false,null],"m":{}})");
}

}  // namespace
}  // namespace kx
