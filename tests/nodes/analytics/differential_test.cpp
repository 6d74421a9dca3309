// The engine's joins, aggregates, windows and pivots against SQLite on generated
// inputs: empty, one row, Nulls, duplicate keys, keys of mixed kinds (an Int and
// the text of its digits are one key), and counts around a batch and a channel's
// room, on one core and on several (the workers' paths).
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/expr/conversions.hpp"
#include "engine/values/value_text.hpp"
#include "nodes/analytics/analytics_test_support.hpp"
#include "nodes/lane_plan_harness.hpp"
#include "support/pinned_cores.hpp"

namespace kx {
namespace differential_test {

using Texts = std::vector<std::string>;

// An in-memory SQLite database holding the generated rows.
class Reference {
public:
  // The ":memory:" name gives this connection a private database that lasts until it is closed.
  // Each case builds its own Reference, so its CREATE TABLE statements never meet tables left by
  // an earlier case.
  Reference() { sqlite3_open(":memory:", &db_); }
  // The destructor closes db_, so a copy would close the same handle twice.
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;
  ~Reference() { sqlite3_close(db_); }

  // Runs one or more statements parted by semicolons, as the join test does to create both its
  // tables in one call. A failure is recorded without stopping the test.
  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (error ? error : "");
      // SQLite allocates the message, so it has to go back through sqlite3_free.
      sqlite3_free(error);
    }
  }

  // Inserts the values of `rows` under `columns` (a missing field as NULL).
  void insert(const std::string& table, const std::vector<std::string>& columns, const std::vector<Row>& rows) {
    // The INSERT names no columns, so `columns` must follow the order of the CREATE TABLE. Two
    // columns for table l give "INSERT INTO l VALUES (?,?)".
    std::string sql = fmt::format("INSERT INTO {} VALUES (", table);
    for (std::size_t c = 0; c < columns.size(); ++c) sql += c ? ",?" : "?";
    sql += ")";
    sqlite3_stmt* stmt = nullptr;
    // ASSERT_EQ returns from the enclosing function, which must therefore return void. It leaves
    // insert but not the test that called it.
    ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    // One transaction round the whole loop spares a commit per row.
    exec("BEGIN");
    for (const Row& row : rows) {
      for (std::size_t c = 0; c < columns.size(); ++c) {
        const Value* v = row_get(row, columns[c]);
        // SQLite numbers its parameters from 1, the loop counts from 0.
        const int at = static_cast<int>(c) + 1;
        if (v == nullptr || is_null(*v)) {
          sqlite3_bind_null(stmt, at);
        } else if (const auto* n = std::get_if<std::int64_t>(v)) {
          // An Int is bound as an integer, and the declared type of the column decides what is
          // stored. In a TEXT column 7 becomes '7' and equals the text '7'; in a column without a
          // type the two stay different kinds.
          sqlite3_bind_int64(stmt, at, *n);
        } else {
          const std::string text = value_to_text(*v);
          // SQLITE_TRANSIENT makes SQLite copy the bytes at once. `text` ends with this block,
          // before sqlite3_step reads the value.
          sqlite3_bind_text(stmt, at, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        }
      }
      EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
      // The statement must be reset before it can be bound and stepped again. Old bindings survive
      // a reset, but the loop binds each parameter anew, Nulls included, so no value carries over
      // to the next row.
      sqlite3_reset(stmt);
    }
    exec("COMMIT");
    sqlite3_finalize(stmt);
  }

  // One text per result row, the columns joined with "|"; `numeric` columns as
  // numbers with four places.
  Texts query(const std::string& sql, const std::vector<bool>& numeric = {}) {
    sqlite3_stmt* stmt = nullptr;
    Texts out;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string line;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        if (c) line += "|";
        // `numeric` may be shorter than the result; columns past its end count as text.
        const bool number = static_cast<std::size_t>(c) < numeric.size() && numeric[static_cast<std::size_t>(c)];
        if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
          // Null is written as "-", the same mark that cell uses for a Null or a missing field.
          line += "-";
        } else if (number) {
          // The fixed format makes an integer 12 and a real 12.0 both "12.0000", and hides
          // rounding noise in averages and variances.
          line += fmt::format("{:.4f}", sqlite3_column_double(stmt, c));
        } else {
          // The pointer is valid only until the next step, so the text is copied into the line
          // here.
          line += reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        }
      }
      out.push_back(std::move(line));
    }
    sqlite3_finalize(stmt);
    return out;
  }

private:
  sqlite3* db_ = nullptr;
};

// The engine's side of one cell, as Reference::query writes it.
std::string cell(const Row& row, const std::string& name, bool numeric) {
  // A missing field and a Null give the same mark, just as insert stores both as NULL. This lets a
  // semi join's rows, asked for a "rid", be compared with a query that selects NULL in that place.
  const Value* v = row_get(row, name);
  if (v == nullptr || is_null(*v)) return "-";
  if (numeric) {
    const std::optional<double> d = value_to_f64(*v);
    // A value that does not convert becomes a readable text rather than a crash, so it appears as
    // a difference in the failed comparison.
    return d ? fmt::format("{:.4f}", *d) : "not a number: " + value_to_text(*v);
  }
  return value_to_text(*v);
}

// Builds lines in the shape of Reference::query. `names` must follow the order of the SELECT's
// columns and `numeric` must match the one given to query, or equal results would compare as
// different.
Texts cells(const std::vector<Row>& rows, const std::vector<std::string>& names, const std::vector<bool>& numeric = {}) {
  Texts out;
  for (const Row& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < names.size(); ++c) {
      if (c) line += "|";
      line += cell(row, names[c], c < numeric.size() && numeric[c]);
    }
    out.push_back(std::move(line));
  }
  return out;
}

// Takes its texts by value and sorts that copy. Both sides go through it, so row order is not
// compared, while duplicate rows still are: a row given twice differs from a row given once.
Texts sorted(Texts texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

// A key of `space` values: an Int, the text of its digits (the same key), the
// digits with a leading zero (another key), or Null; every key Null when `space` is 0.
Value mixed_key(std::mt19937& random, int space) {
  // Returning here also keeps the modulo below from dividing by zero.
  if (space == 0) return Value(Null{});  // every key Null
  const int k = static_cast<int>(random() % static_cast<unsigned>(space));
  // On average five keys in eight are Ints. For k = 3 the outcomes are Null, "3", "03" and the Int
  // 3; the second and the last must match each other, and "03" must match neither.
  switch (random() % 8) {
    case 0: return Value(Null{});
    case 1: return Value(std::to_string(k));
    case 2: return Value("0" + std::to_string(k));
    default: return Value(static_cast<std::int64_t>(k));
  }
}

// The counts: nothing, one row, a few, and around a batch and a channel's room.
const std::size_t kCounts[] = {0, 1, 2, 999, 1000, 1001, 2001};

// The number of cores a run is pinned to: one, and several where the rows are
// enough for workers.
std::vector<std::size_t> core_counts(std::size_t rows) {
  // Inputs of 999 rows or fewer run on one core only; from 1000 rows on, the same input runs on
  // one core and then on four.
  if (rows < 1000) return {1};
  return {1, 4};
}

// ---- Join ----

std::vector<Row> join_side(std::mt19937& random, std::size_t count, const char* id, int space) {
  std::vector<Row> rows;
  for (std::size_t n = 0; n < count; ++n) {
    Row row = row_new();
    // The id is the row's position and so unique within its side. A pair of ids in the output
    // therefore tells exactly which two rows were joined, which the repeated keys could not.
    row_set(row, id, Value(static_cast<std::int64_t>(n)));
    row_set(row, "k", mixed_key(random, space));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Takes both sides by value because they are moved into the feeds. The caller passes copies and
// reuses the same rows for the next join type and core count.
test::LaneRun run_join(const Json& props, const Json& config, std::vector<Row> left, std::vector<Row> right) {
  test::LaneBuilder lane("join-differential");
  lane.feed("L", std::move(left)).feed("R", std::move(right));
  // Here the config comes before the props, while the run_node calls in the later tests give the
  // props first.
  lane.node("j", "join", config, props);
  lane.collect("out");
  lane.edge("L", "j", "output", "input_left").edge("R", "j", "output", "input_right").edge("j", "out");
  return lane.run();
}

TEST(Differential, EveryJoinTypeAgreesWithSqlite) {
  // The key of a row as SQLite compares it: its text, or NULL.
  const char* kOn = "l.k = r.k";
  struct Type {
    const char* name;
    std::string sql;
    bool small_only;  // pairs of every left and right row
  };
  // A right join is the left join with the tables swapped, and a full join adds the right rows
  // without a partner to a left join. NULL = NULL is not true in SQL, so Null keys match nothing,
  // though outer joins keep their rows. The anti join leaves out left rows with a Null key, which
  // NOT EXISTS alone would keep. The semi join gives a left row once, however many right rows
  // match.
  const Type types[] = {
      {"inner", fmt::format("SELECT l.lid, r.rid FROM l JOIN r ON {}", kOn), false},
      {"left", fmt::format("SELECT l.lid, r.rid FROM l LEFT JOIN r ON {}", kOn), false},
      {"right", fmt::format("SELECT l.lid, r.rid FROM r LEFT JOIN l ON {}", kOn), false},
      {"full",
       fmt::format("SELECT l.lid, r.rid FROM l LEFT JOIN r ON {0} UNION ALL "
                   "SELECT NULL, r.rid FROM r WHERE NOT EXISTS (SELECT 1 FROM l WHERE {0})",
                   kOn),
       false},
      {"semi", fmt::format("SELECT l.lid, NULL FROM l WHERE EXISTS (SELECT 1 FROM r WHERE {})", kOn), false},
      {"anti",
       fmt::format("SELECT l.lid, NULL FROM l WHERE l.k IS NOT NULL AND NOT EXISTS (SELECT 1 FROM r WHERE {})", kOn),
       false},
      {"cross", "SELECT l.lid, r.rid FROM l, r", true},
      {"custom", "SELECT l.lid, r.rid FROM l JOIN r ON l.lid = r.rid * 2", true},
  };
  // The custom condition is lid = rid * 2. With 40 rows on each side, rid 0 to 19 meet lid 0 to
  // 38, which makes 20 pairs.
  const Json same_twice = Json::parse(R"({"kind":"BinaryOp","op":"EQ",
    "left":{"kind":"FieldRef","input":"left","field":"lid"},
    "right":{"kind":"BinaryOp","op":"MUL","left":{"kind":"FieldRef","input":"right","field":"rid"},
             "right":{"kind":"Literal","value":2}}})");
  const std::pair<std::size_t, std::size_t> sizes[] = {{0, 0}, {0, 5}, {5, 0}, {1, 1}, {2, 3}, {40, 40},
                                                       {999, 1}, {1000, 1000}, {1001, 0}, {1001, 7}, {3, 2001}, {2001, 2001}};
  // The fixed seed gives the same rows on each run. One generator serves all cases in turn, so
  // adding, removing or moving a size changes the rows of the cases after it.
  std::mt19937 random(82);
  // The bound is inclusive to make room for one case past the end of `sizes`. The conditional
  // below reads sizes[case_number] only when the index is within the array.
  for (std::size_t case_number = 0; case_number <= std::size(sizes); ++case_number) {
    // The last case: keys all Null on both sides.
    const bool all_null = case_number == std::size(sizes);
    const auto [left_count, right_count] = all_null ? std::pair<std::size_t, std::size_t>{1001, 40} : sizes[case_number];
    // The key space grows with the smaller side, so keys repeat without the output exploding: 40
    // and 40 rows draw from 40 / 3 + 1 = 14 keys. The minimum of 2 also keeps the space from being
    // 0, which mixed_key takes as a request for Nulls alone.
    const int space = all_null ? 0 : std::max<int>(2, static_cast<int>(std::min(left_count, right_count) / 3 + 1));
    const std::vector<Row> left = join_side(random, left_count, "lid", space);
    const std::vector<Row> right = join_side(random, right_count, "rid", space);
    Reference db;
    // The TEXT type of k is what makes an Int and the text of its digits one key here: 5 is stored
    // as '5', while '05' stays apart.
    db.exec("CREATE TABLE l (lid INTEGER, k TEXT); CREATE TABLE r (rid INTEGER, k TEXT)");
    db.insert("l", {"lid", "k"}, left);
    db.insert("r", {"rid", "k"}, right);
    for (const Type& type : types) {
      // 40 by 40 rows make 1600 pairs and are run; 1001 by 7 make 7007 and are skipped. An empty
      // side makes 0 pairs, so those cases run too.
      if (type.small_only && left_count * right_count > 2000) continue;
      const Texts want = sorted(db.query(type.sql));
      Json props{{"join_type", type.name}, {"leftKey", "k"}, {"rightKey", "k"}};
      const Json config = std::string(type.name) == "custom" ? Json{{"condition", same_twice}} : Json::object();
      // The workers' path once, on the largest flows.
      for (const std::size_t cores : core_counts(left_count > 2000 ? left_count : 0)) {
        test::PinnedCores pinned;
        // A machine with fewer cores than asked for is pinned to what it has. The message below
        // still names the number asked for.
        pinned.pin(std::min(cores, pinned.available()));
        const std::string what = fmt::format("{} join of {} and {} rows on {} cores", type.name, left_count,
                                             right_count, cores);
        test::LaneRun run = run_join(props, config, left, right);
        // The outcome is checked before the rows, so a failed run ends the test with its error. A
        // wrong result below is only recorded, and the remaining cases still run.
        ASSERT_TRUE(run.outcome.has_value()) << what << ": " << run.outcome.error();
        EXPECT_EQ(sorted(cells(run.rows("out"), {"lid", "rid"})), want) << what;
      }
    }
  }
}

// ---- Aggregate ----

// Rows {id, g, v}: g an Int, its text, Null or missing; v an Int, a text of digits,
// a text that is no number, or Null.
std::vector<Row> aggregate_rows(std::mt19937& random, std::size_t count, int space) {
  std::vector<Row> rows;
  for (std::size_t n = 0; n < count; ++n) {
    Row row = row_new();
    row_set(row, "id", Value(static_cast<std::int64_t>(n)));
    // About one row in eleven gets no g field at all, which must fall into the same group as a
    // Null g.
    if (random() % 11 != 0) {
      Value g = mixed_key(random, space);
      // Besides texts such as "03" this also turns the text "0" into Null, so group 0 is made of
      // Ints alone. Other digits still come both as Int and as text.
      if (const auto* s = std::get_if<std::string>(&g); s && s->starts_with("0")) g = Value(Null{});
      row_set(row, "g", std::move(g));
    }
    // x runs from -50 to 149, so sums and minima meet negative numbers. It is drawn even when the
    // switch below does not use it.
    const std::int64_t x = static_cast<std::int64_t>(random() % 200) - 50;
    switch (random() % 6) {
      case 0: row_set(row, "v", Value(Null{})); break;
      case 1: row_set(row, "v", Value(std::to_string(x))); break;
      case 2: row_set(row, "v", Value(std::string("x"))); break;
      default: row_set(row, "v", Value(x)); break;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

TEST(Differential, AggregateFunctionsAgreeWithSqlite) {
  // The numbers among v: its Ints and its texts of digits.
  const std::string x = "(CASE WHEN v = 'x' THEN NULL ELSE CAST(v AS REAL) END)";
  struct Function {
    const char* fn;
    const char* field;
    std::string sql;
    bool numeric;
  };
  // count(v) includes the 'x' texts, since they are not Null. The distinct count casts to text so
  // that 5 and '5' are one value. first and last go by id, the input order, and skip Nulls. The
  // variance divides by n - 1: for 1, 2 and 3 it is (14 - 6 * 6 / 3) / 2 = 1, and below two
  // numbers it is Null.
  const Function functions[] = {
      {"count", "", "count(*)", false},
      {"count", "v", "count(v)", false},
      {"sum", "v", fmt::format("sum({})", x), true},
      {"min", "v", fmt::format("min({})", x), true},
      {"max", "v", fmt::format("max({})", x), true},
      {"avg", "v", fmt::format("avg({})", x), true},
      {"count_distinct", "v", "count(DISTINCT CAST(v AS TEXT))", false},
      {"first", "v", "(SELECT v FROM t AS o WHERE {same} AND o.v IS NOT NULL ORDER BY o.id LIMIT 1)", false},
      {"last", "v", "(SELECT v FROM t AS o WHERE {same} AND o.v IS NOT NULL ORDER BY o.id DESC LIMIT 1)", false},
      {"variance", "v",
       fmt::format("CASE WHEN count({0}) < 2 THEN NULL ELSE (sum({0} * {0}) - sum({0}) * sum({0}) / count({0})) / "
                   "(count({0}) - 1) END",
                   x),
       true},
  };
  Json list = Json::array();
  std::string select;
  std::vector<std::string> names;
  std::vector<bool> numeric;
  for (std::size_t f = 0; f < std::size(functions); ++f) {
    // count appears twice, with and without a field, so the outputs are told apart by position
    // (a0, a1 and so on) rather than by function name.
    const std::string alias = fmt::format("a{}", f);
    list.push_back(Json{{"fn", functions[f].fn}, {"field", functions[f].field}, {"alias", alias}});
    // Each piece starts with ", " so that the list can follow g directly in the grouped query. The
    // query without groups cuts the first two characters off.
    select += ", " + functions[f].sql;
    names.push_back(alias);
    numeric.push_back(functions[f].numeric);
  }
  std::mt19937 random(821);
  for (std::size_t case_number = 0; case_number <= std::size(kCounts); ++case_number) {
    // The last case: every group field Null or missing.
    const bool all_null = case_number == std::size(kCounts);
    const std::size_t count = all_null ? 1001 : kCounts[case_number];
    const std::vector<Row> rows = aggregate_rows(random, count, all_null ? 0 : 7);
    Reference db;
    // g and v have no declared type, so SQLite keeps Ints and texts as they were bound. That is
    // why the queries cast them before grouping or counting distinct values.
    db.exec("CREATE TABLE t (id INTEGER, g, v)");
    db.insert("t", {"id", "g", "v"}, rows);
    for (const bool grouped : {true, false}) {
      std::vector<std::string> columns = names;
      std::vector<bool> number_columns = numeric;
      std::string sql;
      // The constant 1 is true for each row, so without grouping first and last look at the whole
      // table.
      std::string same_group = "1";
      if (grouped) {
        columns.insert(columns.begin(), "g");
        number_columns.insert(number_columns.begin(), false);
        // IS treats two NULLs as equal. With = the group of Null keys would find no rows, and its
        // first and last would come out Null.
        same_group = "CAST(o.g AS TEXT) IS CAST(t.g AS TEXT)";
        // g is taken from some row of the group. It may be the Int 3 or the text '3', but both
        // print as "3". `select` is an argument and not part of the format, so its {same} markers
        // pass through unchanged.
        sql = fmt::format("SELECT g{} FROM t GROUP BY CAST(g AS TEXT)", select);
      } else {
        // One group of every row; no rows, no group.
        sql = fmt::format("SELECT {} FROM t HAVING count(*) > 0", select.substr(2));
      }
      // Fills in the markers left by first and last; 6 is the length of "{same}". The loop ends
      // because the inserted condition does not contain the marker itself.
      for (std::size_t at; (at = sql.find("{same}")) != std::string::npos;) sql.replace(at, 6, same_group);
      const Texts want = sorted(db.query(sql, number_columns));
      const Json props = grouped ? Json{{"group_by", "g"}} : Json::object();
      for (const std::size_t cores : core_counts(count)) {
        test::PinnedCores pinned;
        pinned.pin(std::min(cores, pinned.available()));
        const std::string what = fmt::format("{} rows, {} on {} cores", count, grouped ? "grouped" : "one group", cores);
        auto run = test::run_node({"aggregate", props, Json{{"functions", list}}, rows});
        ASSERT_TRUE(run.outcome.has_value()) << what << ": " << run.outcome.error();
        EXPECT_EQ(sorted(cells(run.rows, columns, number_columns)), want) << what;
      }
    }
  }
}

// ---- Window ----

TEST(Differential, WindowFunctionsAgreeWithSqlite) {
  // o has many duplicates, so id breaks ties and makes row numbers and neighbours definite. The
  // engine is told to order by o alone, so agreement needs tied rows to stay in input order. rank
  // and dense_rank leave id out, as with it no rows would tie.
  const char* kOver = "PARTITION BY p ORDER BY o, id";
  struct Function {
    Json def;
    std::string sql;
    bool numeric;
  };
  const auto def = [](const char* fn, const char* field, const char* out, Json more = Json::object()) {
    Json d{{"fn", fn}, {"field", field}, {"output_field", out}};
    // Merges extra settings such as the offset or n into the common ones.
    d.update(more);
    return d;
  };
  // total gives 0 before a partition's first number, where sum gives Null; cumsum is held to the
  // former and moving_sum to the latter. An n of 3 is the current row and the two before it.
  // first_value skips Nulls and searches the whole partition, not just the rows so far. The ntile
  // formula uses integer division: five rows in three parts give 1, 1, 2, 2, 3.
  const Function functions[] = {
      {def("row_number", "", "w0"), fmt::format("row_number() OVER ({})", kOver), false},
      {def("rank", "o", "w1"), "rank() OVER (PARTITION BY p ORDER BY o)", false},
      {def("dense_rank", "o", "w2"), "dense_rank() OVER (PARTITION BY p ORDER BY o)", false},
      {def("lag", "v", "w3"), fmt::format("lag(v, 1) OVER ({})", kOver), false},
      {def("lead", "v", "w4", {{"offset", 2}}), fmt::format("lead(v, 2) OVER ({})", kOver), false},
      {def("cumsum", "v", "w5"),
       fmt::format("total(v) OVER ({} ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)", kOver), true},
      {def("cumcount", "v", "w6"),
       fmt::format("count(v) OVER ({} ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)", kOver), false},
      {def("moving_sum", "v", "w7", {{"n", 3}}),
       fmt::format("sum(v) OVER ({} ROWS BETWEEN 2 PRECEDING AND CURRENT ROW)", kOver), true},
      {def("first_value", "v", "w8"),
       "(SELECT v FROM t AS o WHERE o.p = t.p AND o.v IS NOT NULL ORDER BY o.o, o.id LIMIT 1)", false},
      {def("ntile", "", "w9", {{"n", 3}}),
       fmt::format("(row_number() OVER ({0}) - 1) * 3 / count(*) OVER (PARTITION BY p) + 1", kOver), false},
  };
  Json defs = Json::array();
  std::string select = "SELECT id";
  // `columns` and `numeric` start with an entry for id, as the SELECT does, and grow in step with
  // it; the same index must mean the same column in all three.
  std::vector<std::string> columns{"id"};
  std::vector<bool> numeric{false};
  for (const Function& f : functions) {
    defs.push_back(f.def);
    select += ", " + f.sql;
    columns.push_back(f.def["output_field"].get<std::string>());
    numeric.push_back(f.numeric);
  }
  std::mt19937 random(822);
  for (const std::size_t count : kCounts) {
    std::vector<Row> rows;
    for (std::size_t n = 0; n < count; ++n) {
      Row row = row_new();
      row_set(row, "id", Value(static_cast<std::int64_t>(n)));
      row_set(row, "p", Value(static_cast<std::int64_t>(random() % 5)));
      // Five partitions and 40 order values make 200 combinations, so 2001 rows give about ten
      // rows per tie.
      row_set(row, "o", Value(static_cast<std::int64_t>(random() % 40)));
      row_set(row, "v", random() % 5 == 0 ? Value(Null{}) : Value(static_cast<std::int64_t>(random() % 100) - 30));
      rows.push_back(std::move(row));
    }
    Reference db;
    db.exec("CREATE TABLE t (id INTEGER, p INTEGER, o INTEGER, v INTEGER)");
    db.insert("t", {"id", "p", "o", "v"}, rows);
    const Texts want = sorted(db.query(select + " FROM t", numeric));
    for (const std::size_t cores : core_counts(count)) {
      test::PinnedCores pinned;
      pinned.pin(std::min(cores, pinned.available()));
      const std::string what = fmt::format("{} rows on {} cores", count, cores);
      auto run = test::run_node({"window", Json{{"partitionBy", "p"}, {"orderBy", "o"}}, Json{{"windows", defs}}, rows});
      ASSERT_TRUE(run.outcome.has_value()) << what << ": " << run.outcome.error();
      EXPECT_EQ(sorted(cells(run.rows, columns, numeric)), want) << what;
    }
  }
}

// ---- Pivot ----

TEST(Differential, DynamicPivotAgreesWithSqlite) {
  struct Case {
    const char* fn;
    std::string sql;
    bool numeric;
  };
  const Case cases[] = {{"count", "count(v)", false}, {"sum", "sum(v)", true}, {"max", "max(v)", true}};
  std::mt19937 random(823);
  for (const std::size_t count : kCounts) {
    std::vector<Row> rows;
    for (std::size_t n = 0; n < count; ++n) {
      Row row = row_new();
      Value g = mixed_key(random, 6);
      // The identity is never Null in this test: such rows share the group "none" instead.
      if (is_null(g)) g = Value(std::string("none"));
      row_set(row, "g", std::move(g));
      row_set(row, "c", random() % 9 == 0 ? Value(Null{}) : Value("c" + std::to_string(random() % 5)));
      row_set(row, "v", random() % 6 == 0 ? Value(Null{}) : Value(static_cast<std::int64_t>(random() % 50)));
      rows.push_back(std::move(row));
    }
    Reference db;
    // The TEXT type of g puts the Int 3 and the text '3' in one group, with '03' in another.
    db.exec("CREATE TABLE t (g TEXT, c TEXT, v INTEGER)");
    db.insert("t", {"g", "c", "v"}, rows);
    // These are the value columns the pivot must produce, in text order. Rows with a Null c add no
    // column.
    const Texts columns = db.query("SELECT DISTINCT c FROM t WHERE c IS NOT NULL ORDER BY c");
    // count(v) is 0 and not Null for a cell whose rows hold only Null values, so the HAVING keeps
    // it. The engine must then show 0 there, yet Null where a cell has no rows; sum and max give
    // Null in both.
    for (const Case& c : cases) {
      // A cell whose rows hold no value is Null, as no cell at all.
      const Texts want = sorted(db.query(
          fmt::format("SELECT g, c, {0} FROM t WHERE c IS NOT NULL GROUP BY g, c HAVING {0} IS NOT NULL", c.sql),
          {false, false, c.numeric}));
      const Json props{{"pivotMode", "pivot"}, {"pivotType", "dynamic"}, {"identityField", "g"},
                       {"pivotField", "c"},    {"valueField", "v"},      {"aggFn", c.fn}};
      for (const std::size_t cores : core_counts(count)) {
        test::PinnedCores pinned;
        pinned.pin(std::min(cores, pinned.available()));
        const std::string what = fmt::format("{} over {} rows on {} cores", c.fn, count, cores);
        auto run = test::run_node({"pivot", props, Json::object(), rows});
        ASSERT_TRUE(run.outcome.has_value()) << what << ": " << run.outcome.error();
        // The wide rows are turned back into lines of identity, column and value, such as
        // "3|c1|12.0000", to match the long form of the query.
        Texts got;
        for (const Row& row : run.rows) {
          // Skips the first column, which is taken to be the identity g. The remaining names must
          // match in order as well as in content.
          Texts names(row.schema->columns.begin() + 1, row.schema->columns.end());
          EXPECT_EQ(names, columns) << what;
          for (const std::string& name : names) {
            const std::string value = cell(row, name, c.numeric);
            // Null cells are dropped because the query returns none. An identity whose cells are
            // all Null thus leaves no line, so its presence or absence is not compared.
            if (value != "-") got.push_back(fmt::format("{}|{}|{}", cell(row, "g", false), name, value));
          }
        }
        EXPECT_EQ(sorted(got), want) << what;
      }
    }
  }
}

}  // namespace differential_test
}  // namespace kx
