// The database source node against SQLite files: decoding per value, a parameter row,
// the question-mark check, no output, first-row time-out and connection events.
#include "nodes/db/source_db.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

#include "engine/exec/resource_pools.hpp"
#include "nodes/row_node_harness.hpp"
#include "support/free_port.hpp"
#include "support/temp_folder.hpp"

namespace kx {
namespace source_db_node_test {

using Texts = std::vector<std::string>;

// Writes the two-row table t that the SQLite tests read. The path must not already hold a table t,
// or CREATE TABLE fails. An ASSERT in a void helper returns from the helper alone: after a failure
// here the calling test still goes on to its own checks.
void make_db(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // Row 1 carries a two-byte UTF-8 letter, a blob that is not printable text and a NULL. Row 2
  // carries an empty string, to be told apart from NULL, and the blob x'4142', whose bytes spell
  // AB. In the C++ literal the escape \xA9 ends at the letter l, because l is not a hex digit.
  const char* sql =
      "CREATE TABLE t(id INTEGER, r REAL, s TEXT, b BLOB, n TEXT);"
      "INSERT INTO t VALUES (1, 0.5, 'h\xC3\xA9llo', x'0001', NULL);"
      "INSERT INTO t VALUES (2, -2.0, '', x'4142', 'x');";
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// What one run leaves behind for the checks. Each entry of rows is a whole row rendered as
// comma-separated name=Kind:value parts, so a comparison covers column order and value kind as
// well as the value. It stays empty when the node runs without an output.
struct NodeRun {
  NodeOutcome outcome;
  Texts rows;
  Texts events;
};

// With `stop_after` set, the run's stop is requested once that many rows arrived.
NodeRun run_node(const std::string& path, Json props, Json config = Json::object(),
             std::optional<std::vector<Row>> input = std::nullopt, bool with_output = true,
             Json resource = Json(), std::size_t stop_after = 0) {
  Json spec = Json::object();
  spec["props"] = std::move(props);
  spec["config"] = std::move(config);
  spec["resourceId"] = "res1";
  // A null resource means the SQLite file at path. With a resource given, path is ignored, which
  // is why the server tests pass an empty one.
  spec["resource"] = resource.is_null() ? Json{{"dialect", "sqlite"}, {"database", path}} : std::move(resource);
  NodeContext ctx = test::spec_node_context("src1", std::move(spec));
  std::stop_source stop;
  ctx.cancel = stop.get_token();
  ctx.pools = std::make_shared<ResourcePoolRegistry>(ConnectionTable{});
  // Taken before the node starts, so that the events collected at the end leave out those of
  // earlier runs: several runs in one test share the node id src1.
  const std::uint64_t cursor = test::bus_cursor();
  std::optional<RowReceiver> in;
  // No input at all and an input with rows are different cases for the node, so the receiver is
  // made only when the caller passed a vector.
  if (input) in = test::input_of(std::move(*input));
  NodeRun run;
  if (!with_output) {
    run.outcome = run_source_db(ctx, std::move(in), std::nullopt);
  } else {
    // The node runs on this thread and a second thread takes its rows as they come. That is what
    // lets a test ask for a stop in the middle of a read, while run_source_db has not yet
    // returned.
    auto [tx, rx] = row_channel();
    std::vector<Row> received;
    std::thread drainer([&, r = std::move(rx)]() mutable {
      while (auto row = r.recv()) {
        received.push_back(std::move(*row));
        // The size is at least 1 here, so the default stop_after of 0 never matches. The test for
        // equality makes the request once, and the loop keeps draining afterwards: rows already on
        // their way are still counted.
        if (received.size() == stop_after) stop.request_stop();
      }
    });
    // The sender is moved into the call and not kept here, since the drainer loops until recv
    // reports the end of the channel. The join must come before received is rendered: the vector
    // has no lock, and joining is what makes reading it from this thread valid.
    run.outcome = run_source_db(ctx, std::move(in), std::move(tx));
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
  NodeRun run = run_node(path, Json{{"table", "t"}, {"orderBy", "id"}});
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_EQ(run.outcome->rows_out, 2u);
  // Blob x'0001' comes out as the text \x0001, while x'4142' becomes the plain string AB. The
  // empty string stays a String and NULL becomes Null, though both render with nothing after the
  // colon. The real -2.0 renders as -2 but keeps the kind Float.
  EXPECT_EQ(run.rows, (Texts{"id=Int:1,r=Float:0.5,s=String:h\xC3\xA9llo,b=String:\\x0001,n=Null:",
                             "id=Int:2,r=Float:-2,s=String:,b=String:AB,n=String:x"}));
  // Must be an ASSERT: calling back() on an empty vector is undefined behaviour.
  ASSERT_FALSE(run.events.empty());
  EXPECT_EQ(run.events.back(), "completed|0|2|0");
}

TEST(SourceDbNode, ParameterRowAndItsFaults) {
  test::TempFolder tmp;
  const std::string path = tmp / "p.db";
  make_db(path);
  // The compiled form is what runs: binds names, in placeholder order, the input fields that fill
  // the question marks. Here want = 2 selects the second row, whose s is the empty string.
  Json compiled = {{"queryCompiled", {{"sql", "SELECT s FROM t WHERE id = ?"}, {"binds", {"want"}}}}};
  Json props = {{"query", "SELECT s FROM t WHERE id = ${want}"}};
  Row param = row_new();
  row_set(param, "want", Value(std::int64_t{2}));
  NodeRun ok = run_node(path, props, compiled, std::vector<Row>{param});
  ASSERT_TRUE(ok.outcome.has_value()) << ok.outcome.error();
  EXPECT_EQ(ok.rows, Texts{"s=String:"});

  // The mark inside the quoted '?' is counted like a placeholder, giving 2 marks against 1 bind.
  // The node refuses the query and does not try to parse string literals.
  Json stray = {{"queryCompiled", {{"sql", "SELECT s FROM t WHERE id = ? AND s <> '?'"}, {"binds", {"want"}}}}};
  NodeRun marks = run_node(path, props, stray, std::vector<Row>{param});
  ASSERT_FALSE(marks.outcome.has_value());
  EXPECT_EQ(marks.outcome.error(),
            "source_db src1: the query has 2 question marks but 1 declared parameters. A `?` typed by hand in a "
            "parametrized query is not distinguishable from a placeholder: remove it, or use `${field}`.");

  // A query with binds needs exactly one input row. No input is refused here, and the next run
  // shows that two rows are refused too, even when they are identical.
  NodeRun none = run_node(path, props, compiled);
  ASSERT_FALSE(none.outcome.has_value());
  EXPECT_TRUE(none.outcome.error().find("but no input row reached the node") != std::string::npos);

  NodeRun two = run_node(path, props, compiled, std::vector<Row>{param, param});
  ASSERT_FALSE(two.outcome.has_value());
  EXPECT_TRUE(two.outcome.error().find("2 rows arrived on the input") != std::string::npos) << two.outcome.error();
}

// The path cannot be opened, so success with 0 rows and no events shows that a node without an
// output never reaches the database. The settings are checked before that shortcut: with neither
// table nor query the run still fails.
TEST(SourceDbNode, NoOutputOpensNothing) {
  NodeRun run = run_node("/nonexistent/dir/x.db", Json{{"table", "t"}}, Json::object(), std::nullopt, false);
  ASSERT_TRUE(run.outcome.has_value());
  EXPECT_EQ(run.outcome->rows_out, 0u);
  EXPECT_TRUE(run.events.empty());
  NodeRun bad = run_node("/nonexistent/dir/x.db", Json::object(), Json::object(), std::nullopt, false);
  ASSERT_FALSE(bad.outcome.has_value());
  EXPECT_EQ(bad.outcome.error(), "source_db src1: specify a table or an SQL query");
}

TEST(SourceDbNode, RefusedQueryAndFirstRowTimeOut) {
  test::TempFolder tmp;
  const std::string path = tmp / "q.db";
  make_db(path);
  NodeRun refused = run_node(path, Json{{"query", "SELECT nope FROM t"}});
  ASSERT_FALSE(refused.outcome.has_value());
  EXPECT_EQ(refused.outcome.error(), "SQLite row error 1: no such column: nope");

  // The recursion has no end of its own, and LIMIT cuts it at 2,000,000,000 rows. Since count(*)
  // yields its single row only after counting them, the 1 s limit on the first row passes while
  // SQLite is still working.
  NodeRun slow = run_node(path, Json{{"queryTimeout", 1},
                                 {"query",
                                  "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                                  "SELECT count(*) FROM (SELECT x FROM c LIMIT 2000000000)"}});
  ASSERT_FALSE(slow.outcome.has_value());
  EXPECT_EQ(slow.outcome.error(), "query timeout: no row within 1 s (Query timeout in the panel)");
}

// Turns an unset variable into an empty string, since building a std::string from a null pointer
// is undefined. Unset and empty therefore count alike when a test decides whether a server is
// configured.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Reads the five variables prefix_HOST to prefix_DATABASE. The port stays a string here, whereas
// the stopped-server test passes a number, so the node meets both forms.
Json server_resource(const char* dialect, const std::string& prefix) {
  return {{"dialect", dialect},
          {"host", env((prefix + "_HOST").c_str())},
          {"port", env((prefix + "_PORT").c_str())},
          {"user", env((prefix + "_USER").c_str())},
          {"password", env((prefix + "_PASSWORD").c_str())},
          {"database", env((prefix + "_DATABASE").c_str())}};
}

TEST(SourceDbNode, PostgresTypesParametersAndTimeOut) {
  if (env("KX_TEST_PG_HOST").empty()) GTEST_SKIP() << "no PostgreSQL test server (KX_TEST_PG_*)";
  Json resource = server_resource("postgresql", "KX_TEST_PG");
  const char* all =
      "SELECT 1::int2 AS a, 2::int4 AS b, 3::int8 AS c, true AS d, 0.5::float8 AS e, 'NaN'::numeric AS f, "
      "1234567890123456789012345678901234567890.5::numeric AS g, 12.50::numeric AS h, '{\"k\":1}'::jsonb AS i, "
      "'2024-01-02'::date AS j, '2024-01-02 03:04:05'::timestamp AS k, '\\x0001'::bytea AS l, "
      "convert_to('h\u00e9llo','UTF8') AS m, NULL::text AS n, 'x'::text AS o, "
      "'2024-01-02 03:04:05.12+00'::timestamptz AS p, ARRAY[1,2]::int2[] AS q, ARRAY[0.5,'NaN']::float4[] AS r, "
      "ARRAY['a','b c'] AS s, ARRAY[1,NULL] AS t, ARRAY[[1,2],[3,4]] AS u, ARRAY[true] AS v, "
      "'2024-01-02 03:04:05.5'::timestamp AS w, '0.5'::numeric(3,3) AS x, "
      "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid AS y, '10:11:12.25'::time AS z";
  NodeRun run = run_node("", Json{{"query", all}}, Json::object(), std::nullopt, true, resource);
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  // The kind follows the value as well as the column type. A numeric of 12.50 is a Decimal with
  // its scale kept, but NaN and the 41-digit number become String. Bytes that form UTF-8 text are
  // shown as text, others as \x hex. One-dimensional arrays become Json, with NaN turned into
  // null, while an array holding NULL or having two dimensions keeps PostgreSQL's own text form.
  EXPECT_EQ(run.rows, Texts{"a=Int:1,b=Int:2,c=Int:3,d=Bool:true,e=Float:0.5,f=String:NaN,"
                            "g=String:1234567890123456789012345678901234567890.5,h=Decimal:12.50,i=Json:{\"k\":1},"
                            "j=Date:2024-01-02,k=DateTime:2024-01-02 03:04:05,l=String:\\x0001,"
                            "m=String:h\xC3\xA9llo,n=Null:,o=String:x,p=DateTime:2024-01-02T03:04:05.120+00:00,"
                            "q=Json:[1,2],r=Json:[0.5,null],s=Json:[\"a\",\"b c\"],t=String:{1,NULL},"
                            "u=String:{{1,2},{3,4}},v=Json:[true],w=DateTime:2024-01-02 03:04:05.500,"
                            "x=Decimal:0.500,y=String:a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11,z=String:10:11:12.250"});

  // A type the binary decoder does not know: the whole result is read as text.
  NodeRun text = run_node("", Json{{"query", "SELECT '1 day'::interval AS v, 2::int4 AS i, 0.5::numeric AS n"}},
                          Json::object(), std::nullopt, true, resource);
  ASSERT_TRUE(text.outcome.has_value()) << text.outcome.error();
  // Reading as text does not flatten the neighbours: the int4 is still an Int and the numeric
  // still a Decimal. Only the interval ends as a String.
  EXPECT_EQ(text.rows, Texts{"v=String:1 day,i=Int:2,n=Decimal:0.5"});

  Json compiled = {{"queryCompiled", {{"sql", "SELECT ?::int8 + ?::int8 AS s"}, {"binds", {"a", "b"}}}}};
  Row param = row_new();
  row_set(param, "a", Value(std::int64_t{40}));
  row_set(param, "b", Value(std::int64_t{2}));
  // The query "x" is not valid SQL, so the result 42 proves that the compiled statement is the one
  // sent.
  NodeRun params = run_node("", Json{{"query", "x"}}, compiled, std::vector<Row>{param}, true, resource);
  ASSERT_TRUE(params.outcome.has_value()) << params.outcome.error();
  EXPECT_EQ(params.rows, Texts{"s=Int:42"});

  NodeRun slow = run_node("", Json{{"query", "SELECT pg_sleep(5)"}, {"queryTimeout", 1}}, Json::object(),
                          std::nullopt, true, resource);
  ASSERT_FALSE(slow.outcome.has_value());
  EXPECT_EQ(slow.outcome.error(), "query timeout: no row within 1 s (Query timeout in the panel)");

  NodeRun refused = run_node("", Json{{"query", "SELECT nope"}}, Json::object(), std::nullopt, true, resource);
  ASSERT_FALSE(refused.outcome.has_value());
  EXPECT_TRUE(refused.outcome.error().starts_with("PostgreSQL row error 1: ")) << refused.outcome.error();

  // A failure after 2500 rows names row 2501; the rows before it stay sent.
  NodeRun late = run_node("", Json{{"query", "SELECT 1 / (g - 2501) AS q FROM generate_series(1, 5000) g"}},
                          Json::object(), std::nullopt, true, resource);
  ASSERT_FALSE(late.outcome.has_value());
  EXPECT_EQ(late.outcome.error(), "PostgreSQL row error 2501: ERROR:  division by zero");
  // Up to g = 2500 the divisor is negative and the division succeeds; at g = 2501 it is 0. So
  // exactly 2500 rows come before the error.
  EXPECT_EQ(late.rows.size(), 2500u);
}

TEST(SourceDbNode, MariaDbTypesTimeOutAndRowError) {
  if (env("KX_TEST_MY_HOST").empty()) GTEST_SKIP() << "no MariaDB test server (KX_TEST_MY_*)";
  Json resource = server_resource("mysql", "KX_TEST_MY");
  Json setup = {{"query",
                 "SELECT 1 AS id, CAST(18446744073709551615 AS UNSIGNED) AS u, CAST(42 AS UNSIGNED) AS u2, "
                 "CAST(0.1 AS FLOAT) AS f, 0.5e0 AS d, CAST(12.50 AS DECIMAL(10,2)) AS m, b'01000001' AS b, "
                 "CAST(x'00' AS BINARY(1)) AS z, '42' AS v, 'null' AS n, JSON_OBJECT('k', 1) AS j, "
                 "CAST('2024-01-02 03:04:05.12' AS DATETIME(3)) AS dt, CAST('2024-01-02' AS DATE) AS da, "
                 "CAST('10:11:12' AS TIME) AS tm, NULL AS nu, "
                 "CAST('12345678901234567890123456789012345678.5' AS DECIMAL(65,1)) AS big"}};
  NodeRun run = run_node("", setup, Json::object(), std::nullopt, true, resource);
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  // The largest unsigned 64-bit value does not fit a signed integer and becomes a Decimal, while
  // an unsigned 42 stays Int. The bit value 01000001 is 65, the letter A. The strings '42' and
  // 'null' are not reinterpreted as a number or a NULL, and the 39-digit decimal falls back to
  // String.
  EXPECT_EQ(run.rows, Texts{"id=Int:1,u=Decimal:18446744073709551615,u2=Int:42,f=Float:0.1,d=Float:0.5,"
                            "m=Decimal:12.50,b=String:A,z=String:\\x00,v=String:42,n=String:null,"
                            "j=Json:{\"k\":1},dt=DateTime:2024-01-02 03:04:05.120,da=Date:2024-01-02,"
                            "tm=String:10:11:12,nu=Null:,big=String:12345678901234567890123456789012345678.5"});

  Json compiled = {{"queryCompiled", {{"sql", "SELECT ? + ? AS s, ? AS t"}, {"binds", {"a", "b", "c"}}}}};
  Row param = row_new();
  row_set(param, "a", Value(std::int64_t{40}));
  row_set(param, "b", Value(std::int64_t{2}));
  row_set(param, "c", Value(std::string("x")));
  NodeRun params = run_node("", Json{{"query", "x"}}, compiled, std::vector<Row>{param}, true, resource);
  ASSERT_TRUE(params.outcome.has_value()) << params.outcome.error();
  // The bound integers must arrive as integers for the untyped sum to come back as Int:42; the
  // string bound beside them stays a String.
  EXPECT_EQ(params.rows, Texts{"s=Int:42,t=String:x"});

  NodeRun slow = run_node("", Json{{"query", "SELECT SLEEP(5) AS s"}, {"queryTimeout", 1}}, Json::object(),
                          std::nullopt, true, resource);
  ASSERT_FALSE(slow.outcome.has_value());
  EXPECT_EQ(slow.outcome.error(), "query timeout: no row within 1 s (Query timeout in the panel)");

  NodeRun refused = run_node("", Json{{"query", "SELECT nope"}}, Json::object(), std::nullopt, true, resource);
  ASSERT_FALSE(refused.outcome.has_value());
  EXPECT_TRUE(refused.outcome.error().starts_with("MySQL row error 1: Unknown column 'nope'")) << refused.outcome.error();
}

TEST(SourceDbNode, RetriesAStoppedServerThenFails) {
  const int port = test::unused_loopback_port();  // a stopped server
  Json resource = {{"dialect", "mysql"}, {"host", "127.0.0.1"}, {"port", port}, {"user", "kx"},
                   {"database", "kx"},   {"connectTimeout", 2}};
  // Count and delay are given as strings. A retryCount of 2 means two tries after the first, hence
  // "3 attempts" in the last message.
  Json config = {{"advanced", {{"onError", "retry_catch"}, {"retryCount", "2"}, {"retryDelaySec", "1"}}}};
  const auto started = std::chrono::steady_clock::now();
  NodeRun run = run_node("", Json{{"table", "t"}}, config, std::nullopt, true, resource);
  ASSERT_FALSE(run.outcome.has_value());
  EXPECT_TRUE(run.outcome.error().starts_with("source_db src1: ")) << run.outcome.error();
  // Two waits of 1 s lie between the three attempts, so a shorter run would mean that a delay was
  // skipped. Only the lower bound is checked, as the time each attempt takes can vary.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  ASSERT_EQ(run.events.size(), 3u);
  EXPECT_TRUE(run.events[0].starts_with("log|warn|0|panel|Resource unavailable (")) << run.events[0];
  EXPECT_TRUE(run.events[0].ends_with("). Retrying 1/2 in 1s")) << run.events[0];
  EXPECT_TRUE(run.events[1].ends_with("). Retrying 2/2 in 1s")) << run.events[1];
  EXPECT_TRUE(run.events[2].starts_with("log|warn|0|panel|Connection failed after 3 attempts: ")) << run.events[2];
}

TEST(SourceDbNode, StopDuringAStreamEndsTheReadPromptly) {
  struct Case {
    const char* prefix;
    const char* dialect;
    const char* query;
  };
  // The cross joins yield 50 million and 100 million rows, so the stop after 2500 falls well
  // inside the stream. The seq_ tables come from MariaDB's Sequence engine and need no setup.
  const Case cases[] = {
      {"KX_TEST_PG", "postgresql", "SELECT a.g FROM generate_series(1, 5000) a(g), generate_series(1, 10000) b(g)"},
      {"KX_TEST_MY", "mysql",
       "SELECT a.seq FROM seq_1_to_100000 a, seq_1_to_1000 b"},
  };
  for (const Case& c : cases) {
    // A dialect without a server is passed over, so with neither configured the test passes
    // without having checked anything.
    if (env((std::string(c.prefix) + "_HOST").c_str()).empty()) continue;
    const auto started = std::chrono::steady_clock::now();
    NodeRun run = run_node("", Json{{"query", c.query}}, Json::object(), std::nullopt, true,
                           server_resource(c.dialect, c.prefix), 2500);
    ASSERT_FALSE(run.outcome.has_value()) << c.dialect;
    EXPECT_EQ(run.outcome.error(), "reading cancelled") << c.dialect;
    // At least 2500, not exactly: the node may send more rows between the request and the moment
    // it notices it.
    EXPECT_GE(run.rows.size(), 2500u) << c.dialect;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.dialect;
  }
}

// Builds the config for one filter with one condition. With an empty filter name the panel line
// says just "filter" instead of a quoted name.
Json pushdown(const char* filter, const std::string& condition) {
  return {{"pushdown", {{"filter", filter}, {"conditions", Json::array({Json::parse(condition)})}}}};
}

// The value is the text "1" although id is an integer column. Against table t the condition keeps
// the row with id 2 alone.
const char* const kIdAbove1 = R"({"mode":"visual","clauses":[{"field":"id","operator":">","value":"1"}]})";
// Names no column, so it can be pushed over any result, and it is translated to 1=1.
const char* const kAlways = R"({"mode":"code","expr":{"kind":"Literal","value":true}})";

// The panel lines of a run (info and warn), without the prefix.
Texts panel_lines(const NodeRun& run) {
  Texts out;
  for (const std::string& e : run.events) {
    // Skips the 7 characters of the marker itself: "log|warn|0|panel|text" becomes "text". Events
    // such as "completed|0|2|0" are dropped.
    if (e.starts_with("log|")) out.push_back(e.substr(e.find("|panel|") + 7));
  }
  return out;
}

TEST(SourceDbNode, PushdownPushedNotPushedAndFallbackOnSqlite) {
  test::TempFolder tmp;
  const std::string path = tmp / "push.db";
  make_db(path);
  const std::string pushed_tail = " \u2014 the filter still checks every row it receives";
  const std::string not_pushed_tail = " \u2014 it runs in the engine as usual";
  struct Case {
    Json props;
    Json config;
    Texts lines;
    std::size_t rows;
  };
  const Case cases[] = {
      {{{"table", "t"}, {"orderBy", "id"}}, pushdown("Orders", kIdAbove1),
       {"\"Orders\" pushed into the query: WHERE \"id\" > ?" + pushed_tail}, 1},
      {{{"query", "SELECT id FROM t;  "}}, pushdown("", kIdAbove1),
       {"filter pushed into the query: WHERE \"id\" > ?" + pushed_tail}, 1},
      {{{"table", "t"}, {"limit", 5}}, pushdown("Orders", kIdAbove1),
       {"\"Orders\" not pushed into the query: the node reads with a row limit/offset, and filtering first would "
        "change which rows it keeps" + not_pushed_tail},
       2},
      {{{"query", "SELECT * FROM t ORDER BY id"}}, pushdown("Orders", kIdAbove1),
       {"\"Orders\" not pushed into the query: the query sorts (ORDER BY): filtering outside it would not keep the "
        "order" + not_pushed_tail},
       2},
      {{{"query", "SELECT * FROM (SELECT * FROM t ORDER BY id) WHERE s <> 'ORDER BY'"}}, pushdown("", kAlways),
       {"filter pushed into the query: WHERE 1=1" + pushed_tail}, 2},
      {{{"query", "SELECT s FROM t"}}, pushdown("Orders", R"({"mode":"visual","clauses":[{"field":"s","operator":"regex","value":"a"}]})"),
       {"\"Orders\" not pushed into the query: a condition cannot be expressed in SQL with the same meaning" +
        not_pushed_tail},
       2},
      // A statement that cannot stand as a subquery: the database refuses the pushed one.
      {{{"query", "PRAGMA table_info(t)"}}, pushdown("Orders", kAlways),
       {"\"Orders\" pushed into the query: WHERE 1=1" + pushed_tail,
        "the database did not accept the query with the filter pushed into it (SQLite row error 1: near \"(\": "
        "syntax error): reading with the original query"},
       5},
      // A name twice in the result is ambiguous: its comparisons are not translated.
      {{{"query", "SELECT id, id FROM t"}}, pushdown("Orders", kIdAbove1),
       {"\"Orders\" not pushed into the query: a condition cannot be expressed in SQL with the same meaning" +
        not_pushed_tail},
       2},
      {{{"table", "t"}, {"pushdown", "off"}}, pushdown("Orders", kIdAbove1), {}, 2},
      {{{"table", "t"}, {"pushdown", "Off"}}, pushdown("Orders", kIdAbove1),
       {"\"Orders\" pushed into the query: WHERE \"id\" > ?" + pushed_tail}, 1},
      {{{"table", "t"}}, Json{{"pushdown", "not a config"}}, {}, 2},
  };
  for (const Case& c : cases) {
    NodeRun run = run_node(path, c.props, c.config);
    ASSERT_TRUE(run.outcome.has_value()) << c.props.dump() << ": " << run.outcome.error();
    // Compares the whole list, so a surplus line fails as well, and an empty list demands silence.
    EXPECT_EQ(panel_lines(run), c.lines) << c.props.dump();
    EXPECT_EQ(run.rows.size(), c.rows) << c.props.dump();
  }
}

TEST(SourceDbNode, PushdownOnServers) {
  struct Case {
    const char* prefix;
    const char* dialect;
    std::string line;
  };
  // The pushed condition takes the next placeholder after the query's own two. PostgreSQL numbers
  // them, so it is $3; MySQL keeps a plain question mark and quotes the name with backticks.
  const Case cases[] = {
      {"KX_TEST_PG", "postgresql", "filter pushed into the query: WHERE \"g\" >= $3"},
      {"KX_TEST_MY", "mysql", "filter pushed into the query: WHERE `g` >= ?"},
  };
  const std::string cond = R"({"mode":"code","expr":{"kind":"BinaryOp","op":"GTE","left":{"kind":"DirectFieldRef","field":"g"},"right":{"kind":"Literal","value":4}}})";
  for (const Case& c : cases) {
    if (env((std::string(c.prefix) + "_HOST").c_str()).empty()) continue;
    Json config = pushdown("", cond);
    const bool pg = std::string(c.dialect) == "postgresql";
    // Both statements produce g from 1 to 5. The query's own bound lo = 2 leaves 2 to 5, and the
    // pushed g >= 4 leaves 4 and 5. Getting both rows with a = x shows that the query's parameters
    // still reach their places once the extra one is added.
    config["queryCompiled"] = {
        {"sql", pg ? "SELECT g, ? AS a FROM generate_series(1, 5) g WHERE g >= ?"
                   : "SELECT seq AS g, ? AS a FROM seq_1_to_5 WHERE seq >= ?"},
        {"binds", {"a", "lo"}}};
    Row param = row_new();
    row_set(param, "a", Value(std::string("x")));
    row_set(param, "lo", Value(std::int64_t{2}));
    NodeRun run = run_node("", Json{{"query", "x"}}, config, std::vector<Row>{param}, true,
                           server_resource(c.dialect, c.prefix));
    ASSERT_TRUE(run.outcome.has_value()) << c.dialect << ": " << run.outcome.error();
    EXPECT_EQ(panel_lines(run), Texts{c.line + " \u2014 the filter still checks every row it receives"}) << c.dialect;
    EXPECT_EQ(run.rows, (Texts{"g=Int:4,a=String:x", "g=Int:5,a=String:x"})) << c.dialect;
  }
}

}  // namespace
}  // namespace kx
