// Splitting comma-separated settings texts into trimmed names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/text/split_trimmed_list.hpp"

namespace kx {
namespace split_trimmed_list_test {

// A piece of nothing but white space counts as empty, so "a, ,b," gives a and b. No-break spaces
// are trimmed too, while a space inside a piece stays.
TEST(SplitTrimmedList, PiecesAreTrimmedAndEmptyOnesDropped) {
  struct Case {
    const char* text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a, ,b,", {"a", "b"}},
      {"", {}},
      {" , ,", {}},
      {"\u00a0region\t, city ", {"region", "city"}},
      {"a b,c", {"a b", "c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_trimmed_list(c.text), c.pieces) << c.text;
}

}  // namespace
}  // namespace kx
