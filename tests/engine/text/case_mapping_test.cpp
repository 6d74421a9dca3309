#include "engine/text/case_mapping.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace case_mapping_test {

TEST(CaseMapping, FullMappingMayChangeLength) {
  struct Case {
    std::string text;
    std::string upper;
    std::string lower;
  };
  const Case cases[] = {
      {"straße", "STRASSE", "straße"},
      {"Sì", "SÌ", "sì"},
      {"ΣΊΣΥΦΟΣ", "ΣΊΣΥΦΟΣ", "σίσυφος"},  // final sigma
      {"İ", "İ", "i̇"},
      {"ﬁ", "FI", "ﬁ"},
      {"abc XYZ 12", "ABC XYZ 12", "abc xyz 12"},
      {"é\xFF" "a", "É\xFF" "A", "é\xFF" "a"},  // stray bytes kept
      {"", "", ""},
      // Non-ASCII past the first eight bytes and in the tail after whole words.
      {"abcdefgh straße", "ABCDEFGH STRASSE", "abcdefgh straße"},
      {"abcdefghijklmnoé", "ABCDEFGHIJKLMNOÉ", "abcdefghijklmnoé"},
      {"12345678ΟΔΟΣ", "12345678ΟΔΟΣ", "12345678οδος"},
      // ASCII neighbours of the letter ranges are left alone.
      {"@[`{ az AZ ~\x7F", "@[`{ AZ AZ ~\x7F", "@[`{ az az ~\x7F"},
      {"a long ascii-only city name, 40 bytes ok", "A LONG ASCII-ONLY CITY NAME, 40 BYTES OK",
       "a long ascii-only city name, 40 bytes ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_to_upper(c.text), c.upper) << c.text;
    EXPECT_EQ(text_to_lower(c.text), c.lower) << c.text;
  }
}

}  // namespace
}  // namespace kx
