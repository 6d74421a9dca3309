/*
 * Checks a bounded store of used rows, shared between threads, from which rows are taken again for
 * reuse. give_back_rows empties the caller's vector into it and take_spent_rows appends kept rows
 * to a vector. reuse_spent_row works through a stash held by the caller, which it fills from the
 * store when it is empty.
 */
#include "engine/rows/spent_rows.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "engine/rows/row_builders.hpp"

namespace kx {
namespace spent_rows_test {

using test::make_row;

std::vector<Row> rows_of(std::size_t n) {
  std::vector<Row> rows;
  for (std::size_t i = 0; i < n; ++i) rows.push_back(make_row({{"n", static_cast<std::int64_t>(i)}}));
  return rows;
}

class SpentRows : public ::testing::Test {
 protected:
  // The kept rows outlive a single test, so they are dropped before and after; otherwise the exact
  // counts would depend on what ran earlier.
  void SetUp() override { drop_spent_rows(); }
  void TearDown() override { drop_spent_rows(); }
};

TEST_F(SpentRows, GivenRowsAreTakenBackUpToTheBound) {
  std::vector<Row> rows = rows_of(3);
  give_back_rows(rows);
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(spent_rows_kept(), 3u);

  std::vector<Row> taken = rows_of(1);
  // Three rows are kept and two are asked for, so one stays behind. The next requests for 5 return
  // 1 and then 0: a short count is a normal result.
  EXPECT_EQ(take_spent_rows(taken, 2), 2u);
  EXPECT_EQ(taken.size(), 3u);  // appended after the row it held
  EXPECT_EQ(spent_rows_kept(), 1u);
  EXPECT_EQ(take_spent_rows(taken, 5), 1u);
  EXPECT_EQ(take_spent_rows(taken, 5), 0u);

  std::vector<Row> many = rows_of(kSpentRowsKept + 10);
  give_back_rows(many);
  EXPECT_TRUE(many.empty());
  // Ten rows above the bound are not kept, yet the caller's vector still comes back empty.
  EXPECT_EQ(spent_rows_kept(), kSpentRowsKept);
  drop_spent_rows();
  EXPECT_EQ(spent_rows_kept(), 0u);
}

TEST_F(SpentRows, ReuseTakesFromTheStashAndLeavesTheRowWhenNoneIsKept) {
  Row row = make_row({{"a", std::string("kept")}});
  std::vector<Row> stash;
  // Stash and store are both empty, so the row keeps its old content; a caller cannot count on
  // getting a cleared row.
  reuse_spent_row(row, stash);
  EXPECT_EQ(std::get<std::string>(row.values[0]), "kept");

  std::vector<Row> rows = rows_of(2);
  give_back_rows(rows);
  reuse_spent_row(row, stash);
  EXPECT_EQ(row.values.size(), 1u);
  // The row now carries the integer of a spent row in place of its string, so the caller has to
  // overwrite it.
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(row.values[0]));
  EXPECT_EQ(stash.size(), 1u);  // the stash took both, the row one
  EXPECT_EQ(spent_rows_kept(), 0u);
}

TEST_F(SpentRows, FillingTheStashLetsTheSpentRowsLayoutsGo) {
  const SchemaRef layout = schema_new({"n"});
  std::vector<Row> rows;
  for (std::int64_t i = 0; i < 3; ++i) rows.push_back(Row{.values = {i}, .schema = layout});
  give_back_rows(rows);
  // One reference is the local variable and three belong to the given rows, so the store itself
  // still holds the layouts.
  EXPECT_EQ(layout.use_count(), 4);
  Row row;
  std::vector<Row> stash;
  reuse_spent_row(row, stash);
  EXPECT_EQ(layout.use_count(), 1);  // neither the row nor the stash holds it
  // The schema is empty while one old value remains, so values and schema disagree until the
  // caller fills both.
  EXPECT_EQ(row.schema.get(), empty_schema().get());
  EXPECT_EQ(row.values.size(), 1u);  // the row's room is kept
}

TEST_F(SpentRows, ManyThreadsGiveAndTakeWithoutLosingRows) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;  // stays under the bound: nothing is freed
  std::vector<std::thread> threads;
  // Each thread adds to its own element, so no lock is needed, and the sums are read only after
  // the joins.
  std::vector<std::size_t> taken(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &taken] {
      std::vector<Row> stash;
      for (int r = 0; r < kRounds; ++r) {
        std::vector<Row> rows = rows_of(8);
        give_back_rows(rows);
        taken[t] += take_spent_rows(stash, 4);
        // Taken rows are destroyed here and not given back, so a row is counted either as taken or
        // as still kept.
        stash.clear();
      }
    });
  }
  for (std::thread& th : threads) th.join();
  std::size_t total_taken = 0;
  for (std::size_t n : taken) total_taken += n;
  // 4 threads times 200 rounds times 8 rows makes 6400 rows given, which must equal those taken
  // plus those left.
  EXPECT_EQ(total_taken + spent_rows_kept(), static_cast<std::size_t>(kThreads * kRounds * 8));
}

}  // namespace
}  // namespace kx
