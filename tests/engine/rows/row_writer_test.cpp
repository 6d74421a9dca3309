/*
 * Writes a fixed list of names into one row after another through a RowWriter, which keeps a plan
 * for the source layout it met last. The plan is tied to the schema object in source_schema: rows
 * that share the object reuse it, and a row with another object makes the writer plan again. The
 * bool argument decides whether a value already in the row wins over the new one. Lists of unequal
 * length are written pair by pair without storing a plan, and both ways must give the same values.
 */
#include "engine/rows/row_writer.hpp"

#include <gtest/gtest.h>

#include "engine/rows/row_builders.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace row_writer_test {

using test::make_row;

std::vector<Value> ints(std::initializer_list<std::int64_t> xs) {
  std::vector<Value> out;
  for (auto x : xs) out.emplace_back(x);
  return out;
}

// The column must exist, because the row_get result is dereferenced directly, and it must hold a
// std::int64_t, or std::get throws.
std::int64_t int_at(const Row& row, const char* name) { return std::get<std::int64_t>(*row_get(row, name)); }

TEST(RowWriter, PlannedWriteReplacesExistingAndAppendsNew) {
  RowWriter writer{.names = {"b", "c"}};
  Row row = make_row({{"a", std::int64_t{1}}, {"b", std::int64_t{2}}});
  row_set_many(writer, row, ints({20, 30}), false);
  EXPECT_EQ(test::names_of(row), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(int_at(row, "b"), 20);
  EXPECT_EQ(int_at(row, "c"), 30);
  // The written row holds the same shared layout as a row extended by row_set.
  Row other = make_row({{"a", std::int64_t{1}}, {"b", std::int64_t{2}}, {"c", std::int64_t{3}}});
  EXPECT_EQ(row.schema.get(), other.schema.get());
}

TEST(RowWriter, KeepExistingKeepsRowValues) {
  RowWriter writer{.names = {"b", "c"}};
  Row row = make_row({{"a", std::int64_t{1}}, {"b", std::int64_t{2}}});
  row_set_many(writer, row, ints({20, 30}), true);
  // b exists, so its 20 is dropped, while c is new and still receives 30.
  EXPECT_EQ(int_at(row, "b"), 2);
  EXPECT_EQ(int_at(row, "c"), 30);
}

TEST(RowWriter, MismatchedLengthsWritePairsAndLeavePlanAlone) {
  RowWriter writer{.names = {"a", "b"}};
  Row row = make_row({{"a", std::int64_t{1}}});
  // Three values meet two names, so a and b take 10 and 20 and the 30 goes unused.
  row_set_many(writer, row, ints({10, 20, 30}), false);
  EXPECT_EQ(test::names_of(row), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(int_at(row, "a"), 10);
  EXPECT_EQ(int_at(row, "b"), 20);
  // The pairwise path stores no plan, so a call with the wrong number of values leaves nothing
  // behind that later calls would rely on.
  EXPECT_FALSE(writer.slots.has_value());

  Row kept = make_row({{"a", std::int64_t{1}}});
  row_set_many(writer, kept, ints({10, 20, 30}), true);
  EXPECT_EQ(int_at(kept, "a"), 1);
  EXPECT_EQ(int_at(kept, "b"), 20);

  Row shorter = make_row({{"z", std::int64_t{0}}});
  row_set_many(writer, shorter, ints({5}), false);
  // One value for two names writes a and stops; b is not added as an empty column.
  EXPECT_EQ(test::names_of(shorter), (std::vector<std::string>{"z", "a"}));
}

TEST(RowWriter, NameListedTwiceAppendsOnceAndPathsAgree) {
  for (bool keep : {false, true}) {
    // When overwriting, the 2 replaces the 1. When keeping, the first write creates x, so its 1
    // already counts as existing when the 2 arrives.
    const std::int64_t expected = keep ? 1 : 2;
    RowWriter planned{.names = {"x", "x"}};
    Row row = row_new();
    row_set_many(planned, row, ints({1, 2}), keep);
    EXPECT_EQ(test::names_of(row), (std::vector<std::string>{"x"}));
    EXPECT_EQ(int_at(row, "x"), expected);

    RowWriter pairwise{.names = {"x", "x"}};
    Row row2 = row_new();
    // The third value makes the lengths differ, which forces the pairwise path, so its result can
    // be held against the planned one above.
    row_set_many(pairwise, row2, ints({1, 2, 3}), keep);
    EXPECT_EQ(int_at(row2, "x"), expected);
  }
}

std::vector<std::string> typed_texts(const Row& row) {
  std::vector<std::string> out;
  // The type index goes in front so that an integer 30 and a string 30, which have the same text,
  // do not compare equal.
  for (const Value& v : row.values) out.push_back(std::to_string(v.index()) + ":" + value_to_text(v));
  return out;
}

// Copying (the values stay the caller's) writes what moving writes.
TEST(RowWriter, CopyManyWritesWhatMoveManyWrites) {
  struct Case {
    std::vector<std::string> names;
    std::vector<Value> values;
  };
  const Case cases[] = {
      {{"b", "c"}, {Value(std::string("twenty")), Value(std::int64_t{30})}},  // one replaced, one added
      {{"x", "x"}, {Value(std::string("one")), Value(std::string("two"))}},  // one name twice
      {{"c"}, {Value(std::string("c1")), Value(std::string("c2"))}},         // more values than names
      {{}, {}},
  };
  for (const Case& c : cases) {
    RowWriter moving{.names = c.names};
    RowWriter copying{.names = c.names};
    for (int round = 0; round < 2; ++round) {  // the second round on the writers' plans
      Row moved = make_row({{"a", std::int64_t{1}}, {"b", std::string("two")}});
      Row copied = moved;
      // The moving call may empty the strings it is handed, so it gets a fresh list in each round;
      // c.values is still needed for the copying call and for the second round.
      std::vector<Value> taken = c.values;
      row_move_many(moving, moved, taken, false);
      row_copy_many(copying, copied, c.values);
      EXPECT_EQ(test::names_of(copied), test::names_of(moved));
      EXPECT_EQ(typed_texts(copied), typed_texts(moved));
      EXPECT_EQ(copied.schema.get(), moved.schema.get());
    }
  }
}

TEST(RowWriter, ReplansOnlyWhenLayoutObjectChanges) {
  RowWriter writer{.names = {"out"}};
  Row a1 = make_row({{"a", std::int64_t{1}}});
  Row a2 = make_row({{"a", std::int64_t{2}}});
  Row b1 = make_row({{"b", std::int64_t{3}}});

  row_set_many(writer, a1, ints({1}), false);
  const RowSchema* source_a = writer.source_schema.get();
  row_set_many(writer, a2, ints({2}), false);
  // a2 starts on the same schema object as a1, so the plan made for a1 still applies.
  EXPECT_EQ(writer.source_schema.get(), source_a);
  EXPECT_EQ(a1.schema.get(), a2.schema.get());

  row_set_many(writer, b1, ints({3}), false);
  EXPECT_NE(writer.source_schema.get(), source_a);
  Row a3 = make_row({{"a", std::int64_t{4}}});
  row_set_many(writer, a3, ints({4}), false);
  // a3 is built from the same name as a1 was, so it starts on the same shared object, and the plan
  // made again after b1 points back to it.
  EXPECT_EQ(writer.source_schema.get(), source_a);
  EXPECT_EQ(a3.schema.get(), a1.schema.get());
  EXPECT_EQ(int_at(b1, "out"), 3);
}

TEST(RowWriter, LayoutsSetAsideStayHeldUntilTheCallerDropsThem) {
  RowWriter writer{.names = {"out"}};
  std::vector<SchemaRef> set_aside;
  // The writer holds a plain pointer to this vector, so the vector must outlive the writes.
  // Layouts that rows give up are collected here instead of being released during the write.
  writer.set_aside = &set_aside;
  SchemaRef input = schema_new({"a"});
  Row r1{.values = {std::int64_t{1}}, .schema = input};
  Row r2{.values = {std::int64_t{2}}, .schema = input};
  row_set_many(writer, r1, ints({10}), false);
  row_set_many(writer, r2, ints({20}), false);
  ASSERT_EQ(set_aside.size(), 2u);
  EXPECT_EQ(set_aside[0].get(), input.get());
  EXPECT_EQ(test::names_of(r2), (std::vector<std::string>{"a", "out"}));
  EXPECT_EQ(int_at(r2, "out"), 20);
  const long held = input.use_count();
  set_aside.clear();
  // Both rows handed over their reference to input, so clearing drops exactly two. The count is
  // taken beforehand because other references, such as the local one, remain.
  EXPECT_EQ(input.use_count(), held - 2);
}

TEST(RowWriter, FullTransitionCacheStillWritesCorrectRows) {
  SchemaRef base = schema_new({"k"});
  // Uses up the room for remembered next layouts of base, so a further column name gets a schema
  // that is not cached.
  for (int i = 0; i < 256; ++i) schema_with_column(base, "n" + std::to_string(i));
  RowWriter writer{.names = {"fresh"}};
  Row r1{.values = {std::int64_t{1}}, .schema = base};
  Row r2{.values = {std::int64_t{2}}, .schema = base};
  row_set_many(writer, r1, ints({10}), false);
  row_set_many(writer, r2, ints({20}), false);
  EXPECT_EQ(int_at(r1, "fresh"), 10);
  EXPECT_EQ(int_at(r2, "fresh"), 20);
  // The uncached target layout is shared by the writer's plan for one source layout.
  EXPECT_EQ(r1.schema.get(), r2.schema.get());
  // A row that got an uncached layout on its own makes the writer plan again.
  Row r3{.values = {std::int64_t{3}}, .schema = base};
  row_set(r3, "solo", std::int64_t{0});
  Row r4{.values = {std::int64_t{4}}, .schema = base};
  row_set(r4, "solo", std::int64_t{0});
  // The same base and the same name still give two schema objects, because neither was remembered.
  // The writer compares objects, so it plans again for r4, and the value must land correctly all
  // the same.
  EXPECT_NE(r3.schema.get(), r4.schema.get());
  row_set_many(writer, r3, ints({30}), false);
  const RowSchema* after_r3 = writer.source_schema.get();
  row_set_many(writer, r4, ints({40}), false);
  EXPECT_NE(writer.source_schema.get(), after_r3);
  EXPECT_EQ(int_at(r4, "fresh"), 40);
}

}  // namespace
}  // namespace kx
