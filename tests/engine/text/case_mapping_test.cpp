#include "engine/text/case_mapping.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace {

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
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_to_upper(c.text), c.upper) << c.text;
    EXPECT_EQ(text_to_lower(c.text), c.lower) << c.text;
  }
}

}  // namespace
}  // namespace kx
