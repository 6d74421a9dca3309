/*
 * Checks reading one column of many rows as plain numbers, as absolute numbers and as optional
 * numbers. Each result has one entry per row in row order, so values stay lined up with their rows
 * even where there is no number.
 */
#include "engine/rows/row_number_projections.hpp"

#include <gtest/gtest.h>

#include "engine/rows/row_builders.hpp"

namespace kx {
namespace row_number_projections_test {

using test::make_row;

std::vector<Row> column_rows() {
  std::vector<Row> rows;
  const std::vector<std::optional<Value>> vs = {
      Value{std::string("3.5")}, Value{std::string(" 3.5")}, Value{std::string("abc")}, Value{std::int64_t{-7}},
      Value{-2.25},              Value{*decimal_parse("-1.50")}, Value{true},         Value{Null{}},
      std::nullopt,
  };
  // The last entry leaves x out, but that row still has a field, so it tests a missing column and
  // not an empty row.
  for (const auto& v : vs) {
    Row row = make_row({{"other", std::int64_t{0}}});
    if (v) row_set(row, "x", *v);
    rows.push_back(std::move(row));
  }
  return rows;
}

TEST(RowNumberProjections, NumbersAbsoluteAndOptional) {
  const auto rows = column_rows();
  // The text with a leading blank, the bool, Null and the missing field all give 0; only the
  // optional form tells them from a real zero.
  EXPECT_EQ(row_numbers(rows, "x"), (std::vector<double>{3.5, 0, 0, -7, -2.25, -1.5, 0, 0, 0}));
  EXPECT_EQ(row_abs_numbers(rows, "x"), (std::vector<double>{3.5, 0, 0, 7, 2.25, 1.5, 0, 0, 0}));
  using Opt = std::optional<double>;
  EXPECT_EQ(row_optional_numbers(rows, "x"), (std::vector<Opt>{3.5, std::nullopt, std::nullopt, -7, -2.25, -1.5,
                                                               std::nullopt, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace kx
