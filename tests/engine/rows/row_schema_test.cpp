#include "engine/rows/row_schema.hpp"
#include "engine/rows/row.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kx {
namespace row_schema_test {

std::vector<std::string> numbered(int n, const std::string& prefix = "c") {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back(prefix + std::to_string(i));
  return names;
}

TEST(RowSchema, EmptySchemaIsOneSharedLayout) {
  EXPECT_EQ(empty_schema().get(), empty_schema().get());
  EXPECT_TRUE(empty_schema()->columns.empty());
}

// Every new row starts on the empty layout, on every thread: its copies count
// nothing, so making and dropping rows shares no counter between threads.
TEST(RowSchema, EmptySchemaCopiesCountNothing) {
  std::vector<Row> rows(64);
  const SchemaRef copy = empty_schema();
  EXPECT_EQ(copy.get(), empty_schema().get());
  EXPECT_EQ(rows.back().schema.get(), empty_schema().get());
  EXPECT_EQ(empty_schema().use_count(), 0);
  EXPECT_EQ(rows.front().schema.use_count(), 0);
  // Extended like any layout.
  Row row;
  row_set(row, "a", Value{std::int64_t{1}});
  EXPECT_EQ(row.schema->columns, std::vector<std::string>{"a"});
  EXPECT_EQ(schema_with_column(empty_schema(), "a").get(), row.schema.get());
}

TEST(RowSchema, IndexAppearsFromTwelveColumnsWithSamePositions) {
  SchemaRef eleven = schema_new(numbered(11));
  EXPECT_FALSE(eleven->index.has_value());
  SchemaRef twelve = schema_with_column(eleven, "extra");
  ASSERT_TRUE(twelve->index.has_value());
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(schema_position(*eleven, "c" + std::to_string(i)), std::optional<std::size_t>(i));
    EXPECT_EQ(schema_position(*twelve, "c" + std::to_string(i)), std::optional<std::size_t>(i));
  }
  EXPECT_EQ(schema_position(*twelve, "extra"), std::optional<std::size_t>(11));
  EXPECT_EQ(schema_position(*twelve, "missing"), std::nullopt);
  EXPECT_EQ(schema_position(*eleven, "missing"), std::nullopt);
}

TEST(RowSchema, RepeatedNameInIndexMapsToFirstPosition) {
  auto names = numbered(12);
  names[7] = "c2";
  SchemaRef s = schema_new(names);
  EXPECT_EQ(schema_position(*s, "c2"), std::optional<std::size_t>(2));
}

TEST(RowSchema, NamesAreCaseSensitiveAndNotTrimmed) {
  SchemaRef s = schema_new({"Name", "a"});
  EXPECT_EQ(schema_position(*s, "name"), std::nullopt);
  EXPECT_EQ(schema_position(*s, "a "), std::nullopt);
  EXPECT_EQ(schema_position(*s, "Name"), std::optional<std::size_t>(0));
}

TEST(RowSchema, ExtensionIsCachedByIdentity) {
  SchemaRef base = schema_new({"a"});
  SchemaRef first = schema_with_column(base, "b");
  SchemaRef again = schema_with_column(base, "b");
  EXPECT_EQ(first.get(), again.get());
  EXPECT_EQ(first->columns, (std::vector<std::string>{"a", "b"}));
  // An equal-content layout built elsewhere has its own cache.
  SchemaRef twin = schema_new({"a"});
  EXPECT_NE(schema_with_column(twin, "b").get(), first.get());
}

TEST(RowSchema, FullCacheGivesFreshUncachedLayouts) {
  SchemaRef base = schema_new({});
  for (int i = 0; i < 256; ++i) schema_with_column(base, "n" + std::to_string(i));
  EXPECT_EQ(base->transitions.size(), SCHEMA_TRANSITIONS_MAX);
  SchemaRef x1 = schema_with_column(base, "overflow");
  SchemaRef x2 = schema_with_column(base, "overflow");
  EXPECT_NE(x1.get(), x2.get());
  EXPECT_EQ(x1->columns, x2->columns);
  // Names cached before the cache filled are still shared.
  EXPECT_EQ(schema_with_column(base, "n5").get(), schema_with_column(base, "n5").get());
}

TEST(RowSchema, ConcurrentExtensionsEndOnOneCachedLayout) {
  SchemaRef base = schema_new({"a"});
  constexpr int kThreads = 8;
  std::vector<const RowSchema*> seen(kThreads);
  std::vector<SchemaRef> held(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int k = 0; k < 200; ++k) held[t] = schema_with_column(base, "b");
        seen[t] = held[t].get();
      });
    }
  }
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
  EXPECT_EQ(base->transitions.size(), 1u);
}

TEST(RowSchema, OwnCountIsTheSameLayoutAndKeepsItAlive) {
  SchemaRef layout = schema_new({"a", "b"});
  const RowSchema* raw = layout.get();
  SchemaRef own = schema_own_count(layout);
  EXPECT_EQ(own, layout);  // equal by identity
  EXPECT_EQ(layout.use_count(), 2);  // the own count holds one reference to the layout
  layout.reset();
  EXPECT_EQ(own.get(), raw);
  EXPECT_EQ(own->columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(schema_own_count(SchemaRef()), nullptr);
}

TEST(RowSchema, OwnCountsMadeAnewDoNotHoldTheEarlierOnes) {
  // A reader takes a count anew for every block: a chain of them would keep every
  // earlier count alive for as long as the last one.
  SchemaRef layout = schema_new({"a"});
  SchemaRef own = schema_own_count(layout);
  const std::weak_ptr<const RowSchema> first = own;
  for (int block = 0; block < 3; ++block) own = schema_own_count(own);
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(own, layout);
  EXPECT_EQ(layout.use_count(), 2);  // the layout itself and the last count
  // The empty layout is held without a count, and so are its copies.
  EXPECT_EQ(schema_own_count(empty_schema()).use_count(), 0);
}

}  // namespace
}  // namespace kx
