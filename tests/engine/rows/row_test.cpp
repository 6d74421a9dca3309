/*
 * Exercises a row as a list of values paired with a shared pointer to the schema that names its
 * columns, so many expectations compare schema pointers instead of names. Rows come from make_row
 * or row_new, are changed through row_set, row_insert and row_set_if_absent, and are read back by
 * name or directly by position in values. A value's position follows the order in which the names
 * were first added.
 */
#include "engine/rows/row.hpp"

#include <gtest/gtest.h>

#include "engine/rows/row_builders.hpp"

namespace kx {
namespace row_test {

using test::make_row;

TEST(Row, NewRowIsEmptyOnEmptySchema) {
  Row row = row_new();
  EXPECT_TRUE(row.values.empty());
  EXPECT_EQ(row.schema.get(), empty_schema().get());
}

TEST(Row, SameInsertionOrderSharesLayout) {
  Row ab1 = make_row({{"a", std::int64_t{1}}, {"b", std::int64_t{2}}});
  Row ab2 = make_row({{"a", std::string("x")}, {"b", Null{}}});
  Row ba = make_row({{"b", std::int64_t{2}}, {"a", std::int64_t{1}}});
  // The layout depends on the names and their order, not on the value types: a then b gives one
  // schema object for two integers and for a string with a null, while b then a gives another.
  EXPECT_EQ(ab1.schema.get(), ab2.schema.get());
  EXPECT_NE(ab1.schema.get(), ba.schema.get());
}

TEST(Row, SetExistingNameReplacesInPlaceAndReturnsOld) {
  Row row = make_row({{"a", std::int64_t{1}}, {"b", std::int64_t{2}}});
  const RowSchema* before = row.schema.get();
  auto old = row_set(row, "a", std::string("new"));
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(std::get<std::int64_t>(*old), 1);
  // Replacing a value must leave the schema pointer alone, since rows of the same shape share it
  // and positions worked out from it stay valid.
  EXPECT_EQ(row.schema.get(), before);
  EXPECT_EQ(std::get<std::string>(*row_get(row, "a")), "new");
  EXPECT_EQ(row.values.size(), 2u);
}

TEST(Row, SetNewNameAppendsLastColumn) {
  Row row = make_row({{"a", std::int64_t{1}}});
  // The empty optional tells the caller that nothing was replaced, so the column was appended.
  EXPECT_FALSE(row_set(row, "z", true).has_value());
  EXPECT_EQ(test::names_of(row), (std::vector<std::string>{"a", "z"}));
  EXPECT_EQ(std::get<bool>(row.values[1]), true);
}

TEST(Row, AbsentFieldIsNone) {
  Row row = make_row({{"Name", std::string("x")}});
  // Names match by exact case. A miss gives a null pointer, so the result has to be checked before
  // it is dereferenced.
  EXPECT_EQ(row_get(row, "name"), nullptr);
  EXPECT_EQ(row_get(row, "other"), nullptr);
  EXPECT_EQ(row_get(row_new(), "Name"), nullptr);
  ASSERT_NE(row_get(row, "Name"), nullptr);
}

TEST(Row, GetCachedWithStaleOrPastEndHintStillFindsAndUpdatesHint) {
  Row row = make_row({{"a", std::int64_t{1}}, {"b", std::int64_t{2}}, {"c", std::int64_t{3}}});
  struct Case {
    // Passed by reference: a guess at the position on entry, the position found on return.
    std::size_t hint;
    const char* name;
    std::optional<std::int64_t> expected;
    std::size_t hint_after;
  };
  const Case cases[] = {
      {2, "c", 3, 2},   // warm hint
      {0, "c", 3, 2},   // hint at another column
      {99, "b", 2, 1},  // hint past the last column
      {1, "zz", std::nullopt, 1},  // missing name leaves the hint alone
  };
  for (const auto& c : cases) {
    std::size_t hint = c.hint;
    const Value* v = row_get_cached(row, c.name, hint);
    if (c.expected) {
      ASSERT_NE(v, nullptr) << c.name;
      EXPECT_EQ(std::get<std::int64_t>(*v), *c.expected);
    } else {
      EXPECT_EQ(v, nullptr);
    }
    EXPECT_EQ(hint, c.hint_after) << c.name;
  }
}

TEST(Row, InsertReplacesAndSetIfAbsentKeepsExisting) {
  Row row = make_row({{"a", std::int64_t{1}}});
  row_insert(row, "a", std::int64_t{5});
  row_insert(row, "b", std::int64_t{6});
  // a already holds 5, so the 9 is dropped, while c is absent and its 7 is appended at position 2.
  row_set_if_absent(row, "a", std::int64_t{9});
  row_set_if_absent(row, "c", std::int64_t{7});
  EXPECT_EQ(test::names_of(row), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(std::get<std::int64_t>(row.values[0]), 5);
  EXPECT_EQ(std::get<std::int64_t>(row.values[1]), 6);
  EXPECT_EQ(std::get<std::int64_t>(row.values[2]), 7);
}

TEST(Row, CopyIsDeepAndSharesLayout) {
  Row row = make_row({{"s", std::string("text")}, {"j", Json::parse(R"({"k":[1,2]})")}});
  Row copy = row;
  EXPECT_EQ(copy.schema.get(), row.schema.get());
  // Both edits reach only the copy, so strings and nested JSON are duplicated even though the
  // schema stays shared.
  std::get<std::string>(copy.values[0]) += "!";
  std::get<Json>(copy.values[1])["k"].push_back(3);
  EXPECT_EQ(std::get<std::string>(row.values[0]), "text");
  EXPECT_EQ(std::get<Json>(row.values[1]).dump(), R"({"k":[1,2]})");
}

TEST(Row, WideRowsUseIndexedLookup) {
  Row row = row_new();
  for (int i = 0; i < 50; ++i) row_set(row, "f" + std::to_string(i), std::int64_t{i});
  // The index is optional, so the lookups below prove something about it only if it exists at
  // fifty columns.
  ASSERT_TRUE(row.schema->index.has_value());
  for (int i = 0; i < 50; i += 7) EXPECT_EQ(std::get<std::int64_t>(*row_get(row, "f" + std::to_string(i))), i);
  EXPECT_EQ(row_get(row, "f50"), nullptr);
}

}  // namespace
}  // namespace kx
