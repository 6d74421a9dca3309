// db_query, db_infer_schema and db_list_constraints against the test databases, one
// table of cases per dialect.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>

#include "commands/db_command_test_util.hpp"
#include "engine/text/ascii_text.hpp"

namespace kx {
namespace db_query_commands_test {

using db_cmd_test::kNativeDialects;
using db_cmd_test::query;
using db_cmd_test::fresh_table;
using db_cmd_test::sql;

// Every statement here travels through the db_query command itself, set-up and clean-up included.
// The connection macro returns from the whole test when a server is not set, so the dialects later
// in the list are then not run either.
TEST(DbQuery, RowsOfEveryDialectWithRepeatedNamesNullAndBytes) {
  TempFolder folder;
  // The bytes 0x48 0x69 are the text Hi. PostgreSQL needs its bytea form because it reads x'4869'
  // as a bit string, while MySQL and SQLite read that as bytes.
  const std::string bytes_pg = R"('\x4869'::bytea)";
  for (const std::string dialect : kNativeDialects) {
    SCOPED_TRACE(dialect);
    KX_DB_CONNECTION_OR_SKIP(conn, dialect, folder);
    const std::string bytes = dialect == "postgresql" ? bytes_pg : "x'4869'";
    // Two columns are named a. The later value 'z' replaces 1, but the key keeps its first place,
    // so a still comes before b and c.
    auto rows = sql(conn, fmt::format("SELECT 1 AS a, NULL AS b, {} AS c, 'z' AS a", bytes));
    EXPECT_EQ(rows.dump(), R"([{"a":"z","b":null,"c":"Hi"}])");
    // Nothing to read is an empty list; the change of an UPDATE stays.
    fresh_table(conn, "kx_cmd_q", "id INT, v VARCHAR(10)");
    sql(conn, "INSERT INTO kx_cmd_q VALUES (1, 'a')");
    EXPECT_EQ(sql(conn, "UPDATE kx_cmd_q SET v = 'b'").dump(), "[]");
    EXPECT_EQ(sql(conn, "SELECT v FROM kx_cmd_q").dump(), R"([{"v":"b"}])");
    // A failed ASSERT leaves before a drop like this one. The DROP TABLE IF EXISTS in fresh_table
    // clears what such a run left on a server.
    sql(conn, "DROP TABLE kx_cmd_q");

    // This uses query and not sql, because sql records a test failure when the reply is an error.
    auto bad = query(conn, "SELECT * FROM kx_cmd_nowhere");
    ASSERT_FALSE(bad.has_value());
    // Only the prefix is compared, since the text after it differs between databases.
    EXPECT_TRUE(bad.error().starts_with(fmt::format("{} query failed: ",
                                                    dialect == "postgresql" ? "PostgreSQL"
                                                    : dialect == "mysql"    ? "MySQL"
                                                                            : "SQLite")))
        << bad.error();
  }
}

TEST(DbQuery, PostgresFloat4AndMoneyKeepTheirValues) {
  TempFolder folder;
  KX_DB_CONNECTION_OR_SKIP(conn, "postgresql", folder);
  auto rows = sql(conn, "SELECT 1.5::float4 AS f, 12.5::money AS m, 12.50::numeric(6,2) AS n");
  ASSERT_EQ(rows.size(), 1u);
  // 1.5 has an exact binary form, so float4 loses nothing and plain equality holds.
  EXPECT_EQ(rows[0]["f"], Json(1.5));
  // Money arrives as formatted text whose currency sign depends on the server's locale, so the
  // next check only looks for the amount inside it. The ASSERT guards the string read, which
  // throws on another JSON type.
  ASSERT_TRUE(rows[0]["m"].is_string()) << rows.dump();
  EXPECT_NE(rows[0]["m"].get<std::string>().find("12.50"), std::string::npos);
  EXPECT_EQ(rows[0]["n"], Json::parse(R"({"$kx_decimal": "12.50"})"));
}

// A sample shows the decimals the run reads: exact, with their scale.
TEST(DbQuery, DecimalsComeBackExactInTheTaggedForm) {
  TempFolder folder;
  // SQLite is left out because it has no exact decimal storage type.
  for (const std::string dialect : {"postgresql", "mysql"}) {
    SCOPED_TRACE(dialect);
    KX_DB_CONNECTION_OR_SKIP(conn, dialect, folder);
    // The big value has 19 significant digits, more than a double can hold, so a detour through
    // floating point would change it. 0.1 cast to scale 2 must read 0.10, and NULL stays a plain
    // null without the tag.
    auto rows = sql(conn, "SELECT CAST(12345678901234567.89 AS DECIMAL(20,2)) AS big, CAST(0.1 AS DECIMAL(4,2)) AS small, "
                          "CAST(NULL AS DECIMAL(4,2)) AS none");
    EXPECT_EQ(rows.dump(), R"([{"big":{"$kx_decimal":"12345678901234567.89"},"small":{"$kx_decimal":"0.10"},"none":null}])");
  }
}

// No server is needed, as both descriptions fail on their own content. Dialect names match by
// exact case, so PostgreSQL is refused where postgresql works, and a database name of two spaces
// counts as none given.
TEST(DbQuery, ConnectionDescriptionsRefusedBeforeConnecting) {
  TempFolder folder;
  struct Case {
    Json connection;
    const char* error;
  } cases[] = {
      {{{"dialect", "PostgreSQL"}}, "Dialect 'PostgreSQL' not supported."},
      {{{"dialect", "sqlite"}, {"database", "  "}}, "SQLite connection failed: no database file given"},
  };
  for (const Case& c : cases) {
    auto reply = query(c.connection, "SELECT 1");
    ASSERT_FALSE(reply.has_value()) << c.connection.dump();
    EXPECT_EQ(reply.error(), c.error);
  }
  // A file that does not exist is not created.
  auto missing = query(Json{{"dialect", "sqlite"}, {"database", folder / "none.db"}}, "SELECT 1");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("SQLite connection failed: ")) << missing.error();
  // A plain sqlite3_open creates a missing file, which would turn a mistyped path into an empty
  // database. Tests that want a new file get it from test_connection, which opens it that way
  // beforehand.
  EXPECT_FALSE(std::filesystem::exists(folder / "none.db"));
}

TEST(DbQuery, SecretReferencesAreExpandedBeforeConnecting) {
  TempFolder folder;
  KX_DB_CONNECTION_OR_SKIP(conn, "postgresql", folder);
  ::setenv("KX_CMD_TEST_PG_PASSWORD", conn["password"].get<std::string>().c_str(), 1);
  Json with_ref = conn;
  // Only the copy carries the reference; conn keeps the real password. The variable has to be set
  // before the command runs, and a server that checks passwords would refuse the unexpanded text.
  with_ref["password"] = "${KX_CMD_TEST_PG_PASSWORD}";
  EXPECT_EQ(sql(with_ref, "SELECT 1 AS one").dump(), R"([{"one":1}])");
  ::unsetenv("KX_CMD_TEST_PG_PASSWORD");
}

TEST(DbInferSchema, ColumnsOfATrimmedProbeWithNullability) {
  TempFolder folder;
  for (const std::string dialect : kNativeDialects) {
    SCOPED_TRACE(dialect);
    KX_DB_CONNECTION_OR_SKIP(conn, dialect, folder);
    // NOT NULL is written out because SQLite's column metadata does not derive it from PRIMARY
    // KEY, and id must be reported as not nullable in each dialect.
    fresh_table(conn, "kx_cmd_s", "id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20)");
    sql(conn, "INSERT INTO kx_cmd_s VALUES (1, 'a')");
    // The blanks in front and the " ;; \n" behind have to be cut off, repeated semicolons
    // included, before the query is described.
    auto reply = invoke_command("db_infer_schema", Json{{"request", {{"connection", conn}, {"query", "  SELECT id, name FROM kx_cmd_s ;; \n"}}}});
    ASSERT_TRUE(reply.has_value()) << reply.error();
    ASSERT_EQ(reply->size(), 2u) << reply->dump();
    const Json& id = (*reply)[0];
    const Json& name = (*reply)[1];
    EXPECT_EQ(id["name"], "id");
    EXPECT_EQ(id["position"], 0);
    EXPECT_EQ(id["nullable"], false);
    EXPECT_EQ(name["name"], "name");
    EXPECT_EQ(name["position"], 1);
    EXPECT_EQ(name["nullable"], true);
    // Type names differ in case and detail between dialects, so the name is lowered and searched:
    // VARCHAR(20) would pass as varchar(20).
    EXPECT_NE(ascii_lower(name["db_type"].get<std::string>()).find("char"), std::string::npos) << name.dump();
    // The order of the keys is part of the reply, so the first four are read by position. The dump
    // comparisons in the other tests depend on key order in the same way.
    EXPECT_EQ(std::vector<std::string>({"name", "db_type", "nullable", "position"}),
              (std::vector<std::string>{id.begin().key(), std::next(id.begin()).key(),
                                        std::next(id.begin(), 2).key(), std::next(id.begin(), 3).key()}));

    // A comment on the query's last line does not swallow the end of the probe.
    auto commented = invoke_command(
        "db_infer_schema", Json{{"request", {{"connection", conn}, {"query", "SELECT id FROM kx_cmd_s -- the ids;"}}}});
    ASSERT_TRUE(commented.has_value()) << commented.error();
    EXPECT_EQ((*commented)[0]["name"], "id");

    // Trimming " ; " leaves no statement at all, and that must come back as a describe error, not
    // as an empty column list.
    auto blank = invoke_command("db_infer_schema", Json{{"request", {{"connection", conn}, {"query", " ; "}}}});
    ASSERT_FALSE(blank.has_value());
    EXPECT_TRUE(blank.error().find(" describe failed: ") != std::string::npos) << blank.error();
    sql(conn, "DROP TABLE kx_cmd_s");
  }
}

// Detect of a query with row parameters sends it as the run prepares it: markers, no values.
TEST(DbInferSchema, ParameterMarkersAreDescribedWithoutValues) {
  TempFolder folder;
  for (const std::string dialect : kNativeDialects) {
    SCOPED_TRACE(dialect);
    KX_DB_CONNECTION_OR_SKIP(conn, dialect, folder);
    fresh_table(conn, "kx_cmd_p", "id INTEGER NOT NULL, name VARCHAR(20)");
    // PostgreSQL numbers its markers, while MySQL and SQLite take a bare question mark.
    const std::string marker = dialect == "postgresql" ? "$1" : "?";
    auto reply = invoke_command(
        "db_infer_schema",
        Json{{"request", {{"connection", conn}, {"query", "SELECT * FROM kx_cmd_p WHERE id = " + marker + ";"}}}});
    ASSERT_TRUE(reply.has_value()) << reply.error();
    std::vector<std::string> names;
    for (const Json& c : *reply) names.push_back(c["name"].get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string>{"id", "name"}));
    sql(conn, "DROP TABLE kx_cmd_p");
  }
}

// A statement that changes data is described, never run.
TEST(DbInferSchema, DescribingDoesNotRunTheQuery) {
  TempFolder folder;
  KX_DB_CONNECTION_OR_SKIP(conn, "postgresql", folder);
  // fresh_table handles tables only, so the sequence is remade by hand. One left from an earlier
  // run would not start at 1.
  sql(conn, "DROP SEQUENCE IF EXISTS kx_cmd_seq");
  sql(conn, "CREATE SEQUENCE kx_cmd_seq");
  auto reply = invoke_command("db_infer_schema", Json{{"request", {{"connection", conn}, {"query", "SELECT nextval('kx_cmd_seq') AS n"}}}});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ((*reply)[0]["db_type"], "int8");
  // A new sequence gives 1 first, and PostgreSQL does not take nextval back on rollback. Had the
  // describe run the query, even in a transaction later undone, this would read 2.
  EXPECT_EQ(sql(conn, "SELECT nextval('kx_cmd_seq') AS n").dump(), R"([{"n":1}])");
  sql(conn, "DROP SEQUENCE kx_cmd_seq");
}

TEST(DbListConstraints, KeysInTheOrderOfEachDialect) {
  TempFolder folder;
  // PostgreSQL and MySQL supply the names of unnamed keys themselves. In SQLite the autoindex
  // belongs to UNIQUE on c, and the index behind the primary key is not listed a second time as
  // unique.
  const std::map<std::string, std::string> expected = {
      {"postgresql",
       R"([{"name":"kx_cmd_c_c_key","constraint_type":"unique","columns":["c"]},)"
       R"({"name":"kx_cmd_c_pkey","constraint_type":"primary_key","columns":["a","b"]}])"},
      {"mysql",
       R"([{"name":"PRIMARY","constraint_type":"primary_key","columns":["a","b"]},)"
       R"({"name":"c","constraint_type":"unique","columns":["c"]}])"},
      {"sqlite",
       R"([{"name":"kx_cmd_c_pk","constraint_type":"primary_key","columns":["a","b"]},)"
       R"({"name":"kx_cmd_c_ix","constraint_type":"unique","columns":["d","c"]},)"
       R"({"name":"sqlite_autoindex_kx_cmd_c_1","constraint_type":"unique","columns":["c"]}])"},
  };
  for (const std::string dialect : kNativeDialects) {
    SCOPED_TRACE(dialect);
    KX_DB_CONNECTION_OR_SKIP(conn, dialect, folder);
    // b is declared before a, but the key is (a, b). The expected ["a","b"] therefore proves that
    // columns follow the key and not the table; the SQLite index on (d, c) does the same.
    fresh_table(conn, "kx_cmd_c", "b INT NOT NULL, a INT NOT NULL, c INT UNIQUE, d INT, PRIMARY KEY (a, b)");
    if (dialect == "sqlite") sql(conn, "CREATE UNIQUE INDEX kx_cmd_c_ix ON kx_cmd_c (d, c)");
    // The request is taken by value, so adding the connection leaves the caller's object alone.
    auto list = [&](Json request) {
      request["connection"] = conn;
      return invoke_command("db_list_constraints", Json{{"request", request}});
    };
    auto found = list(Json{{"table", "kx_cmd_c"}});
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(found->dump(), expected.at(dialect));
    // An unknown table has no constraints and gives an empty list, unlike db_query, which fails on
    // one.
    auto none = list(Json{{"table", "kx_cmd_nowhere"}});
    ASSERT_TRUE(none.has_value()) << none.error();
    EXPECT_EQ(none->dump(), "[]");
    sql(conn, "DROP TABLE kx_cmd_c");
  }
}

TEST(DbListConstraints, PostgresSchemaAndOdbcPrimaryKey) {
  TempFolder folder;
  KX_SERVER_OR_SKIP(pg, "KX_TEST_PG");
  const Json conn = db_cmd_test::server_connection("postgresql", pg);
  fresh_table(conn, "kx_cmd_o", "k INT PRIMARY KEY, u INT UNIQUE");
  auto list = [&](const Json& connection, Json request) {
    request["connection"] = connection;
    request["table"] = "kx_cmd_o";
    return invoke_command("db_list_constraints", Json{{"request", request}});
  };
  // An empty schema is taken as a name that matches nothing, not as a request for the default. The
  // test above leaves the field out and does get its keys.
  auto empty_schema = list(conn, Json{{"schema", ""}});
  ASSERT_TRUE(empty_schema.has_value()) << empty_schema.error();
  EXPECT_EQ(empty_schema->dump(), "[]");
  const Json odbc{{"dialect", "odbc"}, {"connectionString", testing_db::pg_odbc_string(pg)}};
  // Over ODBC only the primary key is listed; the UNIQUE column u of the same table does not
  // appear.
  auto key = list(odbc, Json::object());
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_EQ(key->dump(), R"([{"name":"kx_cmd_o_pkey","constraint_type":"primary_key","columns":["k"]}])");
  // The table was never filled, so this shows that a request with maxRows is accepted over ODBC
  // and that no rows give an empty list.
  auto rows = invoke_command("db_query", Json{{"request", {{"connection", odbc}, {"query", "SELECT k FROM kx_cmd_o"}, {"maxRows", 1}}}});
  ASSERT_TRUE(rows.has_value()) << rows.error();
  EXPECT_EQ(rows->dump(), "[]");
  sql(conn, "DROP TABLE kx_cmd_o");
}

}  // namespace db_query_commands_test
}  // namespace kx
