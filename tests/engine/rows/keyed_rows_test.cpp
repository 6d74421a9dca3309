/*
 * Checks looking up rows by the text of one key field. Six sample rows are indexed under k and
 * then asked for by text, and the seq numbers of the rows found show which ones matched and in
 * what order. Without a key field the rows are still held, but there is no index and both lookups
 * find nothing.
 */
#include "engine/rows/keyed_rows.hpp"

#include <gtest/gtest.h>

#include "engine/rows/row_builders.hpp"

namespace kx {
namespace keyed_rows_test {

using test::make_row;

std::vector<Row> sample_rows() {
  std::vector<Row> rows;
  rows.push_back(make_row({{"seq", std::int64_t{0}}, {"k", std::int64_t{1}}}));
  rows.push_back(make_row({{"seq", std::int64_t{1}}, {"k", Null{}}}));
  rows.push_back(make_row({{"seq", std::int64_t{2}}, {"k", std::string("1")}}));
  rows.push_back(make_row({{"seq", std::int64_t{3}}}));
  rows.push_back(make_row({{"seq", std::int64_t{4}}, {"k", 1.0}}));
  rows.push_back(make_row({{"seq", std::int64_t{5}}, {"k", *decimal_parse("1.0")}}));
  return rows;
}

std::vector<std::int64_t> seqs(const std::vector<const Row*>& rows) {
  std::vector<std::int64_t> out;
  for (const Row* r : rows) out.push_back(std::get<std::int64_t>(*row_get(*r, "seq")));
  return out;
}

TEST(KeyedRows, IndexesEveryRowUnderItsKeyText) {
  KeyedRows set = index_rows_by_key("people", sample_rows(), "k");
  EXPECT_EQ(set.name, "people");
  EXPECT_EQ(set.rows.size(), 6u);
  // The Int 1, the text "1" and the double 1.0 all have the key text 1.
  EXPECT_EQ(seqs(dq_reference_values(set, "1")), (std::vector<std::int64_t>{0, 2, 4}));
  // A Null k (seq 1) and a missing k (seq 3) both go under the empty text.
  EXPECT_EQ(seqs(dq_reference_values(set, "")), (std::vector<std::int64_t>{1, 3}));
  // A decimal keeps its scale in its text, so 1.0 is a different key from the double's 1.
  EXPECT_EQ(seqs(dq_reference_values(set, "1.0")), (std::vector<std::int64_t>{5}));
  EXPECT_TRUE(dq_reference_values(set, "2").empty());
}

TEST(KeyedRows, WithoutKeyFieldNothingIsFound) {
  KeyedRows set = index_rows_by_key("all", sample_rows(), std::nullopt);
  EXPECT_FALSE(set.index.has_value());
  EXPECT_EQ(set.rows.size(), 6u);
  EXPECT_TRUE(dq_reference_values(set, "1").empty());
  EXPECT_TRUE(dq_reference_values(set, "").empty());
}

}  // namespace
}  // namespace kx
