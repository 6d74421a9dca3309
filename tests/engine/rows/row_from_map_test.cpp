/*
 * Checks that a row made from a map gets one field per entry with its value type kept, and that an
 * empty map gives the shared empty layout itself.
 */
#include "engine/rows/row_from_map.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace row_from_map_test {

TEST(RowFromMap, EveryEntryIsAField) {
  Row row = row_from_map({{"error", std::string("boom")}, {"node", std::string("n1")}, {"code", std::int64_t{3}}});
  EXPECT_EQ(row.values.size(), 3u);
  EXPECT_EQ(std::get<std::string>(*row_get(row, "error")), "boom");
  EXPECT_EQ(std::get<std::string>(*row_get(row, "node")), "n1");
  EXPECT_EQ(std::get<std::int64_t>(*row_get(row, "code")), 3);
  EXPECT_EQ(row_from_map({}).schema.get(), empty_schema().get());
}

}  // namespace
}  // namespace kx
