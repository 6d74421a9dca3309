/*
 * Pins two character predicates: the white space test is compared with an explicit set over the
 * whole code space, the letter-or-digit test with a table of samples.
 */
#include "engine/text/char_class.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kx {
namespace char_class_test {

TEST(IsWhiteSpace, ExactlyTheWhiteSpaceProperty) {
  std::set<char32_t> expected = {0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c = 0x09; c <= 0x0D; ++c) expected.insert(c);
  for (char32_t c = 0x2000; c <= 0x200A; ++c) expected.insert(c);
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not scalar values, so the sweep passes no argument from that range.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    // ASSERT stops at the first mismatch, which keeps a broken predicate from printing a flood of
    // failures.
    ASSERT_EQ(is_white_space(c), expected.contains(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(IsLetterOrDigit, AlphabeticOrNumericCharacters) {
  struct Case {
    char32_t c;
    bool expected;
  };
  // Numeric goes beyond decimal digits: ½, ² and Ⅻ count, while a lone combining accent (U+0301)
  // does not.
  const Case cases[] = {
      {U'a', true},   {U'Z', true},    {U'7', true},    {U'é', true},    {U'ß', true},   {U'Ж', true},
      {U'日', true},  {0x0663, true},  {U'½', true},    {U'²', true},    {U'Ⅻ', true},  {0x0301, false},
      {U'_', false},  {U'-', false},   {U' ', false},   {U'€', false},   {U'!', false},  {0x200B, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_letter_or_digit(c.c), c.expected) << std::hex << static_cast<unsigned>(c.c);
  }
}

}  // namespace
}  // namespace kx
