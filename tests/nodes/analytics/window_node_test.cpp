// The window node through the dispatcher: every window function over small
// partitions, partitioning and ordering, the dataset source, and the failures.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <cmath>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nodes/analytics/analytics_test_support.hpp"
#include "engine/rows/spent_rows.hpp"
#include "engine/values/value_text.hpp"
#include "support/pinned_cores.hpp"

namespace kx {
namespace window_node_test {

using test::run_node;
using test::rows_texts;

// Wraps the list of function definitions under the "windows" key, the shape in which the node
// takes its config.
Json windows(Json list) { return Json{{"windows", std::move(list)}}; }

// The std::int64_t parameter makes a plain literal such as num(1) end up as the Int kind, which
// the expected texts spell out as "Int:1".
Value num(std::int64_t i) { return Value(i); }
Value text(const char* s) { return Value(std::string(s)); }

// One partition whose rows hold `values` under "v" (none: field missing).
std::vector<Row> partition(const std::vector<std::optional<Value>>& values) {
  std::vector<Row> rows;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // "i" records the input position, so an expected text such as "i=1,v=2" shows which input row
    // an output row came from.
    Row r = test::text_row({{"i", Value(static_cast<std::int64_t>(i))}});
    // An empty optional leaves "v" out of the row, while Value(Null{}) stores a Null. The cases
    // rely on the difference: rank treats two missing values as a tie, but a missing value and a
    // Null as different.
    if (values[i]) row_set(r, "v", *values[i]);
    rows.push_back(std::move(r));
  }
  return rows;
}

// One function definition, the rows it runs over and the result for them. The kind is part of the
// expected text, so an Int 1 and a Float 1 do not pass for each other.
struct FunctionCase {
  Json def;  // "output_field" is added as "w"
  std::vector<std::optional<Value>> values;
  std::string expected;  // the output texts, "Kind:text" joined with " "
};

// Joins the "w" values in output order. A Null written by the function reads "Null:", because its
// text is empty, whereas a row without the field reads "missing", so a function that writes
// nothing cannot look like one that writes Null.
std::string outputs(const std::vector<Row>& rows) {
  std::string out;
  for (const Row& r : rows) {
    const Value* v = row_get(r, "w");
    if (!out.empty()) out += " ";
    out += v ? fmt::format("{}:{}", test::kind_name(*v), value_to_text(*v)) : "missing";
  }
  return out;
}

// Besides the plain results, the cases pin what happens when a setting is left out: nth_value
// takes the third value, moving_avg spans three rows (the last of 1, 2, 3, 4 gives (2+3+4)/3 = 3),
// and sessionize keeps a gap of exactly 30 minutes in one session. With "n" 60 that same gap
// starts S2, while the one-second gap after it does not start another.
TEST(WindowNode, EveryFunctionOverOnePartition) {
  // Four distinct values make the positional formulas easy to follow: counting rows from 0,
  // percent_rank gives k/3 and cume_dist gives (k+1)/4. A negative offset turns lag into lead and
  // the reverse, so lag by -1 gives 2, 3, 4 and then the default.
  const std::vector<std::optional<Value>> one_to_four{num(1), num(2), num(3), num(4)};
  // The tie separates the ranking functions: after 10, 10 the value 20 gets rank 3, since rank
  // counts the rows before it, but dense_rank 2, since that counts distinct values.
  const std::vector<std::optional<Value>> ten_ten_twenty{num(10), num(10), num(20)};
  // The streak condition is simply the value of "v". In its case the texts "0" and "false" count
  // as false and reset the run to 0, but "no" counts as true and starts again at 1.
  const auto streak_expr = Json::parse(R"({"kind":"DirectFieldRef","field":"v"})");
  // Some edges worked through. ntile puts 10 rows into 3 buckets as 4, 3 and 3, and with the
  // largest "n" the second of two rows still gets 2^62 without overflow. lag uses null_default
  // when there is no earlier row or its field is missing, but passes a stored Null on. delta needs
  // two neighbouring numbers, so one text blanks its own row and the next. cumsum skips what is
  // not a number, and " 3" with its leading space is not one. ratio_to_report gives Null
  // throughout when the total is 0, as for 2 and -2.
  const FunctionCase cases[] = {
      {{{"fn", "row_number"}}, ten_ten_twenty, "Int:1 Int:2 Int:3"},
      {{{"fn", "rank"}, {"field", "v"}}, ten_ten_twenty, "Int:1 Int:1 Int:3"},
      {{{"fn", "dense_rank"}, {"field", "v"}}, ten_ten_twenty, "Int:1 Int:1 Int:2"},
      {{{"fn", "change_detect"}, {"field", "v"}}, ten_ten_twenty, "Bool:false Bool:false Bool:true"},
      {{{"fn", "rank"}, {"field", "v"}}, {num(1), text("1"), std::nullopt, std::nullopt, Value(Null{})},
       "Int:1 Int:1 Int:3 Int:3 Int:5"},
      {{{"fn", "ntile"}, {"n", 3}}, std::vector<std::optional<Value>>(10, num(0)),
       "Int:1 Int:1 Int:1 Int:1 Int:2 Int:2 Int:2 Int:3 Int:3 Int:3"},
      {{{"fn", "ntile"}, {"n", 0}}, {num(0), num(0)}, "Int:1 Int:1"},
      {{{"fn", "ntile"}, {"n", 9223372036854775807LL}}, {num(0), num(0)}, "Int:1 Int:4611686018427387904"},
      {{{"fn", "percent_rank"}}, one_to_four, fmt::format("Float:0 Float:{} Float:{} Float:1", value_to_text(1.0 / 3), value_to_text(2.0 / 3))},
      {{{"fn", "percent_rank"}}, {num(7)}, "Float:0"},
      {{{"fn", "cume_dist"}}, one_to_four, "Float:0.25 Float:0.5 Float:0.75 Float:1"},
      {{{"fn", "topn_flag"}, {"n", 2}}, {num(5), num(6), num(7)}, "Bool:true Bool:true Bool:false"},
      {{{"fn", "lag"}, {"field", "v"}, {"offset", 2}}, one_to_four, "Null: Null: Int:1 Int:2"},
      {{{"fn", "lag"}, {"field", "v"}, {"offset", -1}, {"null_default", 5}}, one_to_four, "Int:2 Int:3 Int:4 Int:5"},
      {{{"fn", "lead"}, {"field", "v"}, {"offset", -1}, {"null_default", "5"}}, one_to_four, "String:5 Int:1 Int:2 Int:3"},
      {{{"fn", "lag"}, {"field", "v"}, {"null_default", 0}}, {Value(Null{}), num(2), std::nullopt, num(4)},
       "Int:0 Null: Int:2 Int:0"},
      {{{"fn", "lead"}, {"field", "v"}, {"offset", 9223372036854775807LL}}, {num(1), num(2)}, "Null: Null:"},
      {{{"fn", "nth_value"}, {"field", "v"}}, one_to_four, "Int:3 Int:3 Int:3 Int:3"},
      {{{"fn", "nth_value"}, {"field", "v"}, {"n", 9}}, one_to_four, "Null: Null: Null: Null:"},
      {{{"fn", "first_value"}, {"field", "v"}}, {Value(Null{}), std::nullopt, num(2), num(3)}, "Int:2 Int:2 Int:2 Int:2"},
      {{{"fn", "last_value"}, {"field", "v"}}, {num(1), num(2), Value(Null{})}, "Int:2 Int:2 Int:2"},
      {{{"fn", "delta"}, {"field", "v"}}, {num(1), num(4), text("x"), num(2)}, "Null: Float:3 Null: Null:"},
      {{{"fn", "cumsum"}, {"field", "v"}}, {num(1), text("x"), text("2.5"), text(" 3")}, "Float:1 Float:1 Float:3.5 Float:3.5"},
      {{{"fn", "cumprod"}, {"field", "v"}}, {num(2), std::nullopt, num(3)}, "Float:2 Float:2 Float:6"},
      {{{"fn", "cumcount"}, {"field", "v"}}, {num(2), Value(Null{}), std::nullopt, num(3)}, "Int:1 Int:1 Int:1 Int:2"},
      {{{"fn", "moving_avg"}, {"field", "v"}}, one_to_four, "Float:1 Float:1.5 Float:2 Float:3"},
      {{{"fn", "moving_sum"}, {"field", "v"}, {"n", 2}}, {num(1), std::nullopt, std::nullopt, num(4)}, "Float:1 Float:1 Null: Float:4"},
      {{{"fn", "moving_min"}, {"field", "v"}, {"n", 2}}, {num(3), num(1), num(2)}, "Float:3 Float:1 Float:1"},
      {{{"fn", "moving_max"}, {"field", "v"}, {"n", 2}}, {num(3), num(1), num(2)}, "Float:3 Float:3 Float:2"},
      {{{"fn", "moving_stddev"}, {"field", "v"}, {"n", 2}}, {num(1), num(3)}, fmt::format("Null: Float:{}", value_to_text(std::sqrt(2.0)))},
      {{{"fn", "ratio_to_report"}, {"field", "v"}}, {num(1), num(3), text("x")}, "Float:0.25 Float:0.75 Null:"},
      {{{"fn", "ratio_to_report"}, {"field", "v"}}, {num(2), num(-2)}, "Null: Null:"},
      {{{"fn", "interpolate"}, {"field", "v"}}, {num(1), std::nullopt, std::nullopt, num(4)}, "Float:1 Float:2 Float:3 Float:4"},
      {{{"fn", "interpolate"}, {"field", "v"}}, {std::nullopt, num(3), std::nullopt}, "Float:3 Float:3 Float:3"},
      {{{"fn", "interpolate"}, {"field", "v"}}, {std::nullopt, text("x")}, "Null: Null:"},
      {{{"fn", "streak"}, {"expr", streak_expr}}, {Value(true), num(1), text("0"), text("no"), text("false")},
       "Int:1 Int:2 Int:0 Int:1 Int:0"},
      {{{"fn", "sessionize"}, {"field", "v"}},
       {text("2024-01-01 10:00:00"), text("2024-01-01 10:30:00"), text("2024-01-01 10:30:01")}, "String:S1 String:S1 String:S1"},
      {{{"fn", "sessionize"}, {"field", "v"}, {"n", 60}},
       {text("2024-01-01 10:00:00"), text("2024-01-01 10:30:00"), text("2024-01-01 10:30:01")}, "String:S1 String:S2 String:S2"},
      {{{"fn", "sessionize"}, {"field", "v"}, {"n", 60}}, {num(0), text("nonsense"), num(1000), num(1010)},
       "String:S1 String:S1 String:S1 String:S1"},
  };
  for (const FunctionCase& c : cases) {
    // The cases are const, so the output field is added to a copy.
    Json def = c.def;
    def["output_field"] = "w";
    // The empty props name no partition or order field, so the rows form one partition in input
    // order.
    auto run = run_node({"window", {}, windows(Json::array({def})), partition(c.values)});
    // The definition is printed with a failure because the loop runs many cases through the same
    // assertions.
    ASSERT_TRUE(run.outcome.has_value()) << def.dump() << ": " << run.outcome.error();
    EXPECT_EQ(outputs(run.rows), c.expected) << def.dump();
  }
}

// Functions read the row as it came in, not what earlier functions wrote. The first definition
// replaces "v" by 1, 2, 3, yet dense_rank still sees 10, 10, 30 and gives 1, 1, 2; reading the new
// values it would give 1, 2, 3. The cumsum results 10, 20, 50 do not appear, because dense_rank
// writes to the same "w" later.
TEST(WindowNode, FunctionsReadTheInputAndTheLaterOutputWins) {
  const Json defs = Json::array({Json{{"fn", "row_number"}, {"output_field", "v"}},
                                 Json{{"fn", "cumsum"}, {"field", "v"}, {"output_field", "w"}},
                                 Json{{"fn", "dense_rank"}, {"field", "v"}, {"output_field", "w"}}});
  auto run = run_node({"window", {}, windows(defs), partition({num(10), num(10), num(30)})});
  ASSERT_TRUE(run.outcome.has_value());
  EXPECT_EQ(rows_texts(run.rows), (std::vector<std::string>{"i=0,v=1,w=1", "i=1,v=2,w=1", "i=2,v=3,w=2"}));
}

TEST(WindowNode, PartitionsInFirstAppearanceOrderSortedWithinEach) {
  // Without a value for p the field is left out of the row, which is not the same input as an
  // empty text.
  auto row = [](std::optional<const char*> p, std::int64_t d) {
    Row r = row_new();
    if (p) row_set(r, "p", Value(std::string(*p)));
    row_set(r, "d", Value(d));
    return r;
  };
  // The row without p and the row with an empty p share a partition, so d=8 comes before d=9
  // there, and that partition stands where its first row stood. "a|b" checks that a separator-like
  // character in a key does not merge it with "a".
  std::vector<Row> rows{row("b", 2), row("a", 5), row("b", 1), row(std::nullopt, 9), row("", 8), row("a|b", 1)};
  const Json defs = Json::array({Json{{"fn", "row_number"}, {"output_field", "n"}}});
  // The padded name and the trailing comma in " p ," must still give the single partition field p.
  auto run = run_node({"window", Json{{"partitionBy", " p ,"}, {"orderBy", "d"}}, windows(defs), rows});
  ASSERT_TRUE(run.outcome.has_value());
  EXPECT_EQ(rows_texts(run.rows), (std::vector<std::string>{"p=b,d=1,n=1", "p=b,d=2,n=2", "p=a,d=5,n=1", "p=,d=8,n=1",
                                                            "d=9,n=2", "p=a|b,d=1,n=1"}));
  // With no input rows the node must still succeed, here also with the separate direction setting.
  auto descending = run_node({"window", Json{{"orderBy", "d"}, {"orderDir", "DESC"}}, windows(defs), partition({})});
  ASSERT_TRUE(descending.outcome.has_value());
  // A direction written behind a field name applies to that field alone: p runs downwards, while d
  // runs upwards within equal p. There is no partitioning, so the numbers run on from 1 to 3.
  auto mixed = run_node({"window", Json{{"orderBy", "p desc, d"}}, windows(defs),
                         std::vector<Row>{row("a", 2), row("b", 9), row("a", 1)}});
  ASSERT_TRUE(mixed.outcome.has_value());
  EXPECT_EQ(rows_texts(mixed.rows), (std::vector<std::string>{"p=b,d=9,n=1", "p=a,d=1,n=2", "p=a,d=2,n=3"}));

  // An order field found in no row is not an error: the rows keep their arrival order, 2 before 1,
  // and the run logs a single warning that names the field.
  auto warned = run_node({"window", Json{{"orderBy", "nope"}}, windows(defs), std::vector<Row>{row("a", 2), row("a", 1)}});
  ASSERT_TRUE(warned.outcome.has_value());
  EXPECT_EQ(rows_texts(warned.rows), (std::vector<std::string>{"p=a,d=2,n=1", "p=a,d=1,n=2"}));
  EXPECT_EQ(test::log_messages(warned.run_id),
            (std::vector<std::string>{"Order by: field(s) not found in the rows: nope \u2014 they do not affect the order"}));
}

// Enough rows that the partitions are computed on several workers: the output
// keeps partitions in first-appearance order and the stable order inside each,
// with ties, Nulls, missing order values, and Int and String keys of one text.
TEST(WindowNode, ManyPartitionsOnWorkersKeepTheirOrder) {
  // The plain facts behind each input row, kept next to the rows so that the expected output can
  // be worked out without using the node or its Value comparisons.
  struct Source {
    std::int64_t i;
    std::optional<std::int64_t> p;  // none: the field is missing
    // Every third row carries its key as text, so the Int 713 and the String "713" have to land in
    // the same partition.
    bool p_as_text;
    int d;  // -1 missing, -2 Null, else the value
  };
  std::vector<Source> sources;
  std::vector<Row> rows;
  for (std::int64_t i = 0; i < 12000; ++i) {
    // Multiplying by 7919 modulo 1201 scatters neighbouring rows over different partitions: row 1
    // gets key 713 and row 2 gets 225. The test for 11 comes before the one for 13, so row 143,
    // divisible by both, has a missing order value and not a Null.
    const Source src{i, i % 97 == 0 ? std::nullopt : std::optional<std::int64_t>((i * 7919) % 1201), i % 3 == 0,
                     i % 11 == 0 ? -1 : i % 13 == 0 ? -2 : static_cast<int>(i % 5)};
    Row r = row_new();
    row_set(r, "i", Value(i));
    if (src.p) row_set(r, "p", src.p_as_text ? Value(std::to_string(*src.p)) : Value(*src.p));
    // The marker -2 stores a Null and -1 falls through both branches, which leaves the field out.
    if (src.d == -2) row_set(r, "d", Value(Null{}));
    else if (src.d >= 0) row_set(r, "d", Value(std::int64_t{src.d}));
    sources.push_back(src);
    rows.push_back(std::move(r));
  }

  // The expected output: partitions by key text in order of first row, each sorted
  // stably with missing and Null order values last.
  std::vector<std::string> order;
  // The map sorts by key text, so it cannot give the output order; the separate list of keys does
  // that.
  std::map<std::string, std::vector<Source>> parts;
  for (const Source& src : sources) {
    // A missing key shares the empty text, as the node groups it.
    const std::string key = src.p ? std::to_string(*src.p) : "";
    // This check has to come before parts[key], which creates the entry and would make every key
    // look known.
    if (!parts.contains(key)) order.push_back(key);
    parts[key].push_back(src);
  }
  std::vector<std::string> expected;
  for (const std::string& key : order) {
    std::vector<Source>& part = parts[key];
    // A stable sort is needed because d has few distinct values: rows with equal d must stay in
    // arrival order.
    std::stable_sort(part.begin(), part.end(), [](const Source& a, const Source& b) {
      // Real values lie between 0 and 4, so 99 puts missing and Null last and makes them equal to
      // each other for sorting, leaving them mixed in arrival order.
      const int x = a.d < 0 ? 99 : a.d, y = b.d < 0 ? 99 : b.d;
      return x < y;
    });
    std::int64_t rank = 1;
    for (std::size_t k = 0; k < part.size(); ++k) {
      // Same value: both missing, or both present with equal texts (Null is "").
      if (k > 0) {
        // Ranking is stricter than sorting: missing and Null sort as equals but are different
        // values here. A tail of missing, missing, Null, missing at places 6 to 9 therefore ranks
        // 6, 6, 8, 9.
        const int a = part[k - 1].d, b = part[k].d;
        const bool same = (a == -1 || b == -1) ? a == b : (a == -2 ? std::string() : std::to_string(a)) ==
                                                              (b == -2 ? std::string() : std::to_string(b));
        if (!same) rank = static_cast<std::int64_t>(k) + 1;
      }
      // The fields are input row, row number, rank and the previous row's "i". The first row of a
      // partition has no previous one, and its Null prints as an empty text.
      expected.push_back(fmt::format("{}:{}:{}:{}", part[k].i, k + 1, rank, k ? std::to_string(part[k - 1].i) : ""));
    }
  }

  // Three functions that react to different mistakes: row_number to wrong partitions, rank to
  // wrong ties, and lag to a wrong neighbour.
  const Json defs = windows(Json::array({Json{{"fn", "row_number"}, {"output_field", "n"}},
                                         Json{{"fn", "rank"}, {"field", "d"}, {"output_field", "r"}},
                                         Json{{"fn", "lag"}, {"field", "i"}, {"output_field", "l"}}}));
  const Json props{{"partitionBy", "p"}, {"orderBy", "d"}};
  Json from_dataset = props;
  from_dataset["dataSource"] = "materialize";
  from_dataset["materializeName"] = "ds";
  test::NodeRunSetup flow{"window", props, defs, rows};
  // This setup has no flow input; its rows come from the dataset named in the props, and the
  // output must be the same as for the flow.
  test::NodeRunSetup dataset{"window", from_dataset, defs, std::nullopt};
  dataset.datasets.emplace("ds", index_rows_by_key("ds", rows, std::nullopt));
  // Pointers let the loop move each setup into its run instead of copying 12000 rows again.
  for (test::NodeRunSetup* setup : {&flow, &dataset}) {
    auto run = run_node(std::move(*setup));
    ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
    EXPECT_EQ(run.outcome->rows_in, 12000u);
    EXPECT_EQ(run.outcome->rows_out, 12000u);
    std::vector<std::string> got;
    for (const Row& r : run.rows) {
      got.push_back(fmt::format("{}:{}:{}:{}", value_to_text(*row_get(r, "i")), value_to_text(*row_get(r, "n")),
                                value_to_text(*row_get(r, "r")), value_to_text(*row_get(r, "l"))));
    }
    ASSERT_EQ(got.size(), expected.size());
    // A fatal assertion stops at the first wrong row, since one misplaced row would shift those
    // after it and flood the log.
    for (std::size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], expected[k]) << "output row " << k;
  }
}

// Every value of a row as "name=Kind:text", so a change of variant shows too.
std::string described(const Row& r) {
  std::string line;
  for (std::size_t c = 0; c < r.values.size(); ++c)
    line += fmt::format("{}{}={}:{}", c ? "," : "", r.schema->columns[c], test::kind_name(r.values[c]),
                        value_to_text(r.values[c]));
  return line;
}

// The same columns, and value for value the same variant and value (a double bit for bit).
bool same_row(const Row& a, const Row& b) {
  // Column names are compared by content, because rows from two separate runs need not share a
  // schema object.
  if (a.schema->columns != b.schema->columns || a.values.size() != b.values.size()) return false;
  for (std::size_t c = 0; c < a.values.size(); ++c) {
    const Value& x = a.values[c];
    const Value& y = b.values[c];
    // The kinds must match before the switch, as std::get throws when the variant holds another
    // type.
    if (x.index() != y.index()) return false;
    bool same = true;
    switch (value_kind(x)) {
      case ValueKind::Null: break;
      case ValueKind::Bool: same = std::get<bool>(x) == std::get<bool>(y); break;
      case ValueKind::Int: same = std::get<std::int64_t>(x) == std::get<std::int64_t>(y); break;
      case ValueKind::Float:
        // Comparing the bits tells 0.0 from -0.0 and lets a NaN equal the same NaN, neither of
        // which == on doubles would do.
        same = std::bit_cast<std::uint64_t>(std::get<double>(x)) == std::bit_cast<std::uint64_t>(std::get<double>(y));
        break;
      case ValueKind::Decimal: {
        // Comparing the parts also catches a changed scale, such as 1.0 turning into 1.00.
        const Decimal &d = std::get<Decimal>(x), &e = std::get<Decimal>(y);
        same = d.lo == e.lo && d.hi == e.hi && d.scale == e.scale && d.negative == e.negative;
        break;
      }
      case ValueKind::String: same = std::get<std::string>(x) == std::get<std::string>(y); break;
      case ValueKind::Date: same = std::get<Date>(x) == std::get<Date>(y); break;
      case ValueKind::DateTime: same = std::get<DateTime>(x) == std::get<DateTime>(y); break;
      case ValueKind::Json: same = std::get<Json>(x) == std::get<Json>(y); break;
    }
    if (!same) return false;
  }
  return true;
}

// The window node fed through a channel holding `batch` rows at most, so the rows
// arrive in lists of that size.
test::NodeRun run_fed(const Json& props, const Json& config, std::vector<Row> rows, std::size_t batch) {
  NodeContext ctx = test::node_context("window", "n1", props, config);
  ctx.spec["config"] = config;
  // The run id is copied now because the context is moved into the call below, while the result
  // still needs it.
  const std::string run_id = ctx.node.run_id;
  auto [in_tx, in_rx] = row_channel(batch);
  // Nothing reads the output until the node has returned, so the channel must have room for all
  // its rows or the node would wait for space without end. The size is taken before the rows move
  // into the feeder.
  auto [out_tx, out_rx] = row_channel(rows.size() * 2 + 16);
  // The rows are sent from a thread of their own: with a small `batch` the channel fills up, and
  // sending on this thread would block before the node starts to read.
  std::thread feeder([tx = std::move(in_tx), rows = std::move(rows)]() mutable { send_rows(tx, std::move(rows)); });
  NodeCall call{std::move(ctx), "window", {}, {}, std::nullopt, std::nullopt};
  call.inputs.emplace("input", std::move(in_rx));
  call.outputs.emplace("output", std::move(out_tx));
  test::NodeRun run{node_dispatch(std::move(call)), {}, run_id};
  // The thread must be joined before it goes out of scope, since destroying a joinable std::thread
  // ends the program.
  feeder.join();
  run.rows = test::drain_queued(out_rx);
  return run;
}

// Rows of `partitions` partitions (keys as Ints and as their texts, some missing or
// Null), order values with ties, Nulls and gaps, and values of every kind.
std::vector<Row> mixed_rows(std::size_t n, std::int64_t partitions) {
  std::vector<Row> rows;
  for (std::size_t k = 0; k < n; ++k) {
    const auto i = static_cast<std::int64_t>(k);
    Row r = row_new();
    row_set(r, "i", Value(i));
    // The same scattering as above; with one partition the key is 0 for every row that has one.
    const std::int64_t p = (i * 7919) % partitions;
    if (i % 53 == 1) row_set(r, "p", Value(Null{}));
    else if (i % 41 != 2) row_set(r, "p", i % 3 == 0 ? Value(std::to_string(p)) : Value(p));
    // Odd rows hold a Date and even rows an Int of 0, 2 or 4, so sorting has to order two kinds in
    // one column besides the Nulls and the gaps.
    if (i % 17 == 3) row_set(r, "d", Value(Null{}));
    else if (i % 19 != 4) row_set(r, "d", i % 2 ? Value(Date{fmt::format("2024-0{}-01", 1 + i % 4)}) : Value(i % 6));
    Value v;
    switch (i % 9) {
      case 0: v = decimal_from_parts(static_cast<unsigned>(i) * 101, 2, i % 4 == 0); break;
      case 1: v = static_cast<double>(i) / 8; break;
      case 2: v = Null{}; break;
      // Lengths run from 0 to 39 characters, so there are empty texts as well as short and long
      // ones.
      case 3: v = std::string(static_cast<std::size_t>(i % 40), 'x'); break;
      case 4: v = Json{{"k", i}, {"a", Json::array({1, "two"})}}; break;
      case 5: v = i % 2 == 1; break;
      case 6: v = DateTime{"2024-03-01T10:00:00"}; break;
      case 7: v = std::to_string(i); break;
      default: v = -i; break;
    }
    row_set(r, "v", std::move(v));
    rows.push_back(std::move(r));
  }
  return rows;
}

// Workers by the cores the node may run on (1 core: none; 2: one; 4: two; 8: four):
// for every partition count and every size of the lists the rows arrive in, the
// output equals the one-thread output row for row, value for value; also when the
// spent rows are at their bound and no producer takes them (rows are then kept as
// they are, packing tried again now and then, so one run mixes both).
TEST(WindowNode, WorkersGiveTheOneThreadOutput) {
  // The pinning object lives for the whole test, as the core count is changed again and again
  // inside the loops.
  test::PinnedCores pinned;
  // last_value writes over "v", which lag reads too, so a worker that changed a row before the
  // other functions had read it would show up in "l".
  const Json defs = windows(Json::array({Json{{"fn", "row_number"}, {"output_field", "n"}},
                                         Json{{"fn", "rank"}, {"field", "d"}, {"output_field", "r"}},
                                         Json{{"fn", "lag"}, {"field", "v"}, {"output_field", "l"}},
                                         Json{{"fn", "moving_avg"}, {"field", "i"}, {"output_field", "m"}, {"n", 3}},
                                         Json{{"fn", "last_value"}, {"field", "v"}, {"output_field", "v"}}}));
  const Json props{{"partitionBy", "p"}, {"orderBy", "d desc"}};
  constexpr std::size_t kRows = 3000;
  // One partition leaves nothing to split between workers, six give a few large pieces, and 1100
  // over 3000 rows leave two or three rows in most.
  for (const std::int64_t partitions : {std::int64_t{1}, std::int64_t{6}, std::int64_t{1100}}) {
    const std::vector<Row> rows = mixed_rows(kRows, partitions);
    ASSERT_TRUE(pinned.pin(1));
    // The reference run: one core, with a channel that can hold all the rows at once.
    auto one = run_fed(props, defs, rows, kRows);
    ASSERT_TRUE(one.outcome.has_value()) << one.outcome.error();
    const std::vector<Row>& expected = one.rows;
    ASSERT_EQ(expected.size(), kRows);
    // One core is run again on purpose: against the reference it checks the list sizes alone,
    // without workers.
    for (const std::size_t cores : {std::size_t{1}, std::size_t{2}, std::size_t{4}, std::size_t{8}}) {
      // A machine with fewer cores skips the larger counts instead of failing.
      if (cores > pinned.available()) continue;
      ASSERT_TRUE(pinned.pin(cores));
      for (const auto& [batch, spent_at_bound] : std::initializer_list<std::pair<std::size_t, bool>>{
               {1, false}, {511, false}, {kRows, false}, {7, true}}) {
        SCOPED_TRACE(fmt::format("{} partitions, {} cores, lists of {}, spent rows {}", partitions, cores, batch,
                                 spent_at_bound ? "at their bound" : "none"));
        // Spent rows outlive a run, so they are dropped here to give each combination the same
        // start.
        drop_spent_rows();
        if (spent_at_bound) {
          // Fills the store up to kSpentRowsKept with rows of a foreign column, so none of their
          // content could pass for a result.
          std::vector<Row> spent(kSpentRowsKept, Row{{Value(std::string(40, 's'))}, schema_new({"x"})});
          give_back_rows(spent);
        }
        auto run = run_fed(props, defs, rows, batch);
        ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
        EXPECT_EQ(run.outcome->rows_in, kRows);
        EXPECT_EQ(run.outcome->rows_out, kRows);
        ASSERT_EQ(run.rows.size(), expected.size());
        for (std::size_t k = 0; k < expected.size(); ++k) {
          ASSERT_TRUE(same_row(run.rows[k], expected[k]))
              << "output row " << k << ": " << described(run.rows[k]) << " instead of " << described(expected[k]);
        }
      }
    }
  }
}

// An output whose receiver is gone ends the node at once, workers and all.
TEST(WindowNode, AGoneReceiverEndsTheRunWithWorkers) {
  const Json defs = windows(Json::array({Json{{"fn", "row_number"}, {"output_field", "n"}}}));
  NodeContext ctx = test::node_context("window", "n1", Json{{"partitionBy", "p"}}, defs);
  ctx.spec["config"] = defs;
  NodeCall call{std::move(ctx), "window", {}, {}, std::nullopt, std::nullopt};
  call.inputs.emplace("input", test::ended_input(mixed_rows(30000, 700)));
  {
    // The receiver goes out of scope at the end of this block, so it is already gone before the
    // node starts.
    auto [tx, rx] = row_channel(10);
    call.outputs.emplace("output", std::move(tx));
  }
  const NodeOutcome outcome = node_dispatch(std::move(call));
  // A gone receiver is not a failure: the node reports success, with the whole input counted as
  // read and no row as sent.
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->rows_in, 30000u);
  EXPECT_EQ(outcome->rows_out, 0u);
}

// Without partition fields the line gives the count 1 and an empty list; with fields it has the
// letter n in place of a count, followed by the trimmed names.
TEST(WindowNode, DiagnosticLinesNameTheSource) {
  const Json defs = windows(Json::array({Json{{"fn", "row_number"}, {"output_field", "n"}}}));
  struct Case {
    Json props;
    std::string line;
  } cases[] = {
      {Json::object(), "[window] n1: 2 rows loaded from the flow (1 partitions by [])\n"},
      {Json{{"partitionBy", "a, b"}}, "[window] n1: 2 rows loaded from the flow (n partitions by [\"a\", \"b\"])\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    auto run = run_node({"window", c.props, defs, partition({num(1), num(2)})});
    // Reading the text also ends the capture, so it comes before the assertions, which could
    // otherwise leave the test with stderr still captured.
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(run.outcome.has_value());
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
  }
}

// The setup also has a flow row with the value 7. It must be neither counted nor summed: two rows
// in, and sums of 1 and 3.
TEST(WindowNode, ReadsADatasetAndCountsOnlyItsRows) {
  const Json defs = Json::array({Json{{"fn", "cumsum"}, {"field", "v"}, {"output_field", "s"}}});
  test::NodeRunSetup setup{"window", Json{{"dataSource", "materialize"}, {"materializeName", "ds"}}, windows(defs),
                           partition({num(7)})};
  setup.datasets.emplace("ds", index_rows_by_key("ds", partition({num(1), num(2)}), std::nullopt));
  auto run = run_node(std::move(setup));
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_EQ(run.outcome->rows_in, 2u);
  EXPECT_EQ(rows_texts(run.rows), (std::vector<std::string>{"i=0,v=1,s=1", "i=1,v=2,s=3"}));
}

TEST(WindowNode, Failures) {
  // A valid function list, for the cases that must fail because of their source.
  const Json one = windows(Json::array({Json{{"fn", "row_number"}, {"output_field", "n"}}}));
  struct Case {
    test::NodeRunSetup setup;
    std::string error;
    // This is 0 in every case: the node must find these errors before it sends any output, even
    // when an earlier function in the list is valid.
    std::size_t rows_sent;
  } cases[] = {
      {{"window", {}, windows(Json::array()), partition({num(1)})},
       "window n1: no function configured. Open the Mapping tab and add at least one window function.", 0},
      {{"window", {}, Json::parse(R"({"windows":[{"fn":"lag"}]})"), partition({num(1)})},
       "window n1: invalid structured config (windows): missing field `output_field`", 0},
      {{"window", {}, windows(Json::array({Json{{"fn", "row_number"}, {"output_field", "n"}}, Json{{"fn", "Rank"}, {"output_field", "r"}}})),
        partition({num(1)})},
       "window: unknown function 'Rank'", 0},
      {{"window", Json{{"partitionBy", "v"}}, windows(Json::array({Json{{"fn", "streak"}, {"output_field", "s"}}})), partition({num(1), num(2)})},
       "window: the streak function requires a condition (field 'Streak condition')", 0},
      {{"window", {}, one, std::nullopt},
       "window n1: no connected input. Connect a flow, or choose a Materialize dataset as source.", 0},
      {{"window", Json{{"dataSource", "materialize"}}, one, std::nullopt},
       "window n1: 'Materialize' source without a dataset name. Select it in the panel.", 0},
  };
  // The cases are not const because each setup is moved into its run.
  for (Case& c : cases) {
    auto run = run_node(std::move(c.setup));
    ASSERT_FALSE(run.outcome.has_value());
    EXPECT_EQ(run.outcome.error(), c.error);
    EXPECT_EQ(run.rows.size(), c.rows_sent);
  }
}

}  // namespace
}  // namespace kx
