// The sink's loads straight from typed rows (PostgreSQL's COPY, MySQL's multi-row INSERT of
// literals) against the test servers: what they store equals what row statements store for
// the same rows' write records, and whatever they would store otherwise is left to the row
// writer with nothing stored.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>

#include <fmt/format.h>

#include "connect/writes/sink_db_request.hpp"
#include "connect/writes/sink_row_loads.hpp"
#include "support/db/db_servers.hpp"

namespace kx {
namespace sink_row_copy_test {

Value decimal(const char* text) { return *decimal_parse(text); }
Value json(const char* text) { return Value(std::in_place_type<Json>, Json::parse(text)); }

SinkDbConfig config(const std::string& table, const char* dialect = "postgresql") {
  SinkDbConfig c;
  c.connection.dialect = dialect;
  c.table = table;
  return c;
}

std::vector<Row> rows_of(const std::vector<std::string>& columns, std::vector<std::vector<Value>> values) {
  const SchemaRef schema = schema_new(columns);
  std::vector<Row> rows;
  for (auto& v : values) rows.push_back(Row{std::move(v), schema});
  return rows;
}

// The same rows written by row statements (one row per batch) into `table`.
std::vector<std::string> stored_by_statements(testing_db::TestDb& db, SinkDbConfig c, const std::vector<Row>& rows,
                                              const std::string& table, const std::string& select) {
  c.table = table;
  std::vector<Json> records;
  for (const Row& row : rows) records.push_back(sink_db_row_object(c, row));
  DbWriteRequest r = sink_db_write_config(c, records);
  r.batch_size = 1;
  auto w = db.write(r);
  EXPECT_TRUE(w.has_value()) << (w ? "" : w.error());
  if (w) {
    EXPECT_EQ(w->rows_written, rows.size());
  }
  return db.rows(fmt::format(fmt::runtime(select), table));
}

// Four values of one column type, and whether the load takes them (false: it would store
// one of them otherwise than the row statement).
struct Case {
  const char* type;
  std::vector<Value> values;
  bool loaded;
};

// Each case loaded into a table of its own and written by row statements into another:
// both hold the same (compared by `select`, "{}" for the table); a load refused stores nothing.
template <class Load, class Pool>
void expect_cases(testing_db::TestDb& db, Pool& pool, const char* dialect, std::span<const Case> cases,
                  const char* select) {
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(fmt::format("case {}: {}", n, c.type));
    const std::string loaded = fmt::format("kx_rowload_{}", n), by_rows = fmt::format("kx_rowload_{}_rows", n);
    for (const auto& t : {loaded, by_rows}) {
      db.exec("DROP TABLE IF EXISTS " + t);
      db.exec(fmt::format("CREATE TABLE {} (id INT PRIMARY KEY, v {})", t, c.type));
    }
    std::vector<std::vector<Value>> values;
    for (std::size_t i = 0; i < c.values.size(); ++i) values.push_back({std::int64_t(i + 1), c.values[i]});
    const auto rows = rows_of({"id", "v"}, values);
    Load load(config(loaded, dialect));
    ASSERT_TRUE(load.usable());
    EXPECT_EQ(load.load(pool, rows, {}), c.loaded);
    const auto stored = db.rows(fmt::format(fmt::runtime(select), loaded));
    if (!c.loaded)
      EXPECT_EQ(stored, std::vector<std::string>{});
    else
      EXPECT_EQ(stored, stored_by_statements(db, config(loaded, dialect), rows, by_rows, select));
  }
}

TEST(SinkRowCopy, StoresWhatRowStatementsStore) {
  KX_DB_OR_SKIP(db, "postgresql");
  PgPool& pool = *std::get<std::shared_ptr<PgPool>>(db.pool().pool);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"TEXT", {std::string("tab\there"), std::string("line\nfeed\r"), std::string("back\\slash \\N \"q\" 'q'"), Null{}}, true},
      {"TEXT", {std::int64_t{-7}, Date{"2024-03-01"}, DateTime{"2024-03-01T10:00:00.5"}, std::string("\\.")}, true},
      {"VARCHAR(20)", {std::string("é ü 日本"), std::string(""), std::int64_t{42}, Null{}}, true},
      {"NUMERIC(12,2)", {decimal("120.79"), decimal("-0.50"), std::int64_t{7}, Null{}}, true},
      {"NUMERIC", {decimal("79228162514264337593543950335"), decimal("0.0000000000000000000000000001"), std::string("2.5"), nan}, true},
      {"DATE", {Date{"2024-03-01"}, std::string("2024-12-31"), Null{}, DateTime{"2024-03-01 00:00:00"}}, true},
      {"TIMESTAMP", {DateTime{"2024-03-01T10:00:00.5"}, std::string("2024-03-01 10:00:00"), Null{}, Date{"2024-03-02"}}, true},
      {"JSONB", {json(R"({"b":"tab\there\nand \\ \"q\"","a":[1,2.5,null]})"), json("[1,  2]"), json(R"({"k":{}})"), Null{}}, true},
      {"BYTEA", {std::string("\\x00ff10"), std::string("\\x"), Null{}, std::string("plain \\\\ bytes")}, true},
      {"DOUBLE PRECISION", {0.30000000000000004, 1e300, nan, std::int64_t{7}}, true},
      {"BIGINT", {std::int64_t{std::numeric_limits<std::int64_t>::min()}, std::int64_t{0}, Null{}, std::string("8")}, true},
      {"BOOLEAN", {true, false, Null{}, std::string("yes")}, true},
      // An INSERT binds these typed, which the column converts otherwise than COPY reads the text.
      {"TEXT", {true, std::string("a"), Null{}, Null{}}, false},
      {"BOOLEAN", {std::int64_t{1}, true, Null{}, Null{}}, false},
      {"NUMERIC", {0.1, decimal("1.5"), Null{}, Null{}}, false},
      {"JSON", {json(R"({"b": 1,   "a": 2})"), Null{}, Null{}, Null{}}, false},
      {"TEXT", {json(R"(["x"])"), Null{}, Null{}, Null{}}, false},
  };
  expect_cases<SinkRowCopy>(db, pool, "postgresql", cases, "SELECT id, v::text FROM {} ORDER BY id");
}

// Mapped columns take their source fields (NULL for a field the row lacks) and excluded
// columns stay out, in rows of two layouts; a chunk the server refuses stores nothing.
TEST(SinkRowCopy, MappedColumnsAndRefusedChunk) {
  KX_DB_OR_SKIP(db, "postgresql");
  PgPool& pool = *std::get<std::shared_ptr<PgPool>>(db.pool().pool);
  for (const char* t : {"kx_rowcopy_mapped", "kx_rowcopy_mapped_rows"}) {
    db.exec(fmt::format("DROP TABLE IF EXISTS {}", t));
    db.exec(fmt::format("CREATE TABLE {} (id INT PRIMARY KEY, v TEXT, w TEXT, x TEXT DEFAULT 'kept')", t));
  }
  SinkDbConfig c = config("kx_rowcopy_mapped");
  c.mappedColumns = {{.dbColumn = "id", .dbType = "INT"},
                     {.dbColumn = "v", .dbType = "TEXT", .sourceField = "value"},
                     {.dbColumn = "w", .dbType = "TEXT", .sourceField = "absent"},
                     {.dbColumn = "x", .dbType = "TEXT"}};
  c.excludeColumns = std::vector<std::string>{"x"};
  auto rows = rows_of({"id", "value", "x"}, {{std::int64_t{1}, std::string("a"), std::string("not written")}});
  auto more = rows_of({"value", "id"}, {{std::string("b"), std::int64_t{2}}});
  rows.push_back(more.front());
  SinkRowCopy copy(c);
  ASSERT_TRUE(copy.load(pool, rows, {}));
  const char* select = "SELECT id, v, w, x FROM {} ORDER BY id";
  EXPECT_EQ(db.rows(fmt::format(fmt::runtime(select), "kx_rowcopy_mapped")),
            (std::vector<std::string>{"1|a|NULL|kept", "2|b|NULL|kept"}));
  EXPECT_EQ(db.rows(fmt::format(fmt::runtime(select), "kx_rowcopy_mapped")),
            stored_by_statements(db, c, rows, "kx_rowcopy_mapped_rows", select));

  auto again = rows_of({"id", "value"}, {{std::int64_t{3}, std::string("c")}, {std::int64_t{1}, std::string("dup")}});
  EXPECT_FALSE(copy.load(pool, again, {}));
  EXPECT_EQ(db.rows("SELECT count(*) FROM kx_rowcopy_mapped"), std::vector<std::string>{"2"});

  // Without a mapping the fields are the columns: rows whose fields differ are not one COPY.
  SinkRowCopy plain(config("kx_rowcopy_mapped"));
  auto mixed = rows_of({"id", "v"}, {{std::int64_t{5}, std::string("e")}});
  auto other = rows_of({"id", "w"}, {{std::int64_t{6}, std::string("f")}});
  mixed.push_back(other.front());
  EXPECT_FALSE(plain.load(pool, mixed, {}));
  EXPECT_EQ(db.rows("SELECT count(*) FROM kx_rowcopy_mapped"), std::vector<std::string>{"2"});
}

TEST(SinkRowInsert, StoresWhatRowStatementsStore) {
  KX_DB_OR_SKIP(db, "mysql");
  MysqlPool& pool = *std::get<std::shared_ptr<MysqlPool>>(db.pool().pool);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"VARCHAR(60)", {std::string("tab\there 'q' \"q\""), std::string("line\nfeed\r \\ back"), std::string("\0 nul and %_"), Null{}}, true},
      {"VARCHAR(60)", {std::int64_t{-7}, Date{"2024-03-01"}, true, decimal("1.50")}, true},
      {"TEXT", {std::string("é ü ß"), std::string(""), json(R"({"b":"x\ty","a":[1,2.5]})"), nan}, true},
      {"DECIMAL(12,2)", {decimal("120.79"), decimal("-0.50"), std::int64_t{7}, std::string("2.5")}, true},
      {"DATE", {Date{"2024-03-01"}, std::string("2024-12-31"), Null{}, DateTime{"2024-03-01 00:00:00"}}, true},
      {"DATETIME(3)", {DateTime{"2024-03-01 10:00:00.5"}, std::string("2024-03-01 10:00:00"), Null{}, Date{"2024-03-02"}}, true},
      {"JSON", {json(R"({"b":"tab\there","a":[1,null]})"), json("[1,  2]"), Null{}, Null{}}, true},
      {"BLOB", {std::string("\x00\xff bytes"), std::string(""), Null{}, std::string("'")}, true},
      {"BIGINT", {std::int64_t{std::numeric_limits<std::int64_t>::min()}, std::int64_t{0}, true, std::string("8")}, true},
      {"BOOLEAN", {true, false, Null{}, std::int64_t{1}}, true},
      // A bound double is not the exact number its literal would be.
      {"DECIMAL(20,18)", {0.1, decimal("1.5"), Null{}, Null{}}, false},
  };
  expect_cases<SinkRowInsert>(db, pool, "mysql", cases, "SELECT id, HEX(v) FROM {} ORDER BY id");
  // A duplicate key refuses the statement: nothing of it is stored.
  auto dup = rows_of({"id", "v"}, {{std::int64_t{9}, std::string("new")}, {std::int64_t{1}, std::string("again")}});
  SinkRowInsert insert(config("kx_rowload_0", "mysql"));
  EXPECT_FALSE(insert.load(pool, dup, {}));
  EXPECT_EQ(db.rows("SELECT count(*) FROM kx_rowload_0"), std::vector<std::string>{"4"});
}

// Settings the loads do not cover leave every chunk to the row writer.
TEST(SinkRowCopy, OnlyPlainInserts) {
  auto usable = [](auto change) {
    SinkDbConfig c = config("t");
    change(c);
    return SinkRowCopy(c).usable();
  };
  EXPECT_TRUE(usable([](SinkDbConfig&) {}));
  EXPECT_TRUE(usable([](SinkDbConfig& c) { c.mode = "truncate_insert"; }));
  EXPECT_FALSE(usable([](SinkDbConfig& c) { c.mode = "upsert"; }));
  EXPECT_FALSE(usable([](SinkDbConfig& c) { c.customSql = PreparedCustomSql{}; }));
  EXPECT_FALSE(usable([](SinkDbConfig& c) { c.storedProcOncePerBatch = true; }));
  EXPECT_FALSE(usable([](SinkDbConfig& c) { c.connection.dialect = "mysql"; }));
  EXPECT_TRUE(SinkRowInsert(config("t", "mysql")).usable());
  EXPECT_FALSE(SinkRowInsert(config("t")).usable());
  EXPECT_FALSE(usable([](SinkDbConfig& c) { c.table = "bad name;"; }));
  EXPECT_FALSE(usable([](SinkDbConfig& c) { c.columnFunctions = std::vector<DbColumnFunction>{{"v", "upper($VALUE)"}}; }));
}

}  // namespace sink_row_copy_test
}  // namespace kx
