// The database source node against SQLite files: decoding per value, a parameter row,
// the question-mark check, no output, first-row time-out and connection events.
#include "engine/nodes/db/source_db.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

#include "engine/exec/resource_pools.hpp"
#include "engine/nodes/row_node_harness.hpp"
#include "support/temp_folder.hpp"

namespace kx {
namespace {

using Texts = std::vector<std::string>;

// The ASSERT macros return only from this helper, so if the setup fails the test is marked failed
// but the calling test carries on with the path it was given.
void make_db(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // Row 1 holds the NULL and the non-ASCII text, row 2 the empty string, so NULL and '' can be
  // told apart in the decoded result.
  const char* sql =
      "CREATE TABLE t(id INTEGER, r REAL, s TEXT, b BLOB, n TEXT);"
      "INSERT INTO t VALUES (1, 0.5, 'h\xC3\xA9llo', x'0001', NULL);"
      "INSERT INTO t VALUES (2, -2.0, '', x'4142', 'x');";
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// Keeps what one run left behind, already rendered as text. The rows stay empty when the node ran
// without an output.
struct NodeRun {
  NodeOutcome outcome;
  Texts rows;
  Texts events;
};

// Runs the node synchronously as "src1", with a pool registry made for this call alone. The path
// only matters when no resource is given: a null resource is replaced by a SQLite one on that
// path, and a given one is used as it stands.
NodeRun run_node(const std::string& path, Json props, Json config = Json::object(),
             std::optional<std::vector<Row>> input = std::nullopt, bool with_output = true,
             Json resource = Json()) {
  Json spec = Json::object();
  spec["props"] = std::move(props);
  spec["config"] = std::move(config);
  spec["resourceId"] = "res1";
  spec["resource"] = resource.is_null() ? Json{{"dialect", "sqlite"}, {"database", path}} : std::move(resource);
  NodeContext ctx = test::node_context("src1", std::move(spec));
  ctx.pools = std::make_shared<ResourcePoolRegistry>(ConnectionTable{});
  // The cursor must be taken before the run. Tests call this helper several times with the same
  // node id, and reading from here keeps the events of earlier runs out of the result.
  const std::uint64_t cursor = test::bus_cursor();
  std::optional<RowReceiver> in;
  if (input) in = test::input_of(std::move(*input));
  NodeRun run;
  if (!with_output) {
    run.outcome = source_db_run(ctx, std::move(in), std::nullopt);
  } else {
    // The node occupies this thread until it returns, so a second thread receives the rows
    // meanwhile. Its loop ends when recv yields nothing; moving the sender into the node leaves no
    // usable one here that could keep it waiting.
    auto [tx, rx] = row_channel();
    std::vector<Row> received;
    std::thread drainer([&, r = std::move(rx)]() mutable {
      while (auto row = r.recv()) received.push_back(std::move(*row));
    });
    run.outcome = source_db_run(ctx, std::move(in), std::move(tx));
    // The join has to come before the rows are rendered, because until then the other thread may
    // still be appending to the vector.
    drainer.join();
    run.rows = test::render_rows(received);
  }
  run.events = test::node_events_since(cursor, "src1");
  return run;
}

TEST(SourceDbNode, SqliteTableDecodedPerValue) {
  test::TempFolder tmp;
  const std::string path = tmp / "all.db";
  make_db(path);
  // SQL promises no row order without a sort, and the comparison below depends on one, hence the
  // order by id.
  NodeRun run = run_node(path, Json{{"table", "t"}, {"orderBy", "id"}});
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_EQ(run.outcome->rows_out, 2u);
  // The type tag follows each value: '' stays a String while NULL becomes Null. Blob bytes 41 42
  // read as the text AB, but 00 01 comes out as the hex text \x0001.
  EXPECT_EQ(run.rows, (Texts{"id=Int:1,r=Float:0.5,s=String:h\xC3\xA9llo,b=String:\\x0001,n=Null:",
                             "id=Int:2,r=Float:-2,s=String:,b=String:AB,n=String:x"}));
  // Calling back() on an empty vector is undefined, so an empty event list has to stop the test
  // here.
  ASSERT_FALSE(run.events.empty());
  EXPECT_EQ(run.events.back(), "completed|0|2|0");
}

TEST(SourceDbNode, ParameterRowAndItsFaults) {
  test::TempFolder tmp;
  const std::string path = tmp / "p.db";
  make_db(path);
  // The compiled form carries a `?` where the query had `${want}`, and binds lists the field that
  // fills it. With want = 2 the second row is selected, whose s is empty, giving "s=String:".
  Json compiled = {{"queryCompiled", {{"sql", "SELECT s FROM t WHERE id = ?"}, {"binds", {"want"}}}}};
  Json props = {{"query", "SELECT s FROM t WHERE id = ${want}"}};
  Row param = row_new();
  row_set(param, "want", Value(std::int64_t{2}));
  NodeRun ok = run_node(path, props, compiled, std::vector<Row>{param});
  ASSERT_TRUE(ok.outcome.has_value()) << ok.outcome.error();
  EXPECT_EQ(ok.rows, Texts{"s=String:"});

  // The question mark inside the quoted literal is counted too, so the node sees 2 marks against 1
  // bind and refuses the query.
  Json stray = {{"queryCompiled", {{"sql", "SELECT s FROM t WHERE id = ? AND s <> '?'"}, {"binds", {"want"}}}}};
  NodeRun marks = run_node(path, props, stray, std::vector<Row>{param});
  ASSERT_FALSE(marks.outcome.has_value());
  EXPECT_EQ(marks.outcome.error(),
            "source_db src1: the query has 2 question marks but 1 declared parameters. A `?` typed by hand in a "
            "parametrized query is not distinguishable from a placeholder: remove it, or use `${field}`.");

  // A query with binds needs exactly one input row: the run above passes with one, while no input
  // here and two rows below are both errors.
  NodeRun none = run_node(path, props, compiled);
  ASSERT_FALSE(none.outcome.has_value());
  EXPECT_TRUE(none.outcome.error().find("but no input row reached the node") != std::string::npos);

  NodeRun two = run_node(path, props, compiled, std::vector<Row>{param, param});
  ASSERT_FALSE(two.outcome.has_value());
  EXPECT_TRUE(two.outcome.error().find("2 rows arrived on the input") != std::string::npos) << two.outcome.error();
}

TEST(SourceDbNode, NoOutputOpensNothing) {
  // The folder does not exist, so opening the database would fail. Success with 0 rows and no
  // events shows the node returned before trying.
  NodeRun run = run_node("/nonexistent/dir/x.db", Json{{"table", "t"}}, Json::object(), std::nullopt, false);
  ASSERT_TRUE(run.outcome.has_value());
  EXPECT_EQ(run.outcome->rows_out, 0u);
  EXPECT_TRUE(run.events.empty());
  // Having no output does not skip the settings check: props with neither table nor query still
  // give an error.
  NodeRun bad = run_node("/nonexistent/dir/x.db", Json::object(), Json::object(), std::nullopt, false);
  ASSERT_FALSE(bad.outcome.has_value());
  EXPECT_EQ(bad.outcome.error(), "source_db src1: specify a table or an SQL query");
}

TEST(SourceDbNode, RefusedQueryAndFirstRowTimeOut) {
  test::TempFolder tmp;
  const std::string path = tmp / "q.db";
  make_db(path);
  // An unknown column makes SQLite reject the statement before it yields a row, and the failure
  // reaches the caller through the outcome.
  NodeRun refused = run_node(path, Json{{"query", "SELECT nope FROM t"}});
  ASSERT_FALSE(refused.outcome.has_value());
  EXPECT_EQ(refused.outcome.error(), "SQLite row error 1: no such column: nope");

  // The count is a single row that exists only after two billion values have been stepped through,
  // so nothing can arrive within the 1 s limit. The inner LIMIT is what bounds the otherwise
  // endless recursion.
  NodeRun slow = run_node(path, Json{{"queryTimeout", 1},
                                 {"query",
                                  "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                                  "SELECT count(*) FROM (SELECT x FROM c LIMIT 2000000000)"}});
  ASSERT_FALSE(slow.outcome.has_value());
  EXPECT_EQ(slow.outcome.error(), "query timeout: no row within 1 s (Query timeout in the panel)");
}

// Building a std::string from a null pointer is undefined, so an unset variable is turned into an
// empty string. Unset and empty therefore look the same to the caller.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

TEST(SourceDbNode, PostgresTypesParametersAndTimeOut) {
  // Only the host decides whether the test is skipped; the other variables are passed on as they
  // are, empty if unset.
  if (env("KX_TEST_PG_HOST").empty()) GTEST_SKIP() << "no PostgreSQL test server (KX_TEST_PG_*)";
  Json resource = {{"dialect", "postgresql"},         {"host", env("KX_TEST_PG_HOST")},
                   {"port", env("KX_TEST_PG_PORT")},  {"user", env("KX_TEST_PG_USER")},
                   {"password", env("KX_TEST_PG_PASSWORD")}, {"database", env("KX_TEST_PG_DATABASE")}};
  // Column g has 40 digits before the point and arrives as String, like NaN, while 12.50 stays a
  // Decimal and keeps its trailing zero. The two bytea columns differ as in SQLite: readable UTF-8
  // becomes text, 00 01 becomes hex text.
  const char* all =
      "SELECT 1::int2 AS a, 2::int4 AS b, 3::int8 AS c, true AS d, 0.5::float8 AS e, 'NaN'::numeric AS f, "
      "1234567890123456789012345678901234567890.5::numeric AS g, 12.50::numeric AS h, '{\"k\":1}'::jsonb AS i, "
      "'2024-01-02'::date AS j, '2024-01-02 03:04:05'::timestamp AS k, '\\x0001'::bytea AS l, "
      "convert_to('h\u00e9llo','UTF8') AS m, NULL::text AS n, 'x'::text AS o";
  NodeRun run = run_node("", Json{{"query", all}}, Json::object(), std::nullopt, true, resource);
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_EQ(run.rows, Texts{"a=Int:1,b=Int:2,c=Int:3,d=Bool:true,e=Float:0.5,f=String:NaN,"
                            "g=String:1234567890123456789012345678901234567890.5,h=Decimal:12.50,i=Json:{\"k\":1},"
                            "j=Date:2024-01-02,k=DateTime:2024-01-02 03:04:05,l=String:\\x0001,"
                            "m=String:h\xC3\xA9llo,n=Null:,o=String:x"});

  // The casts give the placeholders a type, since PostgreSQL cannot choose a + operator for two
  // untyped operands. The query in the props is just "x", so the result 40 + 2 = 42 shows that the
  // compiled SQL is what runs.
  Json compiled = {{"queryCompiled", {{"sql", "SELECT ?::int8 + ?::int8 AS s"}, {"binds", {"a", "b"}}}}};
  Row param = row_new();
  row_set(param, "a", Value(std::int64_t{40}));
  row_set(param, "b", Value(std::int64_t{2}));
  NodeRun params = run_node("", Json{{"query", "x"}}, compiled, std::vector<Row>{param}, true, resource);
  ASSERT_TRUE(params.outcome.has_value()) << params.outcome.error();
  EXPECT_EQ(params.rows, Texts{"s=Int:42"});

  // The sleep returns its row after 5 s, well past the 1 s limit, and the message must be the same
  // as for SQLite.
  NodeRun slow = run_node("", Json{{"query", "SELECT pg_sleep(5)"}, {"queryTimeout", 1}}, Json::object(),
                          std::nullopt, true, resource);
  ASSERT_FALSE(slow.outcome.has_value());
  EXPECT_EQ(slow.outcome.error(), "query timeout: no row within 1 s (Query timeout in the panel)");

  NodeRun refused = run_node("", Json{{"query", "SELECT nope"}}, Json::object(), std::nullopt, true, resource);
  ASSERT_FALSE(refused.outcome.has_value());
  // Only the prefix is compared, because the rest is the server's own text, which can vary with
  // its version and language.
  EXPECT_TRUE(refused.outcome.error().starts_with("PostgreSQL row error 1: ")) << refused.outcome.error();
}

}  // namespace
}  // namespace kx
