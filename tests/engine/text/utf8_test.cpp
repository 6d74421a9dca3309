/*
 * Checks counting, validation and repair of UTF-8 text. Counting and repair share one unit for
 * broken input, the ill-formed subpart: it counts as one character and turns into one U+FFFD.
 */
#include "engine/text/utf8.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace kx {
namespace utf8_test {

TEST(Utf8, CountsAndValidatesScalarValues) {
  struct Case {
    std::string text;
    std::size_t count;
    bool valid;
  };
  // \xE2\x82 could still begin a character, so it is one subpart. \xED\xA0 cannot begin one, so
  // the surrogate's three bytes count as 3.
  const Case cases[] = {
      {"", 0, true},
      {"abc", 3, true},
      {"é€😀", 3, true},
      {"\xF4\x8F\xBF\xBF", 1, true},        // U+10FFFF
      {"\xF4\x90\x80\x80", 4, false},       // above U+10FFFF: four subparts
      {"\xE2\x82", 1, false},               // truncated: one subpart
      {"\xED\xA0\x80", 3, false},           // surrogate
      {"\xE0\x80\x80", 3, false},           // overlong
      {"\x80\xBF", 2, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_char_count(c.text), c.count) << c.text;
    EXPECT_EQ(utf8_is_valid(c.text), c.valid) << c.text;
  }
}

TEST(Utf8, IllFormedBytesAfterAsciiRunsAtEveryAlignment) {
  const std::string bad[] = {"\xC3", "\x80", "\xE2\x82", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"};
  const std::string good[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x7F"};
  // Offsets 0 to 70 put the sequence at every position within a block of up to 64 bytes, so a
  // validator that skips ASCII in blocks is tested at each boundary.
  for (std::size_t before = 0; before <= 70; ++before) {
    const std::string head(before, 'a');
    for (const std::string& b : bad) {
      EXPECT_FALSE(utf8_is_valid(head + b + std::string(70 - before, 'b'))) << before << " " << b;
      // With nothing after it, a truncated sequence has to be noticed at the end of the text.
      EXPECT_FALSE(utf8_is_valid(head + b)) << before << " " << b;
    }
    for (const std::string& g : good) EXPECT_TRUE(utf8_is_valid(head + g + std::string(70 - before, 'b'))) << before;
  }
}

TEST(Utf8, LossyReplacesEachIllFormedSubpart) {
  EXPECT_EQ(utf8_lossy("ok é"), "ok é");
  // The literal is split because "b" would otherwise be read as another hex digit of the escape.
  EXPECT_EQ(utf8_lossy("a\xE2\x82" "b\xFF"), "a\uFFFD" "b\uFFFD");
}

TEST(CollectLossyStrings, PathsWithStrayBytesBecomeText) {
  const std::vector<std::filesystem::path> paths = {"/tmp/ok.txt", "/tmp/bad\xFF.txt"};
  EXPECT_EQ(collect_lossy_strings(paths), (std::vector<std::string>{"/tmp/ok.txt", "/tmp/bad\uFFFD.txt"}));
  const std::vector<std::string> texts = {"proc\xC3", "é"};
  EXPECT_EQ(collect_lossy_strings(texts), (std::vector<std::string>{"proc\uFFFD", "é"}));
}

}  // namespace
}  // namespace kx
