// Result rows of the database commands: PostgreSQL rows in text and binary form, MySQL
// rows of a prepared statement, SQLite rows by storage class, index column entries,
// PostgreSQL constraint rows and their text arrays.
#include "connect/results/query_result_rows.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "connect/pools/db_pools.hpp"
#include "connect/postgres/pg_type_names.hpp"
#include "support/db/db_servers.hpp"

namespace kx {
namespace query_result_rows_test {

// Runs real statements on SQLite, PostgreSQL and MySQL and compares the JSON rows built from their
// results, along with the smaller readers for index columns, constraints and text arrays. The
// server tests work on a single connection from start to end, because temporary tables and the
// type name cache belong to it. SQLite tests use Lite, which owns an in-memory database.
// Statements from its prepare belong to the test and must be finalized before Lite is destroyed,
// since sqlite3_close refuses while any is open.
struct Lite {
  sqlite3* db = nullptr;
  Lite() { sqlite3_open(":memory:", &db); }
  ~Lite() { sqlite3_close(db); }
  // A non-void function cannot use ASSERT, so an SQL error is recorded as a failure and a null
  // statement is returned. The length -1 reads the SQL up to its terminating zero.
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    return st;
  }
};

TEST(QueryResultRows, SqliteValuesByStorageClass) {
  Lite lite;
  sqlite3_exec(lite.db, "CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n TEXT);"
                        "INSERT INTO t VALUES (3, 2.0, '12', x'4869', NULL), (4, 0.5, 'x', x'00ff', 'y');",
               nullptr, nullptr, nullptr);
  // Selects two columns named i, the integer and the text s. Sorting by either one gives the same
  // row order, 3 before 4 and '12' before 'x', so the expected rows do not hinge on how the name
  // is resolved.
  sqlite3_stmt* st = lite.prepare("SELECT i, r, s, b, n, s AS i FROM t ORDER BY i");
  auto rows = sqlite_rows_to_json(st);
  sqlite3_finalize(st);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  // The second i replaces the value of the first but stays in its position, so the object has five
  // keys for six columns. The text '12' is not turned into a number. Blob 48 69 is readable and
  // becomes "Hi", while 00 ff becomes the text \x00ff, whose backslash is doubled by JSON.
  EXPECT_EQ(Json(*rows).dump(),
            R"([{"i":"12","r":2.0,"s":"12","b":"Hi","n":null},{"i":"x","r":0.5,"s":"x","b":"\\x00ff","n":"y"}])");
  st = lite.prepare("SELECT * FROM t WHERE 0");
  // No rows is a successful empty list, not an error.
  EXPECT_TRUE(sqlite_rows_to_json(st)->empty());
  sqlite3_finalize(st);
}

TEST(QueryResultRows, PostgresRowsInTextAndBinaryForm) {
  KX_SERVER_OR_SKIP(pg, "KX_TEST_PG");
  auto conn = pg_connect(testing_db::pg_url(pg), std::chrono::seconds(5));
  ASSERT_TRUE(conn.has_value()) << conn.error();
  // Each expression has a single expected JSON text that must hold for both wire formats, so the
  // text and binary decoders cannot drift apart.
  struct Case {
    const char* expr;
    const char* json;
  } cases[] = {{"7::int4", "7"},
               {"12345678901::int8", "12345678901"},
               {"true", "true"},
               {"1.50::numeric(10,2)", "1.5"},  // a decimal is a number, not its text
               {"'NaN'::numeric", R"("NaN")"},
               {"0.1::float4", "0.1"},
               {"'x y'::text", R"("x y")"},
               {R"('{"a":[1,2]}'::jsonb)", R"({"a":[1,2]})"},
               {"'2024-02-29'::date", R"("2024-02-29")"},
               {"'2024-02-29 10:11:12.125'::timestamp", R"("2024-02-29 10:11:12.125")"},
               {"'\\x4869'::bytea", R"("Hi")"},
               {"NULL::int4", "null"}};
  // The last argument of PQexecParams picks the result format: 0 for text, 1 for binary.
  for (int format : {0, 1}) {
    for (const Case& c : cases) {
      const std::string sql = std::string("SELECT ") + c.expr + " AS v";
      PgResult r(PQexecParams((*conn)->raw(), sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, format));
      ASSERT_EQ(PQresultStatus(r.get()), PGRES_TUPLES_OK) << PQresultErrorMessage(r.get());
      auto rows = pg_rows_to_json((*conn)->raw(), (*conn)->type_names(), r.get());
      ASSERT_TRUE(rows.has_value()) << rows.error();
      ASSERT_EQ(rows->size(), 1u);
      // Compares the dumped text and not the parsed value, so 1.5 and "1.5" count as different.
      EXPECT_EQ((*rows)[0].dump(), std::string(R"({"v":)") + c.json + "}") << c.expr << " format " << format;
    }
  }
}

// Arrays that the list form cannot hold come as the server's own text, which reads
// back as the same array.
TEST(QueryResultRows, PostgresArrayTextAsTheServerWritesIt) {
  KX_SERVER_OR_SKIP(pg, "KX_TEST_PG");
  auto conn = pg_connect(testing_db::pg_url(pg), std::chrono::seconds(5));
  ASSERT_TRUE(conn.has_value()) << conn.error();
  struct Case {
    const char* array;
    bool server_text;  // the text is the server's own (booleans read "true", not "t")
  };
  // The first case mixes elements that the server quotes (any spelling of null, the empty string,
  // whitespace, quotes, backslashes, braces, commas) with ones it leaves bare, such as plain and
  // NULLS. Vertical tab is built with chr(11) because PostgreSQL's E'' strings have no \v escape.
  // The other cases have several dimensions, a lower bound other than 1, or NULL elements.
  const Case cases[] = {
      {"ARRAY['Null', 'nUlL', NULL, '', 'a b', E'x\\ry', E'f\\fg', 'v' || chr(11) || 'w', E't\\tu', E'n\\no', 'q\"q', "
      "E'b\\\\s', '{', '}', ',', 'plain', 'NULLS']::text[]", true},
      {"'{{1,2},{3,NULL}}'::int4[]", true},
      {"'[0:1]={a,\"b c\"}'::text[]", true},
      {"'[-2:-1][3:4]={{1,2},{3,4}}'::int8[]", true},
      {"ARRAY[NULL, 1.5, -0.25]::float8[]", true},
      {"ARRAY[NULL, true]::bool[]", false},
  };
  for (const auto& [array, server_text] : cases) {
    // Fetches the array twice in one row: v as a binary array that the code must turn into text,
    // and server as the text PostgreSQL writes for the same expression.
    const std::string sql = fmt::format("SELECT {} AS v, ({})::text AS server", array, array);
    PgResult r(PQexecParams((*conn)->raw(), sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1));
    ASSERT_EQ(PQresultStatus(r.get()), PGRES_TUPLES_OK) << PQresultErrorMessage(r.get());
    auto rows = pg_rows_to_json((*conn)->raw(), (*conn)->type_names(), r.get());
    ASSERT_TRUE(rows.has_value()) << rows.error();
    const std::string text = (*rows)[0]["v"].get<std::string>();
    if (server_text) {
      EXPECT_EQ(text, (*rows)[0]["server"].get<std::string>()) << array;
    }
    const std::string_view expr = array;
    // The type after the last :: is reused for the parameter, so ARRAY[NULL, true]::bool[] gives
    // $1::bool[]. IS NOT DISTINCT FROM always answers true or false, also where NULLs are
    // involved.
    const std::string back = fmt::format("SELECT $1::{} IS NOT DISTINCT FROM {}", expr.substr(expr.rfind("::") + 2), expr);
    const char* param = text.c_str();
    // The parameter goes over as text, so the server's own array parser reads it. The result is
    // requested as text too, where true is written as t.
    PgResult same(PQexecParams((*conn)->raw(), back.c_str(), 1, nullptr, &param, nullptr, nullptr, 0));
    ASSERT_EQ(PQresultStatus(same.get()), PGRES_TUPLES_OK) << PQresultErrorMessage(same.get());
    EXPECT_STREQ(PQgetvalue(same.get(), 0, 0), "t") << array << " read back from " << text;
  }
}

TEST(QueryResultRows, PostgresRepeatedNamesAndNoRows) {
  KX_SERVER_OR_SKIP(pg, "KX_TEST_PG");
  auto conn = pg_connect(testing_db::pg_url(pg), std::chrono::seconds(5));
  ASSERT_TRUE(conn.has_value()) << conn.error();
  // Two columns share the name a. The later one, 3.25, replaces 1, and the key stays ahead of b.
  // The second row checks that NULLs still produce both keys.
  PgResult r(PQexec((*conn)->raw(), "SELECT 1 AS a, 'b' AS b, 3.25::numeric AS a UNION ALL SELECT NULL, NULL, NULL"));
  auto rows = pg_rows_to_json((*conn)->raw(), (*conn)->type_names(), r.get());
  ASSERT_TRUE(rows.has_value()) << rows.error();
  EXPECT_EQ(Json(*rows).dump(), R"([{"a":3.25,"b":"b"},{"a":null,"b":null}])");
  PgResult none(PQexec((*conn)->raw(), "SELECT 1 AS a WHERE false"));
  EXPECT_TRUE(pg_rows_to_json((*conn)->raw(), (*conn)->type_names(), none.get())->empty());
}

TEST(QueryResultRows, MysqlRowsOfAPreparedStatement) {
  KX_SERVER_OR_SKIP(my, "KX_TEST_MY");
  auto conn = mysql_connect(testing_db::mysql_url(my), std::chrono::seconds(5));
  ASSERT_TRUE(conn.has_value()) << conn.error();
  // Each entry becomes one column of a single-row table. A null json marks the long text, whose
  // expected value is built in the loop at the end instead of being written out here.
  struct Case {
    const char* type;
    const char* literal;
    // The largest unsigned BIGINT does not fit a signed integer and is expected as a rounded
    // floating number. The same JSON text is parsed in a JSON column but stays a string in a TEXT
    // column.
    const char* json;
  } cases[] = {{"INT", "-5", "-5"},
               {"BIGINT UNSIGNED", "18446744073709551615", "1.8446744073709552e+19"},
               {"DECIMAL(10,2)", "1.50", "1.5"},  // a decimal is a number, not its text
               {"FLOAT", "0.1", "0.1"},
               {"TINYINT(1)", "1", "1"},
               {"VARCHAR(10)", "'x y'", R"("x y")"},
               {"JSON", R"('{"a":[1,2]}')", R"({"a":[1,2]})"},
               {"TEXT", R"('{"a":1}')", R"("{\"a\":1}")"},
               {"TEXT", "REPEAT('a', 300)", nullptr},  // longer than the first buffer
               {"DATE", "'2024-02-29'", R"("2024-02-29")"},
               {"DATETIME(3)", "'2024-02-29 10:11:12.125'", R"("2024-02-29 10:11:12.125")"},
               {"VARBINARY(4)", "x'4869'", R"("Hi")"},
               {"INT", "NULL", "null"}};
  std::string create = "CREATE TEMPORARY TABLE kx_qrr (", insert = "INSERT INTO kx_qrr VALUES (";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Names the columns c0, c1 and so on by position, which is how the check at the end finds each
    // case again. The separator is left out before the first one only.
    create += fmt::format("{}c{} {}", i ? ", " : "", i, cases[i].type);
    insert += fmt::format("{}{}", i ? ", " : "", cases[i].literal);
  }
  ASSERT_TRUE((*conn)->exec(create + ")").has_value());
  ASSERT_TRUE((*conn)->exec(insert + ")").has_value());
  // The order matters: the rows are read after execute and before close, because closing releases
  // the statement and its pending result.
  MYSQL_STMT* stmt = mysql_stmt_init((*conn)->raw());
  const std::string select = "SELECT * FROM kx_qrr";
  ASSERT_EQ(mysql_stmt_prepare(stmt, select.data(), select.size()), 0) << mysql_stmt_error(stmt);
  ASSERT_EQ(mysql_stmt_execute(stmt), 0) << mysql_stmt_error(stmt);
  auto rows = mysql_rows_to_json(stmt);
  mysql_stmt_close(stmt);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  const Json& row = (*rows)[0];
  // Stops here if a column is missing, before at() would throw for its key.
  ASSERT_EQ(row.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Json& got = row.at(fmt::format("c{}", i));
    const Json want = cases[i].json ? Json::parse(cases[i].json) : Json(std::string(300, 'a'));
    EXPECT_EQ(got, want) << cases[i].type << " " << cases[i].literal << ": " << got.dump();
  }
}

TEST(QueryResultRows, IndexColumnsWithAnExpression) {
  Lite lite;
  sqlite3_exec(lite.db, "CREATE TABLE t (a INTEGER, b TEXT); CREATE INDEX ix ON t (b, lower(b), a);", nullptr,
               nullptr, nullptr);
  sqlite3_stmt* st = lite.prepare("PRAGMA index_info(ix)");
  auto cols = read_seqno_name_rows(st);
  sqlite3_finalize(st);
  ASSERT_TRUE(cols.has_value()) << cols.error();
  ASSERT_EQ(cols->size(), 3u);
  EXPECT_EQ((*cols)[0].name, "b");
  // SQLite has no name for an expression and returns NULL, which the reader maps to an empty
  // string. The entry itself must stay, or the later columns would shift.
  EXPECT_EQ((*cols)[1].name, "");  // the expression column
  EXPECT_EQ((*cols)[2].seqno, 2);
  EXPECT_EQ((*cols)[2].name, "a");
}

TEST(QueryResultRows, TextArrays) {
  // Commas split elements only outside quotes, and a backslash takes the next character literally:
  // "a,b" stays one element and \" yields a plain quote. An unquoted NULL becomes an empty string.
  struct Case {
    const char* literal;
    std::vector<std::string> want;
  } cases[] = {{"{}", {}},
               {"{a}", {"a"}},
               {"{id,\"order date\",NULL}", {"id", "order date", ""}},
               {"{\"q\\\"uote\",\"a,b\"}", {"q\"uote", "a,b"}}};
  for (const auto& c : cases) EXPECT_EQ(pg_text_array_elements(c.literal), c.want) << c.literal;
}

TEST(QueryResultRows, PostgresConstraintRows) {
  KX_SERVER_OR_SKIP(pg, "KX_TEST_PG");
  auto conn = pg_connect(testing_db::pg_url(pg), std::chrono::seconds(5));
  ASSERT_TRUE(conn.has_value()) << conn.error();
  // PQexec returns results in text form, so the columns arrive as array literals such as {b,a} and
  // {"order date"}.
  PgResult r(PQexec((*conn)->raw(),
                    "SELECT 't_pkey' AS name, 'primary_key' AS constraint_type, ARRAY['b', 'a'] AS columns "
                    "UNION ALL SELECT 't_u', 'unique', ARRAY['order date']"));
  ASSERT_EQ(PQresultStatus(r.get()), PGRES_TUPLES_OK) << PQresultErrorMessage(r.get());
  auto rows = constraint_info_rows(r.get());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "t_pkey");
  EXPECT_EQ(rows[0].constraint_type, "primary_key");
  // The order b, a must be kept, as it is the column order of the constraint and not an
  // alphabetical one.
  EXPECT_EQ(rows[0].columns, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(rows[1].columns, (std::vector<std::string>{"order date"}));
}

}  // namespace
}  // namespace kx
