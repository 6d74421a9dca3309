/*
 * Checks the parsing of sort text into keys of a field name and a direction, first for a single
 * item and then for a comma-separated list. An item without its own direction word takes the given
 * default.
 */
#include "engine/rows/sort_key.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace sort_key_test {

TEST(SortKey, ParseSortItemTable) {
  struct Case {
    const char* item;
    bool default_descending;
    std::optional<SortKey> expected;
  };
  // A direction word counts only after a name and whitespace, so desc alone and amountdesc are
  // field names. A matching pair of quotes is removed and its content kept as it is: "x desc"
  // stays one ascending name. A lone or mismatched quote belongs to the name, and an empty name
  // gives no key.
  const Case cases[] = {
      {"amount desc", false, SortKey{"amount", true}},
      {"amount DESC", false, SortKey{"amount", true}},
      {"amount\tDesc", false, SortKey{"amount", true}},
      {"amount asc", true, SortKey{"amount", false}},
      {"amount", true, SortKey{"amount", true}},
      {"  amount  ", false, SortKey{"amount", false}},
      {"desc", false, SortKey{"desc", false}},
      {"asc", true, SortKey{"asc", true}},
      {"amountdesc", false, SortKey{"amountdesc", false}},
      {"\"Order Date\" desc", false, SortKey{"Order Date", true}},
      {"\"x desc\"", false, SortKey{"x desc", false}},
      {"'x'", false, SortKey{"x", false}},
      {"`total`", false, SortKey{"total", false}},
      {"\" a \"", false, SortKey{" a ", false}},
      {"\"", false, SortKey{"\"", false}},
      {"'x\"", false, SortKey{"'x\"", false}},
      {"a  desc", false, SortKey{"a", true}},
      {"\xC2\xA0" "amount\xE3\x80\x80", false, SortKey{"amount", false}},
      {"\"\"", false, std::nullopt},
      {"   ", false, std::nullopt},
      {"", true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto key = parse_sort_item(c.item, c.default_descending);
    // Stops the test on a mismatch, so expected is dereferenced below only when it holds a key.
    ASSERT_EQ(key.has_value(), c.expected.has_value()) << c.item;
    if (key) {
      EXPECT_EQ(key->field, c.expected->field) << c.item;
      EXPECT_EQ(key->descending, c.expected->descending) << c.item;
    }
  }
}

// Turns keys into plain pairs, so a whole list can be compared in one expectation.
std::vector<std::pair<std::string, bool>> flat(const std::vector<SortKey>& keys) {
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& k : keys) out.emplace_back(k.field, k.descending);
  return out;
}

TEST(SortKey, ParseOrderByTable) {
  using Keys = std::vector<std::pair<std::string, bool>>;
  // The blank item between the commas is dropped, and only total falls back on the asc of the
  // second argument.
  EXPECT_EQ(flat(parse_order_by(" name DESC , `total` , , x asc ", "asc")),
            (Keys{{"name", true}, {"total", false}, {"x", false}}));
  EXPECT_EQ(flat(parse_order_by("a,,b", "")), (Keys{{"a", false}, {"b", false}}));
  // The default is trimmed and matched without regard to case, so a becomes descending, while b
  // keeps its own asc.
  EXPECT_EQ(flat(parse_order_by("a, b asc", "  Desc ")), (Keys{{"a", true}, {"b", false}}));
  // A default that is not a known direction word means ascending and is no error.
  EXPECT_EQ(flat(parse_order_by("a", "descending")), (Keys{{"a", false}}));
  EXPECT_TRUE(parse_order_by(" , ", "desc").empty());
  EXPECT_TRUE(parse_order_by("", "desc").empty());
}

}  // namespace
}  // namespace kx
