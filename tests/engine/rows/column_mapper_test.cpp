/*
 * Checks that a ColumnMapper finds row values by its own list of names, whatever order the row's
 * columns have. The mapper keeps the schema it last worked with, and a row with another schema
 * object makes it work out the positions again.
 */
#include "engine/rows/column_mapper.hpp"

#include <gtest/gtest.h>

#include "engine/rows/row_builders.hpp"

namespace kx {
namespace column_mapper_test {

using test::make_row;

TEST(ColumnMapper, ReadsNamesAcrossLayoutsAndRecomputesByIdentity) {
  ColumnMapper mapper{.names = {"b", "missing", "a"}};
  Row ab = make_row({{"a", std::int64_t{1}}, {"b", std::int64_t{2}}});
  Row ba = make_row({{"b", std::int64_t{20}}, {"a", std::int64_t{10}}});

  EXPECT_EQ(std::get<std::int64_t>(*row_get_mapped(mapper, ab, 0)), 2);
  // A name that the row lacks gives nullptr, as does an index past the end of the names, tried
  // below with 3.
  EXPECT_EQ(row_get_mapped(mapper, ab, 1), nullptr);
  EXPECT_EQ(std::get<std::int64_t>(*row_get_mapped(mapper, ab, 2)), 1);
  EXPECT_EQ(mapper.schema.get(), ab.schema.get());

  EXPECT_EQ(std::get<std::int64_t>(*row_get_mapped(mapper, ba, 0)), 20);
  EXPECT_EQ(std::get<std::int64_t>(*row_get_mapped(mapper, ba, 2)), 10);
  EXPECT_EQ(mapper.schema.get(), ba.schema.get());
  EXPECT_EQ(row_get_mapped(mapper, ba, 3), nullptr);
}

// The two schemas list the same names but are separate objects. The mapper must end up holding the
// second one, which shows that schemas are told apart by address and not by content.
TEST(ColumnMapper, EqualContentDifferentLayoutObjectIsReplanned) {
  ColumnMapper mapper{.names = {"x"}};
  Row r1{.values = {Null{}, std::int64_t{1}}, .schema = schema_new({"y", "x"})};
  Row r2{.values = {Null{}, std::int64_t{2}}, .schema = schema_new({"y", "x"})};
  EXPECT_EQ(std::get<std::int64_t>(*row_get_mapped(mapper, r1, 0)), 1);
  EXPECT_EQ(mapper.schema.get(), r1.schema.get());
  EXPECT_EQ(std::get<std::int64_t>(*row_get_mapped(mapper, r2, 0)), 2);
  EXPECT_EQ(mapper.schema.get(), r2.schema.get());
}

}  // namespace
}  // namespace kx
