/*
 * Checks JSON text output: member order, escaping, repair of bad UTF-8, number forms and
 * indentation. The cases compare exact text, except that the float test writes random doubles and
 * parses them back, since what matters there is that value and float type survive.
 */
#include "engine/json/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

namespace kx {
namespace json_writer_test {

TEST(JsonWriter, CompactKeepsMemberOrderAndEscapes) {
  Json j = Json::object();
  j["z"] = 1;
  j["a"] = Json::array({true, nullptr, "x"});
  j["tab\t\"q\"\\"] = "line\nbreak\r\b\f\x1f\x7f/é€😀";
  EXPECT_EQ(json_dump(j),
            "{\"z\":1,\"a\":[true,null,\"x\"],\"tab\\t\\\"q\\\"\\\\\":"
            "\"line\\nbreak\\r\\b\\f\\u001f\x7f/é€😀\"}");
}

TEST(JsonWriter, InvalidUtf8BecomesReplacementCharacter) {
  struct Case {
    std::string text;
    std::string json;
  };
  // EF BF BD is U+FFFD. One replacement stands for a longest valid beginning, so E2 82 gives one;
  // ED cannot be followed by A0, so ED A0 80 gives three.
  const Case cases[] = {
      {"a\xff" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},                                   // truncated two-byte letter
      {"\xE2\x82" "x", "\"\xEF\xBF\xBD" "x\""},                        // one subpart, one U+FFFD
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // an encoded surrogate
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                   // overlong
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_dump(Json(c.text)), c.json);
    // The same bytes used as a member name must be repaired in the same way.
    EXPECT_EQ(json_dump(Json::object({{c.text, 1}})), "{" + c.json + ":1}");
  }
}

TEST(JsonWriter, NumbersInEachForm) {
  struct Case {
    Json value;
    const char* text;
  };
  // Whole floats keep ".0" below 1e15; from 1e15 up, and at 1e-5 and below, an exponent of at
  // least two digits is used. NaN and the infinities have no JSON form and become null.
  const Case cases[] = {
      {Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Json(0.0), "0.0"},
      {Json(-0.0), "-0.0"},
      {Json(100.0), "100.0"},
      {Json(2.5), "2.5"},
      {Json(0.1), "0.1"},
      {Json(-1.25), "-1.25"},
      {Json(0.0001), "0.0001"},
      {Json(1e-5), "1e-05"},
      {Json(1e-7), "1e-07"},
      {Json(1.5e-7), "1.5e-07"},
      {Json(1e14), "100000000000000.0"},
      {Json(123456789012345.6), "123456789012345.6"},
      {Json(1e15), "1e+15"},
      {Json(1e21), "1e+21"},
      {Json(1.5e300), "1.5e+300"},
      {Json(5e-324), "5e-324"},
      {Json(std::numeric_limits<double>::quiet_NaN()), "null"},
      {Json(std::numeric_limits<double>::infinity()), "null"},
      {Json(-std::numeric_limits<double>::infinity()), "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_dump(c.value), c.text);
  }
}

TEST(JsonWriter, FloatsReadBackExactlyAsTheSameFloat) {
  std::mt19937_64 rng(20261217);
  std::uniform_int_distribution<std::uint64_t> bits;
  for (int i = 0; i < 2000; ++i) {
    // Random bits reach subnormals and extreme exponents that a uniform range of doubles would
    // hardly hit. Patterns that are NaN or infinite are skipped because they are written as null.
    const std::uint64_t b = bits(rng);
    double d;
    std::memcpy(&d, &b, sizeof d);
    if (!std::isfinite(d)) continue;
    const std::string text = json_dump(Json(d));
    const Json back = Json::parse(text);
    // Without a point or exponent the text would come back as an integer, equal in value but of
    // another type.
    ASSERT_TRUE(back.is_number_float()) << text;
    EXPECT_EQ(back.get<double>(), d) << text;
  }
}

TEST(JsonWriter, PrettyUsesIndentPerLevel) {
  // Holds an empty array and an empty object, which stay closed on one line even in indented
  // output.
  const Json j = Json::parse(R"({"f":{"a":1},"l":[1,[]],"e":{}})");
  EXPECT_EQ(json_dump_pretty(j, "  "),
            "{\n"
            "  \"f\": {\n"
            "    \"a\": 1\n"
            "  },\n"
            "  \"l\": [\n"
            "    1,\n"
            "    []\n"
            "  ],\n"
            "  \"e\": {}\n"
            "}");
  EXPECT_EQ(json_dump_pretty(Json::parse("[1]"), "\t"), "[\n\t1\n]");
  EXPECT_EQ(json_dump_pretty(Json(3), "\t"), "3");
}

}  // namespace
}  // namespace kx
