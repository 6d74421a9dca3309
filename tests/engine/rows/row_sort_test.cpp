/*
 * Checks the sorting of rows by one or more keys parsed from an order text. Rows carry their input
 * position in id, so the ids after a sort show the new order and whether ties kept theirs. The
 * first tests fix the comparison rules on small inputs, the random ones then check the sort itself
 * at sizes around the switch between its two methods, and the last one tests the row comparison
 * directly.
 */
#include "engine/rows/row_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "engine/rows/row_builders.hpp"

namespace kx {
namespace row_sort_test {

using test::make_row;

// Rows with an "id" column (their input position) and optionally "v".
std::vector<Row> rows_with_v(const std::vector<std::optional<Value>>& vs) {
  std::vector<Row> rows;
  for (std::size_t i = 0; i < vs.size(); ++i) {
    Row row = make_row({{"id", static_cast<std::int64_t>(i)}});
    if (vs[i]) row_set(row, "v", *vs[i]);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::int64_t> ids(const std::vector<Row>& rows) {
  std::vector<std::int64_t> out;
  for (const auto& r : rows) out.push_back(std::get<std::int64_t>(*row_get(r, "id")));
  return out;
}

std::vector<std::optional<Value>> mixed_values() {
  // 10 (Int), abc, Null, 9 (Int), missing, 10 (String)
  return {Value{std::int64_t{10}}, Value{std::string("abc")}, Value{Null{}}, Value{std::int64_t{9}}, std::nullopt,
          Value{std::string("10")}};
}

TEST(SortRows, AscendingPutsNullAndMissingLastKeepingTies) {
  auto rows = rows_with_v(mixed_values());
  sort_rows(rows, parse_order_by("v", "asc"));
  // 9 comes first, then the Int 10 and the text "10", which tie and keep input order 0, 5. After
  // them come abc, and last Null and the missing field, which tie as well.
  EXPECT_EQ(ids(rows), (std::vector<std::int64_t>{3, 0, 5, 1, 2, 4}));
}

TEST(SortRows, DescendingPutsNullAndMissingFirstKeepingTies) {
  auto rows = rows_with_v(mixed_values());
  sort_rows(rows, parse_order_by("v desc", ""));
  // This is not the ascending result read backwards: the ties 2, 4 and 0, 5 still stand in input
  // order.
  EXPECT_EQ(ids(rows), (std::vector<std::int64_t>{2, 4, 1, 0, 5, 3}));
}

TEST(SortRows, NumericTextsAndNullOrder) {
  // Int 10, String 9, Null, missing
  auto rows = rows_with_v({Value{std::int64_t{10}}, Value{std::string("9")}, Value{Null{}}, std::nullopt});
  sort_rows(rows, parse_order_by("v", ""));
  // The text "9" sorts before the Int 10 because both are compared as numbers; as texts "10" would
  // come first.
  EXPECT_EQ(ids(rows), (std::vector<std::int64_t>{1, 0, 2, 3}));
  // The rows are now in the order 1, 0, 2, 3, and this second sort starts from there. The default
  // direction is accepted in upper case.
  sort_rows(rows, parse_order_by("v", "DESC"));
  EXPECT_EQ(ids(rows), (std::vector<std::int64_t>{2, 3, 0, 1}));
}

TEST(SortRows, NaNComparesEqualAndKeepsOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto rows = rows_with_v({Value{nan}, Value{1.5}, Value{nan}});
  sort_rows(rows, parse_order_by("v", ""));
  // 1.5 ties with the NaN on either side, so nothing moves.
  EXPECT_EQ(ids(rows), (std::vector<std::int64_t>{0, 1, 2}));
}

TEST(SortRows, SecondKeyBreaksTiesThenInputOrder) {
  std::vector<Row> rows;
  const std::pair<const char*, std::int64_t> data[] = {{"b", 2}, {"a", 2}, {"b", 1}, {"a", 2}, {"a", 1}};
  for (std::size_t i = 0; i < std::size(data); ++i) {
    rows.push_back(make_row({{"id", static_cast<std::int64_t>(i)},
                             {"g", std::string(data[i].first)},
                             {"n", data[i].second}}));
  }
  sort_rows(rows, parse_order_by("g, n desc", ""));
  // Group a holds rows 1, 3 and 4 with n 2, 2 and 1; rows 1 and 3 tie on both keys and keep input
  // order. In group b row 0 with n 2 goes before row 2 with n 1.
  EXPECT_EQ(ids(rows), (std::vector<std::int64_t>{1, 3, 4, 0, 2}));
}

TEST(SortRows, NoKeysOrUnknownFieldLeavesOrder) {
  auto rows = rows_with_v({Value{std::int64_t{3}}, Value{std::int64_t{1}}, Value{std::int64_t{2}}});
  // Blank names between commas are dropped, which leaves no keys at all.
  sort_rows(rows, parse_order_by(" , ", "asc"));
  EXPECT_EQ(ids(rows), (std::vector<std::int64_t>{0, 1, 2}));
  // The field is missing in every row, so all rows tie.
  sort_rows(rows, parse_order_by("nowhere", "asc"));
  EXPECT_EQ(ids(rows), (std::vector<std::int64_t>{0, 1, 2}));
}

// Insertion (up to 20 rows) and merge sort (above) give a reference stable order.
TEST(SortRows, MatchesReferenceStableSortAroundTheSwitchSize) {
  // The fixed seed gives the same rows on every run, so a failure can be repeated.
  std::mt19937 rng(42);
  for (std::size_t n : {2u, 19u, 20u, 21u, 22u, 41u, 500u}) {
    std::vector<std::optional<Value>> vs;
    for (std::size_t i = 0; i < n; ++i) {
      // With only five numbers besides Null and missing, larger inputs are full of ties, and a
      // sort that is not stable would show up in the ids.
      const int r = static_cast<int>(rng() % 8);
      if (r == 0) vs.push_back(std::nullopt);
      else if (r == 1) vs.push_back(Value{Null{}});
      else vs.push_back(Value{static_cast<std::int64_t>(rng() % 5)});
    }
    auto rows = rows_with_v(vs);
    auto expected = ids(rows);
    const auto keys = parse_order_by("v desc", "");
    auto reference = rows_with_v(vs);
    // The reference uses the same comparison as the sort under test, so this checks the sorting
    // method and not the comparison rules.
    std::stable_sort(reference.begin(), reference.end(),
                     [&](const Row& a, const Row& b) { return row_sort_less(keys, a, b); });
    sort_rows(rows, keys);
    EXPECT_EQ(ids(rows), ids(reference)) << n;
  }
}

// NaN ties with 1 and with 2 although 1 is less than 2, so these values have no consistent order
// and no single right result. The test asks only that no row is lost or doubled: the ids, once
// sorted, must be 0 to n - 1.
TEST(SortRows, InconsistentComparisonKeepsEveryRow) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::mt19937 rng(7);
  for (std::size_t n : {15u, 20u, 21u, 3000u}) {
    std::vector<std::optional<Value>> vs;
    for (std::size_t i = 0; i < n; ++i) {
      switch (rng() % 6) {
        case 0: vs.push_back(Value{nan}); break;
        case 1: vs.push_back(Value{std::string("x") + std::to_string(rng() % 50)}); break;
        case 2: vs.push_back(Value{std::to_string(rng() % 100)}); break;
        case 3: vs.push_back(Value{static_cast<double>(rng() % 100)}); break;
        case 4: vs.push_back(Value{std::string("1e") + std::to_string(rng() % 3)}); break;
        default: vs.push_back(Value{true}); break;
      }
    }
    auto rows = rows_with_v(vs);
    sort_rows(rows, parse_order_by("v", ""));
    // This must stop the test on a wrong size, since the loop below reads got up to n.
    ASSERT_EQ(rows.size(), n);
    auto got = ids(rows);
    std::sort(got.begin(), got.end());
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(got[i], static_cast<std::int64_t>(i)) << n;
  }
}

TEST(RowSortLess, DescendingReversesAndEqualIsNeverLess) {
  Row a = make_row({{"v", std::int64_t{1}}});
  Row b = make_row({{"v", std::int64_t{2}}});
  const std::vector<SortKey> asc{{"v", false}}, desc{{"v", true}};
  EXPECT_TRUE(row_sort_less(asc, a, b));
  EXPECT_FALSE(row_sort_less(asc, b, a));
  EXPECT_TRUE(row_sort_less(desc, b, a));
  // Descending must swap the rows, not negate the ascending answer: negation would call a row less
  // than itself, which breaks the strict order that sorts rely on.
  EXPECT_FALSE(row_sort_less(desc, a, a));
}

}  // namespace
}  // namespace kx
