// The database sink's settings and what it builds from them: refusals, derived lists,
// row objects, chunk requests, key lookups and CREATE TABLE.
#include <gtest/gtest.h>

#include "connect/writes/sink_db_config.hpp"
#include "connect/writes/sink_db_request.hpp"
#include "engine/values/value.hpp"

namespace kx {
namespace sink_db_settings_test {

// The three texts are pasted unquoted into one JSON document, so each must be valid JSON itself:
// "null" as resource gives a node without a connection, "{}" a connected one without settings. The
// final value() throws when the node cannot be built, which fails the calling test.
NodeSpec spec(const char* props, const char* resource = R"j({"dialect":"postgresql"})j", const char* config = "{}") {
  return build_node_spec(Json::parse(std::string(R"j({"props":)j") + props + R"j(,"config":)j" + config +
                                     R"j(,"resource":)j" + resource + R"j(,"resourceId":"R1"})j"))
      .value();
}

TEST(SinkDbConfig, Refusals) {
  struct Case {
    const char* props;
    const char* resource;
    const char* error;
  } cases[] = {
      {R"j({"table":"t"})j", "null", "no DB resource connected (select a connection in the node panel)"},
      {R"j({"table":"  "})j", R"j({})j", "required field 'table' missing or empty"},
      {R"j({"customQueryMode":"Custom_SQL"})j", R"j({})j", "unknown query mode 'Custom_SQL'"},
      {R"j({"customQueryMode":"stored_proc"})j", R"j({"dialect":"sqlite"})j",
       "SQLite has no stored procedures: use parametrized SQL"},
      {R"j({"customQueryMode":"stored_proc","storedProcMode":"once","customSql":"CALL p({rows},{id})"})j", R"j({})j",
       "stored procedure once per batch: the call takes the rows of the batch as JSON in {rows} (e.g. CALL "
       "load_orders({rows})); no other {field} is allowed"},
      {R"j({"table":"t","mode":"update","sinkColumns":[{"dbColumn":"id","isKey":true,"enabled":false}]})j", R"j({})j",
       "mode 'update' requires at least one key field: in the sink mapping mark one or more columns as 'key' (blue "
       "badge), not as PK"},
      {R"j({"table":"t","mode":"merge","keyFields":"id"})j", R"j({"dialect":"mysql"})j",
       "MERGE is not available on MySQL: use UPSERT (insert or update on the key)"},
      {R"j({"table":"t","sinkColumns":[{"dbColumn":"a","dbFunction":"coalesce({v}, {v})"}]})j", R"j({})j",
       "the DB function of column 'a' uses the row value more than once: use {v} only once"},
      {R"j({"table":"t; DROP TABLE x"})j", R"j({})j", "invalid table name \"t; DROP TABLE x\""},
      {R"j({"table":"t","sinkColumns":[{"dbColumn":"a b"}]})j", R"j({})j",
       "invalid column/key name \"a b\": use letters, digits and _ (or map the field to a valid column in the sink "
       "mapping)"},
      {R"j({"table":"t","passthroughMasterDetail":true,"generatedKeyConfig":{"sourceDbColumn":"id)--"}})j", R"j({})j",
       "invalid column/key name \"id)--\": use letters, digits and _ (or map the field to a valid column in the sink "
       "mapping)"},
      {R"j({"table":"t","sinkColumns":[{"dbColumn":"a","dbType":"int); DROP TABLE x; --"}]})j", R"j({})j",
       "the type 'int); DROP TABLE x; --' of column 'a' holds ';' or a comment: write the column type alone"},
      {R"j({"table":"t","dropAndCreate":true})j", R"j({})j",
       "dropAndCreate needs at least one mapped column: the table would be dropped and not created again"},
      {R"j({"table":"t"})j", R"j({"port":"70000"})j", "port 70000 is out of range (at most 65535)"},
  };
  // The props are printed with each check because they are what tells one case from another.
  // ASSERT_FALSE ends the test at the first settings that are accepted, since error() may not be
  // read from a result that holds a value; a wrong message only fails its own case and the loop
  // goes on.
  for (const auto& c : cases) {
    auto got = read_sink_db_config(spec(c.props, c.resource));
    ASSERT_FALSE(got.has_value()) << c.props;
    EXPECT_EQ(got.error(), c.error) << c.props;
  }
}

// The columns compiled for a table created without a mapping pass the same name and type checks.
TEST(SinkDbConfig, CreateColumnsRefusals) {
  struct Case {
    const char* config;
    const char* error;
  } cases[] = {
      {R"j({"create_columns":{"column":"a"}})j", "create_columns: a list of columns is expected"},
      {R"j({"create_columns":[{"column":"a"}]})j", "create_columns: each column needs a \"column\" and a \"type\" text"},
      {R"j({"create_columns":[{"column":"a b","type":"text"}]})j",
       "invalid column/key name \"a b\": use letters, digits and _ (or map the field to a valid column in the sink "
       "mapping)"},
      {R"j({"create_columns":[{"column":"a","type":"text); DROP TABLE x; --"}]})j",
       "the type 'text); DROP TABLE x; --' of column 'a' holds ';' or a comment: write the column type alone"},
  };
  for (const auto& c : cases) {
    // There are no sinkColumns in these props, so the columns for the new table can come only from
    // create_columns, which travels in the node's config and not in its props.
    auto got = read_sink_db_config(spec(R"j({"table":"t","createIfNotExists":true})j", R"j({})j", c.config));
    ASSERT_FALSE(got.has_value()) << c.config;
    EXPECT_EQ(got.error(), c.error) << c.config;
  }
  // The same dropAndCreate without a mapping is refused in Refusals; one compiled column is enough
  // to accept it, because the table can then be created again.
  auto drop = read_sink_db_config(spec(R"j({"table":"t","dropAndCreate":true})j", R"j({})j",
                                       R"j({"create_columns":[{"column":"a","type":"text"}]})j"));
  EXPECT_TRUE(drop.has_value()) << drop.error();
}

TEST(SinkDbConfig, DerivedListsAndDefaults) {
  auto c = read_sink_db_config(spec(
      R"j({"table":"orders","querySchema":"public","mode":"upsert","keyFields":" ,a, ,b ,","batchSize":"abc",
          "sinkColumns":[{"dbColumn":"a","dbType":"int","dbFunction":" upper({v}) ","isHashKey":true},
                         {"dbColumn":"off","enabled":false,"isKey":true}],
          "passthroughMasterDetail":true,"generatedKeyConfig":"{\"sourceDbColumn\":\"\",\"dbFunction\":\"nextval('s')\"}"})j",
      R"j({"dialect":"mysql","username":"u","ssl":" require "})j"));
  ASSERT_TRUE(c.has_value()) << c.error();
  // Splitting " ,a, ,b ," at the commas gives blank parts around "a" and "b ": parts are trimmed
  // and the blank ones dropped, so two names are left. The disabled column "off" adds nothing here
  // although it is marked as key.
  EXPECT_EQ(c->keyFields, (std::vector<std::string>{"a", "b"}));
  // The "public" given with this MySQL connection leaves no schema at all, while the "Public" in
  // the last settings of this test is kept with its capital letter.
  EXPECT_FALSE(c->connection.querySchema.has_value());
  EXPECT_EQ(c->connection.port, 3306);
  EXPECT_EQ(c->connection.user, "u");
  // A batch size that is not a number falls back to 1000; a number below the minimum is raised
  // instead, as the 0 further down that becomes 1.
  EXPECT_EQ(c->batchSize, 1000u);
  EXPECT_EQ(c->sourceDbColumn, "id");
  EXPECT_EQ(c->mappedColumns.size(), 1u);
  EXPECT_EQ(c->hashKeyColumns, (std::vector<std::string>{"a"}));
  ASSERT_TRUE(c->columnFunctions.has_value());
  // The expression is trimmed and its {v} rewritten to the $VALUE placeholder, so " upper({v}) "
  // becomes "upper($VALUE)".
  EXPECT_EQ(c->columnFunctions->at(0).expr, "upper($VALUE)");
  // The function for the generated key follows those of the mapped columns, under the key column's
  // name; generatedKeyFunctionRow records that this entry was added. Its settings arrive here as
  // JSON inside a string, in Refusals as an object: both forms are read.
  EXPECT_EQ(c->columnFunctions->at(1).column, "id");
  EXPECT_TRUE(c->generatedKeyFunctionRow);
  EXPECT_EQ(c->resourceId, "R1");
  // A merge needs no key fields when it has its own condition.
  auto merge = read_sink_db_config(spec(R"j({"table":"t","mode":"merge","mergeCondition":"target.a = source.a"})j"));
  EXPECT_TRUE(merge.has_value());
  auto zero = read_sink_db_config(spec(R"j({"table":"t","batchSize":0,"querySchema":"Public"})j"));
  EXPECT_EQ(zero->batchSize, 1u);
  EXPECT_EQ(zero->connection.querySchema, "Public");
}

// Returned by value, so a test may change its copy freely. Both columns are hash keys but only
// "id" is the primary key, and "customer_id" reads its value from the field "cust".
SinkDbConfig mapped_config() {
  auto c = read_sink_db_config(spec(
      R"j({"table":"t","querySchema":"sales","createIfNotExists":true,
          "sinkColumns":[{"dbColumn":"id","dbType":"int","nullable":false,"isPk":true,"isHashKey":true},
                         {"dbColumn":"customer_id","dbType":"text","sourceField":"cust","isHashKey":true}]})j"));
  return c.value();
}

TEST(SinkDbRequest, RowObjectsAndChunks) {
  SinkDbConfig c = mapped_config();
  Row row = row_new();
  row_set(row, "id", Value(std::int64_t{7}));
  row_set(row, "price", Value(decimal_parse("1.50").value()));
  // With a mapping, only mapped columns are written: "price" is left out, and "customer_id" is
  // null because the row has no field "cust".
  EXPECT_EQ(sink_db_row_object(c, row).dump(), R"j({"id":7,"customer_id":null})j");
  c.mappedColumns.clear();
  // Without a mapping every field of the row is written under its own name. The decimal travels as
  // tagged text, which keeps the trailing zero of 1.50.
  EXPECT_EQ(sink_db_row_object(c, row).dump(), R"j({"id":7,"price":{"$kx_decimal":"1.50"}})j");
  c.storedProcOncePerBatch = true;
  auto one = sink_db_chunk_rows(c, {sink_db_row_object(c, row), Json::parse(R"j({"id":8})j")});
  ASSERT_EQ(one.size(), 1u);
  // Once per batch, the two rows become a single record whose only field, "rows", holds them all
  // as JSON text; inside that text the decimal is a plain number again.
  EXPECT_EQ(one[0].dump(), R"j({"rows":{"$kx_json":"[{\"id\":7,\"price\":1.50},{\"id\":8}]"}})j");
  // An empty batch gives no record, so no call with an empty list.
  EXPECT_TRUE(sink_db_chunk_rows(c, {}).empty());
  c.mode = "truncate_insert";
  auto req = sink_db_write_config(c, {Json::parse(R"j({"id":1})j")});
  // The chunk request asks for a plain insert: were the emptying repeated with each chunk, a later
  // chunk would delete the rows of the earlier ones.
  EXPECT_EQ(req.mode, "insert");
  EXPECT_EQ(req.schema, "sales");
  EXPECT_EQ(req.batch_size, 1u);
  EXPECT_FALSE(req.pre_sql.has_value());
}

TEST(SinkDbRequest, KeyLookupCreateTableAndNames) {
  SinkDbConfig c = mapped_config();
  auto q = master_detail_key_query(c, Json::parse(R"j({"id":3,"customer_id":null})j"));
  ASSERT_TRUE(q.has_value()) << q.error();
  // Each hash key column gives one condition. In SQL a comparison with NULL is never true, so a
  // null value turns into IS NULL and takes no bind: two conditions, one bind.
  EXPECT_EQ(q->sql, "SELECT id FROM sales.t WHERE id = $1 AND customer_id IS NULL");
  EXPECT_EQ(q->binds.size(), 1u);
  EXPECT_EQ(create_table_sql(c, true).value(),
            "CREATE TABLE IF NOT EXISTS sales.t (\n  id int NOT NULL,\n  customer_id text,\n  PRIMARY KEY (id)\n)");
  // MySQL: every name between backticks, schema and table as two names, as in the insert.
  c.connection.dialect = "mysql";
  EXPECT_EQ(master_detail_key_query(c, Json::parse(R"j({"id":3,"customer_id":"x"})j"))->sql,
            "SELECT `id` FROM `sales`.`t` WHERE `id` = ? AND `customer_id` = ?");
  EXPECT_EQ(create_table_sql(c, true).value(),
            "CREATE TABLE IF NOT EXISTS `sales`.`t` (\n  `id` int NOT NULL,\n  `customer_id` text,\n  PRIMARY KEY "
            "(`id`)\n)");
  c.dropAndCreate = true;
  // With dropAndCreate the statement loses IF NOT EXISTS. The 26 characters compared reach just
  // past the opening parenthesis.
  EXPECT_EQ(create_table_sql(c, true)->substr(0, 26), "CREATE TABLE `sales`.`t` (");
  c.mappedColumns.clear();
  EXPECT_FALSE(create_table_sql(c, true).has_value());
  // Nothing mapped: the compiled columns, nullable and without a key; a mapping takes precedence.
  c.createColumns = {{"order_id", "text", "", true, false}, {"total", "numeric", "", true, false}};
  c.dropAndCreate = false;
  EXPECT_EQ(create_table_sql(c, true).value(),
            "CREATE TABLE IF NOT EXISTS `sales`.`t` (\n  `order_id` text,\n  `total` numeric\n)");
  // createColumns is still set here, yet only the mapped "id" appears in the statement.
  c.mappedColumns = {{"id", "int", "", false, false}};
  EXPECT_EQ(create_table_sql(c, true).value(), "CREATE TABLE IF NOT EXISTS `sales`.`t` (\n  `id` int NOT NULL\n)");
  // Dash, dot and blank each become "_" behind the "sp_" prefix, while the bytes of a UTF-8 letter
  // such as é pass unchanged.
  EXPECT_EQ(savepoint_name("node-1.a b"), "sp_node_1_a_b");
  EXPECT_EQ(savepoint_name("\xC3\xA9t\xC3\xA9"), "sp_\xC3\xA9t\xC3\xA9");
}

}  // namespace
}  // namespace kx
