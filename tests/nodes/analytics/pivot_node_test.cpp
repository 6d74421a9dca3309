// The pivot node through the dispatcher: pivot (static and dynamic columns, every
// cell aggregation, typed nullValue, row totals) and unpivot (null modes, field
// order), from a flow and from a dataset, and the set-up failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include <fmt/format.h>
#include <string>
#include <vector>

#include "nodes/analytics/analytics_test_support.hpp"
#include "nodes/analytics/lanes_test_support.hpp"

namespace kx {
namespace pivot_node_test {

using test::run_node;
using test::rows_texts;

// A month of nullopt leaves the field out of the row, while an amount of Value(Null{}) is set as a
// Null. The fields go in as store, month, amount, and the unpivot of the dataset test expects
// store and month back in that order.
Row sale(const char* store, std::optional<const char*> month, std::optional<Value> amount) {
  Row r = test::text_row({{"store", Value(std::string(store))}});
  if (month) row_set(r, "month", Value(std::string(*month)));
  if (amount) row_set(r, "amount", *amount);
  return r;
}

// The rows cover the cases the expected cells rest on: two feb rows of s1 (2 and 3) that share a
// cell, an amount given as text (2.5) that still adds up as a number, a Null amount for s2 in jan,
// and a row without a month, whose 9 shows up in no cell.
std::vector<Row> sales() {
  return {sale("s1", "feb", Value(std::int64_t{2})), sale("s1", "jan", Value(std::int64_t{1})),
          sale("s2", "mar", Value(std::string("2.5"))), sale("s1", "feb", Value(std::int64_t{3})),
          sale("s2", "jan", Value(Null{})),            sale("s1", std::nullopt, Value(std::int64_t{9}))};
}

Json pivot_props(const char* agg, Json extra = Json::object()) {
  Json props{{"identityField", "store"}, {"pivotField", "month"}, {"valueField", "amount"}, {"aggFn", agg},
             {"pivotType", "dynamic"}};
  // Keys of `extra` replace those of the same name, so a case can turn pivotType to static or
  // aggFn to count and keep the other settings as they are.
  props.update(extra);
  return props;
}

// In feb s1 has 2 and then 3, so sum gives 5, avg 2.5, first 2 and last 3. In jan s2 has one row
// with a Null amount, so count gives 0 there, but stays empty in feb, where s2 has no row. The
// months met in any group become columns for both groups.
TEST(PivotNode, DynamicColumnsWithEveryAggregation) {
  struct Case {
    const char* agg;
    std::vector<std::string> rows;
  } cases[] = {
      {"sum", {"store=s1,feb=5,jan=1,mar=", "store=s2,feb=,jan=,mar=2.5"}},
      {"avg", {"store=s1,feb=2.5,jan=1,mar=", "store=s2,feb=,jan=,mar=2.5"}},
      {"min", {"store=s1,feb=2,jan=1,mar=", "store=s2,feb=,jan=,mar=2.5"}},
      {"max", {"store=s1,feb=3,jan=1,mar=", "store=s2,feb=,jan=,mar=2.5"}},
      {"count", {"store=s1,feb=2,jan=1,mar=", "store=s2,feb=,jan=0,mar=1"}},
      {"first", {"store=s1,feb=2,jan=1,mar=", "store=s2,feb=,jan=,mar=2.5"}},
      {"last", {"store=s1,feb=3,jan=1,mar=", "store=s2,feb=,jan=,mar=2.5"}},
  };
  for (const Case& c : cases) {
    auto run = run_node({"pivot", pivot_props(c.agg), Json(), sales()});
    // The error text is read only when the check fails, so a successful outcome is not asked for
    // one.
    ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
    EXPECT_EQ(rows_texts(run.rows), c.rows) << c.agg;
    // The rows without a month or with a Null amount count as read too.
    EXPECT_EQ(run.outcome->rows_in, 6u);
  }
}

// nullValue fills the cells that no row reached and leaves those whose rows held just Nulls: with
// " 0 ", apr becomes 0 for s2 while January, met with a Null amount, stays empty. Filled cells
// count in the row total when they are numbers: with "7", s1 gives 5 + 1 + 7 = 13 and s2 gives 7 +
// 2.5 = 9.5, whereas "none" adds nothing and leaves the total of s2 empty.
TEST(PivotNode, ColumnOrderNullValueAndTotals) {
  struct Case {
    Json props;
    std::vector<std::string> rows;
  } cases[] = {
      {{{"pivotSort", "desc"}}, {"store=s1,mar=,jan=1,feb=5", "store=s2,mar=2.5,jan=,feb="}},
      {{{"pivotSort", "natural"}}, {"store=s1,feb=5,jan=1,mar=", "store=s2,feb=,jan=,mar=2.5"}},
      {{{"pivotType", "static"}, {"pivotColumns", R"([{"value":"jan","alias":"January"},{"value":"apr"}])"}, {"nullValue", " 0 "}},
       {"store=s1,January=1,apr=0", "store=s2,January=,apr=0"}},
      {{{"pivotType", "static"}, {"pivotColumns", Json::parse(R"([{"value":"feb"},{"value":"apr"}])")}, {"nullValue", "none"},
        {"addRowTotal", true}},
       {"store=s1,feb=5,apr=none,_total=5", "store=s2,feb=none,apr=none,_total="}},
      {{{"nullValue", "7"}, {"addRowTotal", "yes"}}, {"store=s1,feb=5,jan=1,mar=7,_total=13", "store=s2,feb=7,jan=,mar=2.5,_total=9.5"}},
      {{{"identityField", ""}, {"aggFn", "count"}}, {"feb=2,jan=1,mar=1"}},
      // A name met again keeps its first place and takes the later value; the total
      // adds every column's cell.
      {{{"pivotType", "static"},
        {"pivotColumns", R"([{"value":"jan","alias":"store"},{"value":"feb","alias":"x"},{"value":"mar","alias":"x"}])"},
        {"addRowTotal", true}},
       {"store=1,x=,_total=6", "store=,x=2.5,_total=2.5"}},
  };
  // In the case of repeated names, s1 has jan 1, feb 5 and no mar. The jan cell replaces the
  // identity under "store", the empty mar cell replaces the 5 under "x", and the total is still 1
  // + 5 = 6. With an empty identityField all rows form one group, and its row carries no identity
  // field.
  for (const Case& c : cases) {
    auto run = run_node({"pivot", pivot_props("sum", c.props), Json(), sales()});
    ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
    EXPECT_EQ(rows_texts(run.rows), c.rows) << c.props.dump();
  }
  // The text form of a row shows 0 for an Int and for the text "0" alike, so the kind of the
  // filled cell needs a check of its own.
  auto typed = run_node({"pivot", pivot_props("sum", {{"pivotType", "static"}, {"pivotColumns", R"([{"value":"apr"}])"}, {"nullValue", "0"}}),
                         Json(), sales()});
  ASSERT_TRUE(typed.outcome.has_value());
  EXPECT_EQ(test::kind_name(*row_get(typed.rows[0], "apr")), std::string("Int"));
}

// Joined with a bar, both identities would read x|y|z and fall into one group; two output rows
// show that the parts of a key are kept apart.
TEST(PivotNode, IdentityKeysStayApartAndAnEmptySourceGivesNothing) {
  std::vector<Row> rows{test::text_row({{"a", Value(std::string("x|y"))}, {"b", Value(std::string("z"))}, {"k", Value(std::string("c"))}, {"v", Value(std::int64_t{1})}}),
                        test::text_row({{"a", Value(std::string("x"))}, {"b", Value(std::string("y|z"))}, {"k", Value(std::string("c"))}, {"v", Value(std::int64_t{1})}})};
  Json props{{"identityField", "a,b"}, {"pivotField", "k"}, {"valueField", "v"}, {"pivotType", "dynamic"}};
  auto run = run_node({"pivot", props, Json(), rows});
  ASSERT_TRUE(run.outcome.has_value());
  EXPECT_EQ(run.rows.size(), 2u);
  // One set of props serves both modes: pivotMode picks the mode, and unpivotColumns is there
  // because unpivot fails its set-up without a column to rotate. An empty input is a success with
  // no rows, not a failure.
  for (const char* mode : {"pivot", "unpivot"}) {
    Json p = props;
    p["pivotMode"] = mode;
    p["unpivotColumns"] = Json::array({"v"});
    auto empty = run_node({"pivot", p, Json(), std::vector<Row>{}});
    ASSERT_TRUE(empty.outcome.has_value());
    EXPECT_TRUE(empty.rows.empty());
  }
}

// No aggFn is given, and the cells come out as sums: 1 + 128 = 129 in column z of the group "5".
TEST(PivotNode, KeysAndColumnsByTextWhateverTheKind) {
  auto row = [](std::optional<Value> k, Value p, Value v) {
    Row r = test::text_row({{"p", std::move(p)}, {"v", std::move(v)}});
    // A key of nullopt leaves k out of the row, which is how the missing field is told from the
    // Null one in the input.
    if (k) row_set(r, "k", std::move(*k));
    return r;
  };
  std::vector<Row> rows{
      row(Value(std::string("5")), Value(std::string("z")), Value(std::int64_t{1})),
      row(Value(std::int64_t{5}), Value(std::int64_t{1}), Value(std::int64_t{2})),   // the group of "5"
      row(Value(std::int64_t{-1}), Value(std::string("1")), Value(std::int64_t{4})),  // column "1" of Int 1
      row(Value(std::string("-1")), Value(std::int64_t{1}), Value(std::string("0.5"))),
      row(Value(Null{}), Value(std::string("b")), Value(std::int64_t{8})),
      row(std::nullopt, Value(std::string("b")), Value(std::int64_t{16})),       // missing joins Null
      row(Value(std::string()), Value(Null{}), Value(std::int64_t{32})),          // so does the empty text
      row(Value(std::int64_t{INT64_MAX}), Value(std::string("z")), Value(std::int64_t{64})),
      row(Value(std::int64_t{5}), Value(std::string("z")), Value(std::int64_t{128})),
  };
  Json props{{"identityField", "k"}, {"pivotField", "p"}, {"valueField", "v"}, {"pivotType", "dynamic"},
             {"pivotSort", "natural"}};
  auto run = run_node({"pivot", props, Json(), rows});
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  // Columns stand in the order of their first rows: z, 1, b. The group -1 adds Int 4 and the text
  // 0.5 to 4.5, and the group without a key adds 8 and 16 to 24. The 32 has a Null pivot value and
  // lands in no cell, though its empty key belongs to that same group.
  EXPECT_EQ(rows_texts(run.rows), (std::vector<std::string>{"k=5,z=129,1=2,b=", "k=-1,z=,1=4.5,b=",
                                                            "k=,z=,1=,b=24", "k=9223372036854775807,z=64,1=,b="}));
  // The identity value is the group's first row's, of its own kind.
  EXPECT_EQ(test::kind_name(*row_get(run.rows[0], "k")), std::string("String"));
  // Here the Int -1 came before the text "-1", so the group keeps an Int; the group of 5 began
  // with a text and keeps that.
  EXPECT_EQ(test::kind_name(*row_get(run.rows[1], "k")), std::string("Int"));
}

TEST(PivotNode, EveryCellOfManyGroupsKeepsItsOwnRows) {
  // Enough groups and columns to grow the tables many times; rows interleaved so
  // that neighbouring groups and columns arrive one after another.
  constexpr int kGroups = 700;
  // Columns stay far below 100 so that g * 100 + c differs for every cell, and a value put into a
  // wrong cell changes some expected text.
  constexpr int kColumns = 9;
  std::vector<Row> rows;
  for (int round = 0; round < 2; ++round)
    for (int c = 0; c < kColumns; ++c)
      for (int g = 0; g < kGroups; ++g)
        rows.push_back(test::text_row({{"g", Value(std::int64_t{g})},
                                       {"c", Value("c" + std::to_string(c))},
                                       {"v", Value(std::int64_t{g * 100 + c + round})}}));
  // The two rounds give 700 * 9 * 2 = 12600 rows, and the second round meets every group and
  // column again after the tables have taken them all in.
  Json props{{"identityField", "g"}, {"pivotField", "c"}, {"valueField", "v"}, {"pivotType", "dynamic"}};
  auto run = run_node({"pivot", props, Json(), std::move(rows)});
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  ASSERT_EQ(run.rows.size(), static_cast<std::size_t>(kGroups));
  // Groups come out in the order of their first rows, so row g is group g. Its cell c sums two
  // rounds: for g = 3 and c = 4, 304 + 305 = 609, which is 2 * 304 + 1.
  for (int g = 0; g < kGroups; ++g) {
    std::string want = "g=" + std::to_string(g);
    for (int c = 0; c < kColumns; ++c) want += ",c" + std::to_string(c) + "=" + std::to_string(2 * (g * 100 + c) + 1);
    ASSERT_EQ(test::row_texts(run.rows[static_cast<std::size_t>(g)]), want);
  }
}

// Identity keys of every kind, pivot values of several kinds among them columns that first
// come late and last a while, over two row layouts.
std::vector<Row> mixed_pivot_rows(std::int64_t count) {
  std::vector<Row> rows;
  for (std::int64_t n = 0; n < count; ++n) {
    const std::optional<Value> key = test::mixed_kind_key(n);
    std::optional<Value> pivot;
    // The tests run in order, so a row takes the first that fits: row 0 has a Null pivot value
    // although 0 is also a multiple of 29 and 4. The late names change every 1500 rows, so row
    // 1500 brings in late1. Int and text forms of n % 5 must meet in the same columns.
    if (n % 23 == 0) pivot = Value(Null{});
    else if (n % 29 == 0) pivot = std::nullopt;
    else if (n % 4 == 0) pivot = Value("late" + std::to_string(n / 1500));
    else if (n % 4 == 1) pivot = Value(n % 5);
    else if (n % 4 == 2) pivot = Value(std::to_string(n % 5));
    else pivot = Value("m" + std::to_string(n % 7));
    Row r = row_new();
    // Two decimals are always written, so the values share one scale: row 107 holds 7.07. Every
    // 31st row has a Null value instead.
    const Value v = n % 31 == 0 ? Value(Null{}) : *decimal_parse(fmt::format("{}.{:02}", n % 50, n % 100));
    // Every fifth row has v as its first field and the others have it last, so a field position
    // learnt from one row does not hold for the next.
    if (n % 5 == 0) row_set(r, "v", v);
    if (key) row_set(r, "k", *key);
    if (pivot) row_set(r, "p", *pivot);
    row_set(r, "n", Value(n));
    // Rows whose number is a multiple of 37 but not of 5 have no v at all: row 37 lacks it, row
    // 185 has it in front.
    if (n % 5 != 0 && n % 37 != 0) row_set(r, "v", v);
    rows.push_back(std::move(r));
  }
  return rows;
}

// Rows go to lanes by identity key: with every lane count and wherever batches
// and parts end, the groups, the columns, their orders and every cell equal those
// of one thread.
TEST(PivotNode, LanesGatherWhatOneThreadGathers) {
  // With a single usable core the runs on two and four cores would be pinned to that one core as
  // well, and the comparison would show nothing about lanes.
  if (test::PinnedCores().available() < 2) GTEST_SKIP() << "one core: the node gathers on its own thread";
  struct Case {
    bool dataset;
    std::int64_t rows;
    Json props;
  } cases[] = {
      {false, 1, {{"aggFn", "last"}}},
      {false, 2999, {{"aggFn", "last"}, {"pivotSort", "natural"}}},
      {false, 2999, {{"aggFn", "sum"}, {"addRowTotal", true}}},
      {true, 4097, {{"aggFn", "first"}, {"pivotSort", "natural"}}},
      {true, 8193, {{"aggFn", "count"}, {"pivotSort", "desc"}, {"nullValue", "0"}}},
  };
  // First and last depend on the order of rows within a cell, and natural order on which row first
  // met a column, so these cases fail if lanes lose the input order. The 8193 rows reach as far as
  // late5.
  for (const Case& c : cases) {
    Json props{{"identityField", "k"}, {"pivotField", "p"}, {"valueField", "v"}, {"pivotType", "dynamic"}};
    props.update(c.props);
    if (c.dataset) props.update(Json{{"dataSource", "materialize"}, {"materializeName", "rows"}});
    test::expect_lanes_give_one_threads_rows("pivot", props, Json(), mixed_pivot_rows(c.rows));
  }
}

// The rotated columns leave the row and the other fields are repeated for each of them. A column
// the row lacks, such as c, gives a row with an empty value as a Null does, unless the null mode
// drops it or writes 0. A key field named "id" takes over the place of the kept id.
TEST(PivotNode, UnpivotModesAndOrder) {
  std::vector<Row> rows{test::text_row({{"id", Value(std::int64_t{1})}, {"a", Value(std::int64_t{5})}, {"b", Value(Null{})}})};
  struct Case {
    Json props;
    std::vector<std::string> rows;
  } cases[] = {
      {{{"unpivotColumns", R"(["a","b","c"])"}}, {"id=1,key=a,value=5", "id=1,key=b,value=", "id=1,key=c,value="}},
      {{{"unpivotColumns", Json::parse(R"(["a","b"])")}, {"unpivotNullMode", "exclude"}}, {"id=1,key=a,value=5"}},
      {{{"unpivotColumns", R"(["b"])"}, {"unpivotNullMode", "zero"}, {"unpivotOrder", "key_first"}}, {"key=b,value=0,id=1,a=5"}},
      {{{"unpivotColumns", R"(["a"])"}, {"unpivotKeyField", "id"}, {"unpivotValueField", "val"}}, {"id=a,b=,val=5"}},
  };
  for (const Case& c : cases) {
    Json props = c.props;
    props["pivotMode"] = "unpivot";
    auto run = run_node({"pivot", props, Json(), rows});
    ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
    EXPECT_EQ(rows_texts(run.rows), c.rows) << c.props.dump();
  }
}

TEST(PivotNode, ReadsADatasetAndDropsTheFlow) {
  // The flow carries a row of s9 in dec; neither that group nor that column may show in the
  // result, and rows_in has to count the 6 dataset rows.
  test::NodeRunSetup setup{"pivot", pivot_props("sum", {{"dataSource", "materialize"}, {"materializeName", "sales"}}), Json(),
                           std::vector<Row>{sale("s9", "dec", Value(std::int64_t{1}))}};
  setup.datasets.emplace("sales", index_rows_by_key("sales", sales(), std::nullopt));
  auto run = run_node(std::move(setup));
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_EQ(run.outcome->rows_in, 6u);
  EXPECT_EQ(rows_texts(run.rows), (std::vector<std::string>{"store=s1,feb=5,jan=1,mar=", "store=s2,feb=,jan=,mar=2.5"}));

  // Unpivot gets no flow here, so the dataset alone is enough as a source. Six rows with one
  // rotated column give six rows, the Null amount included.
  test::NodeRunSetup unpivot{"pivot", Json{{"pivotMode", "unpivot"}, {"unpivotColumns", R"(["amount"])"}, {"dataSource", "materialize"},
                                           {"materializeName", "sales"}}, Json(), std::nullopt};
  unpivot.datasets.emplace("sales", index_rows_by_key("sales", sales(), std::nullopt));
  auto rotated = run_node(std::move(unpivot));
  ASSERT_TRUE(rotated.outcome.has_value()) << rotated.outcome.error();
  EXPECT_EQ(rotated.rows.size(), 6u);
  EXPECT_EQ(test::row_texts(rotated.rows[0]), "store=s1,month=feb,key=amount,value=2");
}

// Names of modes and aggregations are matched with their case, so "Sum" and "Pivot" are unknown.
// The first case has neither columns nor an input, and the missing columns are what gets reported.
TEST(PivotNode, SetupFailures) {
  struct Case {
    test::NodeRunSetup setup;
    std::string error;
  } cases[] = {
      {{"pivot", Json{{"pivotMode", "unpivot"}}, Json(), std::nullopt},
       "pivot n1: in unpivot mode, select at least one column to rotate."},
      {{"pivot", Json{{"pivotField", "month"}}, Json(), sales()},
       "pivot n1: in pivot mode, pivot field and value field are required."},
      {{"pivot", pivot_props("Sum"), Json(), sales()}, "pivot n1: unknown aggregation 'Sum'"},
      {{"pivot", pivot_props("sum", {{"pivotMode", "Pivot"}}), Json(), sales()}, "pivot n1: unknown mode 'Pivot'"},
      {{"pivot", pivot_props("sum"), Json(), std::nullopt},
       "pivot n1: no connected input. Connect a flow, or choose a Materialize dataset."},
      {{"pivot", pivot_props("sum", {{"dataSource", "materialize"}}), Json(), std::nullopt},
       "pivot n1: 'Materialize' source without a dataset name. Select it in the panel."},
  };
  // The loop variable is not const because the set-up is moved into the run; the expected error
  // stays behind in the case for the comparison.
  for (Case& c : cases) {
    auto run = run_node(std::move(c.setup));
    ASSERT_FALSE(run.outcome.has_value());
    EXPECT_EQ(run.outcome.error(), c.error);
  }
}

}  // namespace
}  // namespace kx
