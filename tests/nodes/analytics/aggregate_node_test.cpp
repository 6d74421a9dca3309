// The aggregate node through the dispatcher: every aggregation function, grouping
// (null groups, length-safe keys), filter, having, order, limit, the dataset
// source and the set-up failures.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "nodes/analytics/aggregate_functions.hpp"
#include "nodes/analytics/analytics_test_support.hpp"
#include "nodes/analytics/lanes_test_support.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace aggregate_node_test {

using test::run_node;
using test::rows_texts;

// The "having" member is left out when none is given, so the config then has no such key at all,
// as opposed to one holding null.
Json functions(Json list, Json having = Json()) {
  Json config{{"functions", std::move(list)}};
  if (!having.is_null()) config["having"] = std::move(having);
  return config;
}

// An empty field name makes "count" count rows; with a field it counts the values that are present
// and not Null. The default alias "out" is the column that most tests read back.
Json fn(const char* name, const char* field, const char* alias = "out") {
  return Json{{"fn", name}, {"field", field}, {"alias", alias}};
}

// The expression v > 1, shared by the filtered functions below.
const Json kVGreaterThanOne = Json::parse(
    R"({"kind":"BinaryOp","op":"GT","left":{"kind":"DirectFieldRef","field":"v"},"right":{"kind":"Literal","value":1}})");

// A missing field and a Null value are separate inputs here, because they reach the node as
// different row layouts.
struct FunctionCase {
  const char* fn;
  std::vector<std::optional<Value>> values;  // none: the row lacks the field
  Value expected;
};

// Numeric kinds widen as needed: Int with numeric text gives a Decimal, Int with Float gives a
// Float. Values that are not numbers are skipped when numbers are present, so the max of 3, "x"
// and 2.5 is the Int 3. If nothing usable remains the result is Null, though string_agg gives an
// empty text and json_agg an empty array.
TEST(AggregateNode, EveryFunctionOverOneGroup) {
  // Adding 1 to this leaves the Int range, and the expected sum is the exact Decimal, not a
  // wrapped or rounded number.
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  // The average 5/3 is rounded to 1.6667, and 0.35/2 stays 0.175. An even count takes the mean of
  // the middle two, so 1 to 4 has median 2.5. Variance divides by one less than the count: the
  // squared distances of 1 to 4 from 2.5 add up to 5, which gives 5/3, and a single value has no
  // deviation and gives Null. In count_distinct the Int 1 and the text "1" are the same value.
  const FunctionCase cases[] = {
      {"count", {Value(std::int64_t{1}), Value(Null{}), Value(std::int64_t{3}), std::nullopt}, std::int64_t{2}},
      {"first", {Value(Null{}), Value(std::int64_t{5}), Value(std::int64_t{7})}, std::int64_t{5}},
      {"last", {Value(std::int64_t{5}), Value(std::int64_t{7}), Value(Null{})}, std::int64_t{7}},
      {"first", {Value(Null{}), Value(Null{})}, Null{}},
      {"sum", {Value(std::int64_t{1}), Value(std::int64_t{2})}, std::int64_t{3}},
      {"sum", {Value(std::int64_t{1}), Value(std::string("2.5"))}, *decimal_parse("3.5")},
      {"sum", {Value(std::int64_t{1}), Value(2.5)}, 3.5},
      {"sum", {Value(std::string("x"))}, Null{}},
      {"sum", {Value(big), Value(std::int64_t{1})}, *decimal_parse("9223372036854775808")},
      {"avg", {Value(std::int64_t{1}), Value(std::int64_t{2})}, *decimal_parse("1.5")},
      {"avg", {Value(std::int64_t{1}), Value(std::int64_t{2}), Value(std::int64_t{2})}, *decimal_parse("1.6667")},
      {"avg", {Value(std::string("0.10")), Value(std::string("0.25"))}, *decimal_parse("0.175")},
      {"avg", {Value(1.5), Value(2.5)}, 2.0},
      {"min", {Value(std::int64_t{3}), Value(std::string("1.5")), Value(std::int64_t{2})}, *decimal_parse("1.5")},
      {"max", {Value(std::int64_t{3}), Value(std::string("x")), Value(2.5)}, std::int64_t{3}},
      {"median", {Value(std::int64_t{3}), Value(std::int64_t{1}), Value(std::int64_t{2})}, 2.0},
      {"median", {Value(std::int64_t{4}), Value(std::int64_t{1}), Value(std::int64_t{3}), Value(std::int64_t{2})}, 2.5},
      {"median", {Value(std::string("x"))}, Null{}},
      {"variance",
       {Value(std::int64_t{1}), Value(std::int64_t{2}), Value(std::int64_t{3}), Value(std::int64_t{4})},
       5.0 / 3.0},
      {"std_dev", {Value(std::int64_t{2}), Value(std::int64_t{4})}, std::sqrt(2.0)},
      {"std_dev", {Value(std::int64_t{2})}, Null{}},
      {"json_agg", {Value(Null{})}, Value(std::in_place_type<Json>, Json::array())},
      {"json_agg", {Value(std::int64_t{1}), Value(std::string("a"))}, Value(std::in_place_type<Json>, Json::parse(R"([1,"a"])"))},
      {"array_agg", {Value(true)}, Value(std::in_place_type<Json>, Json::parse("[true]"))},
      {"string_agg", {Value(std::string("a")), Value(Null{}), Value(std::string("b"))}, std::string("a, b")},
      {"string_agg", {}, std::string("")},
      {"count_distinct", {Value(std::int64_t{1}), Value(std::string("1")), Value(std::int64_t{2})}, std::int64_t{2}},
      // Dates, date-times and texts alone take the value order; mixed kinds do not.
      {"min", {Value(Date{"2024-03-01"}), Value(Null{}), Value(Date{"2024-01-15"})}, Date{"2024-01-15"}},
      {"max", {Value(DateTime{"2024-01-15T08:00:00"}), Value(DateTime{"2024-01-15T09:30:00"})},
       DateTime{"2024-01-15T09:30:00"}},
      {"min", {Value(std::string("pear")), Value(std::string("apple")), Value(std::string("fig"))}, std::string("apple")},
      {"max", {Value(std::string("9")), Value(std::string("10"))}, std::string("10")},
      {"min", {Value(Date{"2024-03-01"}), Value(std::string("2024-01-01"))}, Null{}},
      {"max", {Value(Date{"2024-03-01"}), Value(std::int64_t{7})}, std::int64_t{7}},
  };
  for (const FunctionCase& c : cases) {
    std::vector<Row> rows{test::text_row({{"g", Value(std::string("x"))}})};  // keeps the group when empty
    for (const auto& v : c.values) {
      Row r = test::text_row({{"g", Value(std::string("x"))}});
      // An empty optional adds no column, so this row has a different layout from one that holds
      // Null.
      if (v) row_set(r, "v", *v);
      rows.push_back(std::move(r));
    }
    auto run = run_node({"aggregate", Json{{"group_by", "g"}}, functions(Json::array({fn(c.fn, "v")})), rows});
    ASSERT_TRUE(run.outcome.has_value()) << c.fn << ": " << run.outcome.error();
    ASSERT_EQ(run.rows.size(), 1u) << c.fn;
    const Value* out = row_get(run.rows[0], "out");
    ASSERT_NE(out, nullptr);
    // The kind is checked as well as the text, because 3.5 reads the same as a Decimal and as a
    // Float.
    EXPECT_EQ(test::kind_name(*out), std::string(test::kind_name(c.expected))) << c.fn;
    EXPECT_EQ(value_to_text(*out), value_to_text(c.expected)) << c.fn;
  }
}

// The values 1 to 5 let a total reveal which rows met: north has 1 + 5 = 6, the Null and the
// missing region have 2 + 3 = 5, and the empty text has 4.
std::vector<Row> regions() {
  auto row = [](std::optional<Value> region, std::int64_t v) {
    Row r = row_new();
    if (region) row_set(r, "region", *region);
    row_set(r, "v", Value(v));
    return r;
  };
  return {row(Value(std::string("north")), 1), row(Value(Null{}), 2),  row(std::nullopt, 3),
          row(Value(std::string("")), 4),      row(Value(std::string("north")), 5)};
}

TEST(AggregateNode, NullGroupsStayApartFromTheEmptyTextUnlessExcluded) {
  const Json config = functions(Json::array({fn("count", ""), fn("sum", "v", "total")}));
  // A row without the field joins the Null group, while the empty text keeps its own group even
  // though both print as "region=". The setting is case-sensitive: "Exclude" is not recognised and
  // behaves like "include".
  struct Case {
    const char* null_groups;
    std::vector<std::string> rows;
  } cases[] = {
      {"include", {"region=north,out=2,total=6", "region=,out=2,total=5", "region=,out=1,total=4"}},
      {"Exclude", {"region=north,out=2,total=6", "region=,out=2,total=5", "region=,out=1,total=4"}},
      {"exclude", {"region=north,out=2,total=6", "region=,out=1,total=4"}},
  };
  for (const Case& c : cases) {
    // The blanks and empty entries in the group_by text must be trimmed and dropped; the result
    // shows a single region column.
    auto run = run_node({"aggregate", Json{{"group_by", " region , ,"}, {"nullGroups", c.null_groups}}, config, regions()});
    ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
    EXPECT_EQ(rows_texts(run.rows), c.rows) << c.null_groups;
    // Printed text cannot separate Null from an empty text, so the second group's key is looked at
    // directly whenever the Null group is kept.
    if (std::string(c.null_groups) != "exclude") {
      EXPECT_TRUE(is_null(*row_get(run.rows[1], "region")));
    }
  }
}

// Int keys, their texts, other texts, numbers of other kinds and Nulls, over many
// rows: an Int and the text of its digits form one group; groups come in the
// order of their first row with that row's value, against a count made here.
TEST(AggregateNode, IntKeysAndTheirTextsFormOneGroup) {
  std::vector<Row> rows;
  struct Group {
    std::string key;
    std::int64_t count = 0;
    std::int64_t first = 0;
    std::int64_t sum = 0;
  };
  std::vector<Group> expected;
  std::map<std::string, std::size_t> by_key;  // "-" for Null
  for (std::int64_t n = 0; n < 6000; ++n) {
    // 7 and 530 share no factor, so k runs through all the values from 0 to 529 before it repeats.
    const std::int64_t k = (n * 7) % 530;
    // Later conditions replace earlier ones. For n = 33, k is 231: the text "231" is set first and
    // then replaced by "0231", which is a group of its own because of the leading zero. A multiple
    // of 97 ends as Null whatever came before.
    Value g = Value(k);
    if (n % 3 == 0) g = Value(std::to_string(k));
    if (n % 11 == 0) g = Value("0" + std::to_string(k));
    if (n % 13 == 0) g = Value(static_cast<double>(k) + 0.5);
    if (n % 97 == 0) g = Value(Null{});
    const std::string key = is_null(g) ? "-" : value_to_text(g);
    // try_emplace stores the next index only for a key not seen before, so the map leads to
    // positions in first-seen order. The push_back must follow at once to keep the two in step.
    auto [at, fresh] = by_key.try_emplace(key, expected.size());
    if (fresh) expected.push_back(Group{is_null(g) ? "" : key, 0, n, 0});
    Group& group = expected[at->second];
    group.count += 1;
    group.sum += n;
    rows.push_back(test::text_row({{"g", g}, {"n", Value(n)}}));
  }
  // Guards the test data itself: with few groups the comparison below would prove little.
  ASSERT_GT(expected.size(), 1000u);
  std::vector<std::string> want;
  for (const Group& g : expected)
    want.push_back(fmt::format("g={},out={},first={},total={}", g.key, g.count, g.first, g.sum));
  auto run = run_node({"aggregate", Json{{"group_by", "g"}},
                       functions(Json::array({fn("count", ""), fn("first", "n", "first"), fn("sum", "n", "total")})),
                       rows});
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_EQ(rows_texts(run.rows), want);
}

// Keys of every kind over two row layouts.
std::vector<Row> mixed_key_rows(std::int64_t count) {
  std::vector<Row> rows;
  for (std::int64_t n = 0; n < count; ++n) {
    // The key may be absent; the row then gets no g column, which makes further layouts.
    const std::optional<Value> g = test::mixed_kind_key(n);
    // Amounts have two decimal places: n = 107 gives 7.07.
    const Value v = *decimal_parse(fmt::format("{}.{:02}", n % 50, n % 100));
    Row r = row_new();
    // Every fifth row puts v first and adds x, so a column position remembered from one layout
    // would read the wrong field in the other.
    if (n % 5 == 0) {
      row_set(r, "v", v);
      row_set(r, "x", Value(true));
    }
    if (g) row_set(r, "g", *g);
    row_set(r, "n", Value(n));
    if (n % 5 != 0) row_set(r, "v", v);
    rows.push_back(std::move(r));
  }
  return rows;
}

// Rows go to lanes by key: with every lane count and wherever batches and parts
// end, the groups, their order and every value equal those of one thread.
TEST(AggregateNode, LanesGatherWhatOneThreadGathers) {
  if (test::PinnedCores().available() < 2) GTEST_SKIP() << "one core: the node gathers on its own thread";
  // first, last and string_agg depend on the order of the rows, so they reveal lanes that are
  // joined in the wrong order, which count and sum would hide.
  const Json config = functions(Json::array({fn("count", ""), fn("first", "n", "first"), fn("last", "n", "last"),
                                             fn("sum", "v", "total"), fn("string_agg", "n", "list")}));
  // The dataset counts sit just below and above 4096 and just above twice that; the single row
  // covers an input with nothing to divide.
  struct Case {
    bool dataset;
    std::int64_t rows;
    const char* null_groups;
  } cases[] = {
      {false, 1, "include"},   {false, 1001, "include"}, {false, 2999, "exclude"},
      {true, 4095, "include"}, {true, 4097, "exclude"},  {true, 8193, "include"},
  };
  for (const Case& c : cases) {
    Json props{{"group_by", "g"}, {"nullGroups", c.null_groups}};
    if (c.dataset) props.update(Json{{"dataSource", "materialize"}, {"materializeName", "rows"}});
    test::expect_lanes_give_one_threads_rows("aggregate", props, config, mixed_key_rows(c.rows));
  }
}

// Rows as a typed file source gives them (Int keys, Decimal amounts, date texts),
// with Null keys (in some rows, in every row) and Null values, groups whose amounts
// change scale or kind midway, and counts around the batch and part sizes: each
// group's row equals aggregate_values over that group's values, gathered by hand.
TEST(AggregateNode, TypedColumnsGiveWhatTheFunctionsGiveOverEachGroup) {
  const char* names[] = {"count", "sum", "avg", "min", "max"};
  const char* fields[] = {"v", "d", "i"};
  Json list = Json::array({fn("count", "", "rows")});
  // Fields outside and functions inside, the same nesting that builds the expected text below. The
  // two must stay alike, because the output columns are compared in order.
  for (const char* field : fields)
    for (const char* name : names) list.push_back(fn(name, field, fmt::format("{}_{}", name, field).c_str()));
  const auto row_at = [](std::int64_t n, bool null_keys) {
    Row r = row_new();
    // Up to 53 different Int keys, with Null in the rows where n % 11 is 5, or in each row when
    // null_keys is set.
    row_set(r, "g", null_keys || n % 11 == 5 ? Value(Null{}) : Value((n * 7) % 53));
    // Multiples of 3 are negative: n = 6 gives -186.06.
    Value v = *decimal_parse(fmt::format("{}{}.{:02}", n % 3 ? "" : "-", (n * 31) % 1000, n % 100));
    if (n % 13 == 0) v = Null{};
    // Comes after the Null line so that it wins over it. The condition first holds at n = 629 and
    // then again after each 17 x 53 = 901 rows, so only the larger counts reach the change of
    // scale.
    if (n % 17 == 0 && (n * 7) % 53 == 4) v = *decimal_parse("1.5");  // a group's scale changes midway
    // First holds at n = 289, so the runs of up to 257 rows stay free of floats and the long ones
    // with varied keys switch from Decimal to Float midway.
    if (n % 17 == 0 && (n * 7) % 53 == 9) v = 2.5;                      // another group's kind
    row_set(r, "v", v);
    row_set(r, "d", Value(fmt::format("2024-{:02}-{:02}", 1 + n % 12, 1 + n % 28)));
    // Multiples of 7 lie close to the Int maximum, so two of them in one group push the sum out of
    // the Int range.
    row_set(r, "i", n % 7 == 0 ? Value(std::numeric_limits<std::int64_t>::max() - n) : Value(n));
    return r;
  };
  const struct {
    std::int64_t count;
    bool null_keys;
  } cases[] = {{0, false},   {1, false},    {2, false},    {255, false},  {256, false},
               {257, false}, {4095, false}, {4096, false}, {4097, false}, {9001, false},
               {1, true},    {4097, true}};
  for (const auto [count, null_keys] : cases) {
    std::vector<Row> rows;
    std::vector<std::string> keys;  // in the order of their first row
    std::map<std::string, std::vector<const Row*>> groups;
    // The rows are complete before the next loop takes their addresses; growing the vector
    // afterwards would leave the pointers in groups dangling.
    for (std::int64_t n = 0; n < count; ++n) rows.push_back(row_at(n, null_keys));
    for (const Row& r : rows) {
      const Value* g = row_get(r, "g");
      // The other keys are written as digits, so this marker cannot meet one of them.
      const std::string key = is_null(*g) ? "\x01null" : value_to_text(*g);
      auto& members = groups[key];
      // An empty list means the key is new, which records each key once and in the order of its
      // first row.
      if (members.empty()) keys.push_back(key);
      members.push_back(&r);
    }
    std::vector<std::string> want;
    for (const std::string& key : keys) {
      const auto& members = groups[key];
      std::string text = fmt::format("g={}:{},rows=Int:{}", test::kind_name(*row_get(*members[0], "g")),
                                     value_to_text(*row_get(*members[0], "g")), members.size());
      for (const char* field : fields) {
        // Null values are passed on too, so skipping them is left to the function on both sides of
        // the comparison.
        std::vector<const Value*> values;
        for (const Row* r : members) values.push_back(row_get(*r, field));
        for (const char* name : names) {
          // The reference result: the same functions called directly on the group's values,
          // without the node's own gathering.
          const Value v = aggregate_values(values, name, ", ");
          text += fmt::format(",{}_{}={}:{}", name, field, test::kind_name(v), value_to_text(v));
        }
      }
      want.push_back(text);
    }
    auto run = run_node({"aggregate", Json{{"group_by", "g"}}, functions(list), rows});
    ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
    std::vector<std::string> got;
    for (const Row& r : run.rows) {
      std::string text;
      // Built from the columns as the node returned them, so a wrong name or order fails just like
      // a wrong value.
      for (std::size_t c = 0; c < r.values.size(); ++c)
        text += fmt::format("{}{}={}:{}", c ? "," : "", r.schema->columns[c], test::kind_name(r.values[c]),
                            value_to_text(r.values[c]));
      got.push_back(text);
    }
    EXPECT_EQ(got, want) << count << " rows" << (null_keys ? ", every key Null" : "");
  }
}

TEST(AggregateNode, KeyPartsCannotRunIntoEachOther) {
  // Joined with a bar, both keys would read a|b|c and fall into one group.
  std::vector<Row> rows{test::text_row({{"a", Value(std::string("a|b"))}, {"b", Value(std::string("c"))}}),
                        test::text_row({{"a", Value(std::string("a"))}, {"b", Value(std::string("b|c"))}})};
  auto run = run_node({"aggregate", Json{{"group_by", "a,b"}}, functions(Json::array({fn("count", "")})), rows});
  ASSERT_TRUE(run.outcome.has_value());
  EXPECT_EQ(run.rows.size(), 2u);
}

// Fields are found by position per layout: rows of several layouts, one without
// the value field, gather into the same groups.
TEST(AggregateNode, RowsOfDifferentLayoutsGroupTogether) {
  const Value a = std::string("a"), b = std::string("b");
  std::vector<Row> rows{test::text_row({{"g", a}, {"v", Value(std::int64_t{1})}}),
                        test::text_row({{"v", Value(std::int64_t{2})}, {"g", a}}),
                        test::text_row({{"x", Value(true)}, {"g", b}, {"v", Value(std::int64_t{3})}}),
                        test::text_row({{"g", a}}),
                        test::text_row({{"g", b}, {"v", Value(std::int64_t{4})}})};
  auto run = run_node({"aggregate", Json{{"group_by", "g"}},
                       functions(Json::array({fn("count", ""), fn("sum", "v", "total"), fn("last", "v", "last")})),
                       rows});
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  // Group a has three rows but two values: 1 + 2 = 3. Its last row lacks v, so "last" stays at 2
  // and does not turn Null.
  EXPECT_EQ(rows_texts(run.rows), (std::vector<std::string>{"g=a,out=3,total=3,last=2", "g=b,out=2,total=7,last=4"}));
}

TEST(AggregateNode, FilterHavingOrderAndLimit) {
  std::vector<Row> rows;
  // The letters give b and c three rows each and a and d two. Exactly one row in each of b, c and
  // a has v = 2; d has none.
  for (std::int64_t i = 1; i <= 10; ++i)
    rows.push_back(test::text_row({{"g", Value(std::string(1, static_cast<char>('a' + i % 4)))}, {"v", Value(i % 3)}}));
  Json filtered = fn("count", "", "big");
  // The filter limits just the function that carries it: "out" still counts all rows of the group.
  // For d nothing passes, so the filtered count is 0 while the filtered sum is Null and prints as
  // nothing.
  filtered["filter"] = kVGreaterThanOne;
  Json summed = fn("sum", "v", "big_sum");
  summed["filter"] = kVGreaterThanOne;
  const Json config = functions(Json::array({fn("count", ""), filtered, summed}));
  // Equal counts are settled by g, which puts b before c and a before d.
  auto run = run_node({"aggregate", Json{{"group_by", "g"}, {"orderBy", "out desc, g"}}, config, rows});
  ASSERT_TRUE(run.outcome.has_value());
  EXPECT_EQ(rows_texts(run.rows),
            (std::vector<std::string>{"g=b,out=3,big=1,big_sum=2", "g=c,out=3,big=1,big_sum=2",
                                      "g=a,out=2,big=1,big_sum=2", "g=d,out=2,big=0,big_sum="}));

  // A text with a sign is read as a number. A text that is not a number, and zero, mean no limit,
  // so all four groups come back.
  struct LimitCase {
    Json limit;
    std::size_t rows;
  } limits[] = {{"+2", 2}, {"five", 4}, {Json(3), 3}, {Json(0), 4}};
  for (const LimitCase& c : limits) {
    testing::internal::CaptureStderr();
    auto limited = run_node({"aggregate", Json{{"group_by", "g"}, {"limit", c.limit}}, config, rows});
    // Fetched before the ASSERT, which could otherwise leave the test while stderr is still being
    // captured.
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(limited.outcome.has_value());
    EXPECT_EQ(limited.rows.size(), c.rows) << c.limit.dump();
    // The logged group count is the one after the limit was applied.
    EXPECT_NE(err.find(fmt::format("[aggregate] n1: 10 rows \u2192 {} groups\n", c.rows)), std::string::npos) << err;
  }

  // These are strings, not a boolean and a number; as the result of "having" they count as false,
  // so no group remains.
  for (const char* dropped : {"false", "0", ""}) {
    auto having = run_node({"aggregate", Json{{"group_by", "g"}},
                            functions(Json::array({fn("count", "")}), Json{{"kind", "Literal"}, {"value", dropped}}), rows});
    ASSERT_TRUE(having.outcome.has_value());
    EXPECT_TRUE(having.rows.empty()) << dropped;
  }
  // "having" sees the finished group row, so it can name an alias such as "out". Just b and c have
  // more than two rows.
  const Json keeps_big_groups = Json::parse(
      R"({"kind":"BinaryOp","op":"GT","left":{"kind":"DirectFieldRef","field":"out"},"right":{"kind":"Literal","value":2}})");
  auto kept = run_node({"aggregate", Json{{"group_by", "g"}}, functions(Json::array({fn("count", "")}), keeps_big_groups), rows});
  ASSERT_TRUE(kept.outcome.has_value());
  EXPECT_EQ(rows_texts(kept.rows), (std::vector<std::string>{"g=b,out=3", "g=c,out=3"}));
}

TEST(AggregateNode, OrderByAnUnknownFieldWarnsOnce) {
  std::vector<Row> rows{test::text_row({{"g", Value(std::string("b"))}}), test::text_row({{"g", Value(std::string("a"))}})};
  auto run = run_node({"aggregate", Json{{"group_by", "g"}, {"orderBy", "nope, g"}}, functions(Json::array({fn("count", "")})), rows});
  ASSERT_TRUE(run.outcome.has_value());
  // The unknown name is passed over and g still sorts: the rows went in as b, a and come out as a,
  // b.
  EXPECT_EQ(rows_texts(run.rows), (std::vector<std::string>{"g=a,out=1", "g=b,out=1"}));
  // Comparing the whole log shows that there is one warning for the two groups, and nothing else.
  EXPECT_EQ(test::log_messages(run.run_id),
            (std::vector<std::string>{"Order by: field(s) not in the result: nope \u2014 they do not affect the order "
                                      "(use the group-by fields or the aliases)"}));
}

TEST(AggregateNode, WithoutGroupFieldsOneRowUnlessTheInputIsEmpty) {
  // Both functions write to "out" and the later one wins, so the result is the count 5 and not the
  // sum 15.
  const Json config = functions(Json::array({fn("sum", "v"), fn("count", "", "out")}));
  auto run = run_node({"aggregate", {}, config, regions()});
  ASSERT_TRUE(run.outcome.has_value());
  EXPECT_EQ(rows_texts(run.rows), (std::vector<std::string>{"out=5"}));
  auto empty = run_node({"aggregate", {}, config, std::vector<Row>{}});
  ASSERT_TRUE(empty.outcome.has_value());
  // An empty input gives no row at all, not one row with a count of zero.
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.outcome->rows_in, 0u);
}

TEST(AggregateNode, ReadsADatasetAndDropsTheFlow) {
  // The flow holds a row with v = 100 that must not appear in any total.
  test::NodeRunSetup setup{"aggregate", Json{{"dataSource", "materialize"}, {"materializeName", "regions"}, {"group_by", "region"}},
                           functions(Json::array({fn("sum", "v")})), std::vector<Row>{test::text_row({{"v", Value(std::int64_t{100})}})}};
  // The dataset has to be in place before the setup is moved into the run below.
  setup.datasets.emplace("regions", index_rows_by_key("regions", regions(), std::nullopt));
  auto run = run_node(std::move(setup));
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  // Five is the size of the dataset; counting the row of the flow as well would give 6.
  EXPECT_EQ(run.outcome->rows_in, 5u);
  EXPECT_EQ(run.outcome->rows_out, 3u);
  EXPECT_EQ(rows_texts(run.rows), (std::vector<std::string>{"region=north,out=6", "region=,out=5", "region=,out=4"}));
}

TEST(AggregateNode, SetupFailures) {
  const Json one = functions(Json::array({fn("count", "")}));
  // std::nullopt as input means that nothing is connected, while an empty vector is a connected
  // flow without rows. The two dataset cases have no flow either, yet fail on the dataset, so that
  // source does not need one. Function names are case-sensitive: "Sum" is unknown. A null config
  // fails as malformed, which differs from an empty function list.
  struct Case {
    test::NodeRunSetup setup;
    std::string error;
  } cases[] = {
      {{"aggregate", {}, functions(Json::array()), std::vector<Row>{}},
       "aggregate n1: no aggregation function. Open the Mapping tab and add at least one."},
      {{"aggregate", {}, functions(Json::array({fn("Sum", "v")})), std::vector<Row>{}},
       "aggregate n1: unknown aggregation function 'Sum'"},
      {{"aggregate", {}, Json(), std::vector<Row>{}},
       "aggregate n1: invalid structured config (functions/having): invalid type: null, expected struct AggConfigStruct"},
      {{"aggregate", {}, one, std::nullopt},
       "aggregate n1: no connected input. Connect a flow, or choose a Materialize dataset."},
      {{"aggregate", Json{{"dataSource", "materialize"}}, one, std::nullopt},
       "aggregate n1: 'Materialize' source without a dataset name. Select it in the panel."},
      {{"aggregate", Json{{"dataSource", "materialize"}, {"materializeName", "gone"}}, one, std::nullopt},
       "dataset 'gone' not declared in this lane. Publish the Materialize node in the lane (Configuration tab) and "
       "check the name."},
  };
  // Taken by non-const reference because each setup is moved into its run, so a case can be run
  // just once.
  for (Case& c : cases) {
    auto run = run_node(std::move(c.setup));
    // error() may be read only once the run is known to have failed.
    ASSERT_FALSE(run.outcome.has_value());
    EXPECT_EQ(run.outcome.error(), c.error);
  }
}

}  // namespace
}  // namespace kx
