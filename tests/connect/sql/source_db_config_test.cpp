// The database source's settings, statements per dialect, parameter values from the
// input row, numbered placeholders, statement ends and float widening.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "connect/sql/source_db_config.hpp"

namespace kx {
namespace source_db_config_test {

// Feeds node settings given as JSON text through the config reader and checks the SQL, connection
// values and errors that come out, then tests the helpers that bind parameters, number
// placeholders, trim statement ends and widen floats. No database is opened. The function here
// pastes the three JSON fragments into one node document, so a caller can also pass null or an
// array where an object is expected. Fragments must be valid JSON, and every node gets the
// resource id R1.
NodeSpec spec(const char* props, const char* resource = R"j({"dialect":"postgresql"})j",
              const char* config = "{}") {
  return build_node_spec(Json::parse(std::string(R"j({"props":)j") + props + R"j(,"resource":)j" + resource +
                                     R"j(,"config":)j" + config + R"j(,"resourceId":"R1"})j"))
      .value();
}

TEST(SourceDbConfig, StatementPerDialect) {
  // The limit is a number and the offset a string, so every dialect case also checks that both
  // forms are read.
  const char* window = R"j({"table":"orders","querySchema":"sales","orderBy":"id","limit":10,"offset":"20"})j";
  struct Case {
    const char* props;
    const char* resource;
    const char* sql;  // or the error
    // Limits that are not plain whole numbers, such as "-5", "5.0" or "abc", are ignored, while
    // "+5" counts as 5. That is why the ODBC case with "abc" succeeds and the one with a real
    // window fails. The schema is left out when it is empty or public. A custom query wins over
    // table, orderBy and limit, and only its outer whitespace is trimmed. SELECT * FROMX and
    // SELECT *FROM do not match the starter text and pass through unchanged.
    bool ok;
  } cases[] = {
      {window, R"j({"dialect":"postgresql"})j", "SELECT * FROM sales.orders ORDER BY id LIMIT 10 OFFSET 20", true},
      {window, R"j({"dialect":"mysql"})j", "SELECT * FROM sales.orders ORDER BY id LIMIT 10 OFFSET 20", true},
      {window, R"j({"dialect":"oracle"})j",
       "SELECT * FROM sales.orders ORDER BY id OFFSET 20 ROWS FETCH NEXT 10 ROWS ONLY", true},
      {window, R"j({"dialect":"informix"})j", "SELECT SKIP 20 FIRST 10 * FROM sales.orders ORDER BY id", true},
      {window, R"j({"dialect":"odbc"})j",
       "generic ODBC: limit/offset have no portable syntax \xE2\x80\x94 write them in a custom SQL query", false},
      {R"j({"table":"t","querySchema":"public","offset":5})j", "{}", "SELECT * FROM t OFFSET 5", true},
      {R"j({"table":"t","querySchema":"","limit":"+5"})j", "{}", "SELECT * FROM t LIMIT 5", true},
      {R"j({"table":"t","limit":"-5","offset":"5.0"})j", R"j({"dialect":"sqlite"})j", "SELECT * FROM t", true},
      {R"j({"table":"t","limit":"abc"})j", R"j({"dialect":"odbc"})j", "SELECT * FROM t", true},
      {R"j({"query":"  SELECT 1 ; ","table":"t","orderBy":"id","limit":3})j", "{}", "SELECT 1 ;", true},
      {R"j({"table":""})j", "{}", "specify a table or an SQL query", false},
      // A new node's starter text, "SELECT * FROM " and nothing after, is no query: the table is read.
      {R"j({"query":"SELECT * FROM ","table":"orders"})j", "{}", "SELECT * FROM orders", true},
      {R"j({"query":" select\t*\n from ; ","table":"orders","limit":2})j", "{}", "SELECT * FROM orders LIMIT 2", true},
      {R"j({"query":"SELECT * FROM "})j", "{}", "specify a table or an SQL query", false},
      {R"j({"query":"SELECT * FROM t2","table":"orders"})j", "{}", "SELECT * FROM t2", true},
      {R"j({"query":"SELECT * FROMX","table":"orders"})j", "{}", "SELECT * FROMX", true},
      {R"j({"query":"SELECT *FROM","table":"orders"})j", "{}", "SELECT *FROM", true},
      {R"j({"table":"t"})j", "null", "no DB resource connected (select a connection in the node panel)", false},
      {R"j({"table":"t"})j", "[]", "no DB resource connected (select a connection in the node panel)", false},
  };
  for (const auto& c : cases) {
    // The same column of the table holds the SQL or the error text, and ok tells which side of the
    // result to compare.
    auto got = read_source_db_config(spec(c.props, c.resource));
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << c.props << " " << got.error();
      EXPECT_EQ(got->sql, c.sql) << c.props << " " << c.resource;
    } else {
      ASSERT_FALSE(got.has_value()) << c.props << " " << c.resource;
      EXPECT_EQ(got.error(), c.sql);
    }
  }
}

TEST(SourceDbConfig, ConnectionAndFlags) {
  // Each setting tests a fallback: with no port the Informix default applies, an empty user gives
  // way to username, and an unreadable connectTimeout becomes 30. The timeout "7" is accepted as a
  // string.
  auto a = read_source_db_config(
      spec(R"j({"table":"t","pushdown":"off","queryTimeout":"7"})j",
           R"j({"dialect":"informix","user":"","username":"bob","connectTimeout":"x"})j"));
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(a->connection.port, 9088);
  EXPECT_EQ(a->connection.user, "bob");
  EXPECT_EQ(a->connection.connectTimeout, 30u);
  EXPECT_EQ(a->queryTimeout, 7u);
  EXPECT_TRUE(a->pushdownOff);
  EXPECT_EQ(a->resourceId, "R1");
  // The default config is an empty object, which is valid and simply has no compiled query.
  EXPECT_FALSE(a->queryCompiled.has_value());
  // Pushdown is turned off by the exact word off. Another case or another word leaves it on
  // without an error.
  for (const char* word : {"OFF", "false", "auto"}) {
    auto b = read_source_db_config(spec((std::string(R"j({"table":"t","pushdown":")j") + word + "\"}").c_str(),
                                        R"j({"port":"15432"})j"));
    ASSERT_TRUE(b.has_value());
    EXPECT_FALSE(b->pushdownOff) << word;
    EXPECT_EQ(b->connection.port, 15432);
  }
}

TEST(SourceDbConfig, StructuredConfig) {
  // A null config is an error, unlike the empty object that the other tests pass.
  auto absent = read_source_db_config(spec(R"j({"table":"t"})j", "{}", "null"));
  ASSERT_FALSE(absent.has_value());
  // Only the prefix is fixed, and the detail after the colon is left open.
  EXPECT_TRUE(absent.error().starts_with("invalid structured config (queryCompiled): ")) << absent.error();
  auto no_binds = read_source_db_config(spec(R"j({"table":"t"})j", "{}", R"j({"queryCompiled":{"sql":"x"}})j"));
  ASSERT_FALSE(no_binds.has_value());
  EXPECT_TRUE(no_binds.error().starts_with("invalid structured config (queryCompiled): ")) << no_binds.error();
  // The two forms of one query: the written text names its parameter as ${a}, the compiled one has
  // a ? for it and lists the name in binds.
  auto ok = read_source_db_config(
      spec(R"j({"query":"SELECT * FROM t WHERE a = ${a}"})j", "{}",
           R"j({"queryCompiled":{"sql":"SELECT * FROM t WHERE a = ?","binds":["a"]}})j"));
  ASSERT_TRUE(ok.has_value()) << ok.error();
  ASSERT_TRUE(ok->queryCompiled.has_value());
  EXPECT_EQ(ok->queryCompiled->binds, std::vector<std::string>{"a"});
}

TEST(SourceDbBindValues, FromTheInputRow) {
  CompiledQuery q{"SELECT ? , ?", {"a", "b"}};
  // Values pair with the schema by position, so c is 1 and b is "x". The query needs a and b, and
  // a is the one missing.
  Row row{{Value(std::int64_t{1}), Value(std::string("x"))}, schema_new({"c", "b"})};
  auto missing = source_db_bind_values("src1", q, &row);
  ASSERT_FALSE(missing.has_value());
  // The fields are listed in sorted order, b before c, although the schema has c first.
  EXPECT_EQ(missing.error(),
            "source_db src1: the query uses the parameter `${a}` but the input row does not have that field. Fields "
            "received: b, c");
  auto empty_row = row_new();
  EXPECT_TRUE(source_db_bind_values("src1", q, &empty_row).error().ends_with("Fields received: (none)"));
  // A missing row gets a different message from a row without the field, and it names all
  // parameters. Without parameters, as in the next check, a null row is fine and gives an empty
  // list.
  EXPECT_EQ(source_db_bind_values("src1", q, nullptr).error(),
            "source_db src1: the query uses parameters [a, b] but no input row reached the node. Connect upstream "
            "the node that computes them.");
  EXPECT_TRUE(source_db_bind_values("src1", CompiledQuery{"SELECT 1", {}}, nullptr)->empty());
  Row both{{Value(std::int64_t{1}), Value(std::string("x"))}, schema_new({"a", "b"})};
  auto got = source_db_bind_values("src1", q, &both);
  ASSERT_TRUE(got.has_value());
  // One value per entry of binds, in the same order, each keeping its type.
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ(std::get<std::int64_t>((*got)[0]), 1);
  EXPECT_EQ(std::get<std::string>((*got)[1]), "x");
}

TEST(SourceDbSqlText, PlaceholdersAndStatementEnds) {
  const char* q = "SELECT * FROM t WHERE a = ? AND b = '?'";
  // Every ? takes the next number, the quoted one as well, so the second becomes $2.
  EXPECT_EQ(numbered_placeholders(q, "postgresql"), "SELECT * FROM t WHERE a = $1 AND b = '$2'");
  EXPECT_EQ(numbered_placeholders(q, "postgres"), "SELECT * FROM t WHERE a = $1 AND b = '$2'");
  // The dialect name must match exactly: postgre is not taken as PostgreSQL and the text stays as
  // it was.
  EXPECT_EQ(numbered_placeholders(q, "postgre"), q);
  EXPECT_EQ(numbered_placeholders(q, "mysql"), q);
  struct Case {
    const char* in;
    const char* out;
  } ends[] = {
      {"SELECT 1", "SELECT 1"},
      {"SELECT 1;\n  ", "SELECT 1"},
      {"SELECT 1;;", "SELECT 1"},
      {"SELECT 1; ;", "SELECT 1;"},
      {"  SELECT 1 \xC2\xA0;\xE2\x80\x83", "  SELECT 1"},
      {" ; ", ""},
  };
  for (const auto& c : ends) EXPECT_EQ(trim_query_end(c.in), c.out) << c.in;
}

TEST(FloatWidening, ShortestText) {
  // A direct cast of 0.1f gives 0.10000000149011612. Going through the shortest decimal text gives
  // the double 0.1.
  EXPECT_EQ(float32_to_float64(0.1f), 0.1);
  // 16777217 is 2^24 + 1, which a float cannot hold, so the literal is already 16777216 before the
  // call.
  EXPECT_EQ(float32_to_float64(16777217.0f), 16777216.0);
  EXPECT_EQ(float32_to_float64(-2.5f), -2.5);
  // NaN never equals itself, so it needs isnan instead of an equality check.
  EXPECT_TRUE(std::isnan(float32_to_float64(std::numeric_limits<float>::quiet_NaN())));
  EXPECT_EQ(float32_to_float64(std::numeric_limits<float>::infinity()), std::numeric_limits<double>::infinity());
  EXPECT_EQ(float32_to_float64(-std::numeric_limits<float>::infinity()), -std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace kx
