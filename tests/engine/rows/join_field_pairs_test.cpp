#include "engine/rows/join_field_pairs.hpp"

#include <gtest/gtest.h>

#include "engine/rows/row_builders.hpp"

namespace kx {
namespace join_field_pairs_test {

using test::make_row;

TEST(JoinFieldPairs, CollidingNamesTakeThePrefixInColumnOrder) {
  Row right = make_row({{"id", std::int64_t{1}}, {"price", std::int64_t{10}}, {"name", std::string("x")}});
  const NameSet left_names{"id", "name", "other"};
  auto pairs = join_field_pairs(right, left_names, "r_");
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].first, "r_id");
  EXPECT_EQ(pairs[1].first, "price");
  EXPECT_EQ(pairs[2].first, "r_name");
  EXPECT_EQ(std::get<std::string>(pairs[2].second), "x");
  // An empty prefix keeps the names, so the right value replaces the left one when set.
  EXPECT_EQ(join_field_pairs(right, left_names, "")[0].first, "id");
  EXPECT_EQ(join_field_names(*right.schema, {}, "r_"), (std::vector<std::string>{"id", "price", "name"}));
}

}  // namespace
}  // namespace kx
