/*
 * Checks how chosen fields of a row become text, with one string per requested name in the order
 * asked. Null and missing fields give empty text, except in group keys, where they give a marker.
 */
#include "engine/rows/row_text_projections.hpp"

#include <gtest/gtest.h>

#include "engine/rows/row_builders.hpp"

namespace kx {
namespace row_text_projections_test {

using test::make_row;
using Texts = std::vector<std::string>;

Row sample() {
  return make_row({{"s", std::string("  two words  ")}, {"b", true}, {"n", Null{}}, {"t", std::string("null")},
                   {"q", std::string("a,\"b\"")}});
}

TEST(RowTextProjections, TextsTrimmedAndGroupKeys) {
  const Texts names{"s", "b", "n", "missing", "t"};
  EXPECT_EQ(row_texts(sample(), names), (Texts{"  two words  ", "true", "", "", "null"}));
  EXPECT_EQ(row_texts_trimmed(sample(), names), (Texts{"two words", "true", "", "", "null"}));
  // The leading \x01 byte keeps a null apart from the string null; with the four letters it makes
  // the size of 5 checked below.
  EXPECT_EQ(row_group_key_parts(sample(), names),
            (Texts{"  two words  ", "true", "\x01null", "\x01null", "null"}));
  EXPECT_EQ(NULL_MARKER.size(), 5u);
}

TEST(RowTextProjections, EmptyNamesOrMissingFields) {
  EXPECT_TRUE(row_texts(sample(), {}).empty());
  EXPECT_EQ(row_texts(row_new(), Texts{"a", "b"}), (Texts{"", ""}));
}

TEST(RowTextProjections, CsvCellsQuoteWhenNeeded) {
  const Texts names{"q", "b", "missing"};
  // The cell holds both the separator and the quote, so it is wrapped and its quotes are doubled.
  // With tab and apostrophe neither occurs, so it stays bare.
  EXPECT_EQ(row_csv_cells(sample(), names, U',', U'"'), (Texts{"\"a,\"\"b\"\"\"", "true", ""}));
  EXPECT_EQ(row_csv_cells(sample(), names, U'\t', U'\''), (Texts{"a,\"b\"", "true", ""}));
}

}  // namespace
}  // namespace kx
