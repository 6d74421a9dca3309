// The master-detail pass-through against the real test databases: repeats served by the
// identity map, a master already in the table found in insert mode, generated keys per
// dialect, refused masters under both policies, the output field, a gone receiver and
// the deferred first-row step. Also the identity map's key text.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "connect/writes/identity_map.hpp"
#include "connect/writes/master_detail_chunk.hpp"
#include "connect/writes/master_detail_pass.hpp"
#include "connect/writes/row_writer.hpp"
#include "connect/odbc/odbc_pool.hpp"
#include "support/db/db_servers.hpp"
#include "connect/odbc/informix_emulation.hpp"
#include "engine/rows/row_json.hpp"
#include "engine/values/value_json.hpp"

namespace kx {
namespace master_detail_test {

using testing_db::TestDb;

// Checks that a master row is written once, that its key is put on the forwarded row, and that a
// repeat takes its key from an identity map instead of being written again. The map and its key
// text are tested without a database. The parameterised tests then send JSON rows through channels
// into master_detail_pass_rows on three dialects. The last two drive the chunk form inside an open
// transaction and the ODBC path for Informix. The database tests share one table shape, a
// generated id beside code and name, which the helpers rely on.
TEST(IdentityMap, KeyTextFollowsKeyOrderWithNullForMissing) {
  struct Case {
    std::vector<std::string> fields;
    const char* row;
    const char* text;
  };
  // Values follow the order of the field list, not of the JSON object: fields code, id on a row
  // that starts with id still put the code first. A decimal keeps its wrapped form, so the scale
  // of 1.50 stays in the key. A row that is not an object yields null for the field.
  const Case cases[] = {
      {{"id", "code"}, R"({"code":"A","id":7})", R"([7,"A"])"},
      {{"id", "code"}, R"({"id":7})", R"([7,null])"},
      {{"code", "id"}, R"({"id":7,"code":"A \"q\""})", R"(["A \"q\"",7])"},
      {{"p"}, R"({"p":{"$kx_decimal":"1.50"}})", R"([{"$kx_decimal":"1.50"}])"},
      {{"id"}, R"([1,2])", R"([null])"},
  };
  for (const auto& c : cases) EXPECT_EQ(key_values_json(c.fields, Json::parse(c.row)), c.text) << c.row;
  Json bad = Json::object();
  bad["id"] = std::string("\xff\xfe");
  EXPECT_EQ(key_values_json({"id"}, bad), "");  // not UTF-8: no key text at all
}

TEST(IdentityMap, OnlyWithPassThroughAndHashKeys) {
  SinkDbConfig c;
  c.hashKeyColumns = {"code"};
  EXPECT_FALSE(new_identity_map(c));
  c.passthroughMasterDetail = true;
  auto map = new_identity_map(c);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->key_fields, std::vector<std::string>{"code"});
  identity_remember(*map, "[1]", Value{std::int64_t{5}});
  identity_remember(*map, "[1]", Value{std::int64_t{6}});  // the first key stays
  ASSERT_NE(identity_find(*map, "[1]"), nullptr);
  EXPECT_EQ(value_to_json(*identity_find(*map, "[1]")), Json(5));
  // The pass-through flag is still on here, so the missing map is due to the empty key list alone.
  c.hashKeyColumns.clear();
  EXPECT_FALSE(new_identity_map(c));
}

// Each dialect generates keys in its own way. In SQLite an INTEGER PRIMARY KEY column is an alias
// of the rowid and fills itself, so it needs no extra keyword.
std::string key_column(const std::string& d) {
  if (d == "postgresql") return "id SERIAL PRIMARY KEY";
  if (d == "mysql") return "id INT AUTO_INCREMENT PRIMARY KEY";
  return "id INTEGER PRIMARY KEY";
}

// Settings the tests start from and then adjust. The column code identifies a master for the
// identity map and, in upsert mode, is also the key field that decides between insert and update.
SinkDbConfig master_config(const std::string& dialect, const std::string& table, const std::string& mode) {
  SinkDbConfig c;
  c.connection.dialect = dialect;
  c.table = table;
  c.mode = mode;
  c.passthroughMasterDetail = true;
  c.hashKeyColumns = {"code"};
  // Only code and name are mapped: the database generates the id, and an extra input field such as
  // code_id is not written to the table.
  c.mappedColumns = {MappedColumn{"code", "", "", true, false}, MappedColumn{"name", "", "", true, false}};
  c.onConstraintError = "stop";
  if (mode == "upsert") c.keyFields = std::vector<std::string>{"code"};
  return c;
}

// Rows forwarded before an error stay in out, so a failed run can still be checked for what it had
// passed on.
struct Run {
  std::expected<MasterDetailCounts, std::string> result;
  std::vector<Row> out;
};

// Runs the whole pass on one thread. The input is queued and its sender destroyed beforehand, so
// the pass meets the end of input instead of waiting for more. The output is read only after the
// pass returns, so test inputs have to stay small enough for the channels.
Run pass(TestDb& db, const SinkDbConfig& c, const char* rows_json, bool with_output = true,
         const BeforeFirstRow& before_first = {}) {
  auto [in_tx, in_rx] = row_channel();
  for (auto& r : Json::parse(rows_json)) in_tx.send(row_from_json_object(r));
  { auto drop = std::move(in_tx); }
  auto [out_tx, out_rx] = row_channel(100);
  NodeIdentity node{"run", "lane", "master", "Master"};
  Run run{master_detail_pass_rows(node, db.pool(), c, in_rx, with_output ? &out_tx : nullptr, WriteClock::now(), {},
                                  before_first),
          {}};
  { auto drop = std::move(out_tx); }
  while (auto r = out_rx.try_recv()) run.out.push_back(std::move(*r));
  return run;
}

// Renders each row as code=key in JSON text, for example "A"=1 with the quotes kept around the
// code. A field that is absent shows as ?, which differs from null for a field that is present
// without a value. The default field name is the one the pass uses when no output field is
// configured.
std::vector<std::string> forwarded(const std::vector<Row>& rows, const std::string& field = "__generated_id") {
  std::vector<std::string> out;
  for (const Row& r : rows) {
    const Value* code = row_get(r, "code");
    const Value* key = row_get(r, field);
    out.push_back(fmt::format("{}={}", code ? value_to_json(*code).dump() : "?", key ? value_to_json(*key).dump() : "?"));
  }
  return out;
}

class MasterDetail : public ::testing::TestWithParam<const char*> {
protected:
  // Dropping the table first keeps rows and ids of an earlier mode or run out of the counts. The
  // extra text lands directly after the name column, so it has to start with a comma.
  void make_table(TestDb& db, const std::string& t, const std::string& extra = "") {
    db.exec("DROP TABLE IF EXISTS " + t);
    // MySQL cannot put a unique index on a TEXT column without a prefix length, and some tests
    // index code.
    const std::string text = db.dialect() == "mysql" ? "VARCHAR(40)" : "TEXT";
    db.exec(fmt::format("CREATE TABLE {} ({}, code {}, name {}{})", t, key_column(db.dialect()), text, text, extra));
  }
};

TEST_P(MasterDetail, RepeatsServedByIdentityMapWithGeneratedKeys) {
  KX_DB_OR_SKIP(db, GetParam());
  const std::string t = std::string("kx_md_rep_") + GetParam();
  for (const char* mode : {"insert", "upsert", "truncate_insert"}) {
    // Upsert needs a unique constraint on code to detect the conflict. SQLite gets it as a
    // separate index on the next line, and the other modes run without one.
    make_table(db, t, db.dialect() == "sqlite" || std::string(mode) != "upsert" ? "" : ", UNIQUE (code)");
    if (std::string(mode) == "upsert" && db.dialect() == "sqlite") db.exec("CREATE UNIQUE INDEX " + t + "_u ON " + t + " (code)");
    auto c = master_config(db.dialect(), t, mode);
    auto run = pass(db, c, R"([{"code":"A","name":"a"},{"code":"B","name":"b"},{"code":"A","name":"a2"},
                               {"code":"C","name":"c"},{"code":"B","name":"b2"}])");
    ASSERT_TRUE(run.result.has_value()) << mode << ": " << run.result.error();
    EXPECT_EQ(run.result->rows_in, 5u);
    // Of the five rows A, B, A, C, B only the first of each code is written. rows_out therefore
    // counts writes, 3, although all five rows are forwarded.
    EXPECT_EQ(run.result->rows_out, 3u) << mode;
    EXPECT_EQ(run.result->query_count, 3u);
    EXPECT_EQ(run.result->rows_rejected, 0u);
    auto ids = db.rows("SELECT code, id FROM " + t + " ORDER BY id");
    ASSERT_EQ(ids.size(), 3u) << mode;
    // Lines look like "A|1", so the first character is the code and the id starts at index 2. This
    // works only for codes of one letter.
    auto id_of = [&](char code) {
      for (auto& line : ids)
        if (line[0] == code) return line.substr(2);
      return std::string("?");
    };
    EXPECT_EQ(forwarded(run.out), (std::vector<std::string>{
                                      fmt::format("\"A\"={}", id_of('A')), fmt::format("\"B\"={}", id_of('B')),
                                      fmt::format("\"A\"={}", id_of('A')), fmt::format("\"C\"={}", id_of('C')),
                                      fmt::format("\"B\"={}", id_of('B'))}))
        << mode;
    // The key is a number on every dialect, and the forwarded row keeps its other fields.
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(value_kind(*row_get(run.out[0], "__generated_id")), ValueKind::Int);
    // The third row is the repeat of A. It takes over the key of the first but keeps its own name,
    // which never reaches the table.
    EXPECT_EQ(value_to_json(*row_get(run.out[2], "name")), Json("a2"));
  }
}

TEST_P(MasterDetail, ExistingMasterFoundInInsertMode) {
  KX_DB_OR_SKIP(db, GetParam());
  const std::string t = std::string("kx_md_old_") + GetParam();
  make_table(db, t);
  // The id is set by hand to 77, so a key that was looked up can be told from a generated one.
  db.exec("INSERT INTO " + t + " (id, code, name) VALUES (77, 'X', 'old')");
  auto c = master_config(db.dialect(), t, "insert");
  auto run = pass(db, c, R"([{"code":"X","name":"new"},{"code":"Y","name":"y"},{"code":"X","name":"again"}])");
  ASSERT_TRUE(run.result.has_value()) << run.result.error();
  // X is found and Y inserted, so one write is counted; the lookup of X adds nothing to
  // query_count either.
  EXPECT_EQ(run.result->rows_out, 1u);
  EXPECT_EQ(run.result->query_count, 1u);
  auto rows = db.rows("SELECT code, name FROM " + t + " ORDER BY code");
  // The name is still "old": a master that is found lends its key and is not updated.
  EXPECT_EQ(rows, (std::vector<std::string>{"X|old", "Y|y"}));
  ASSERT_EQ(run.out.size(), 3u);
  // Only the X rows are compared, because the id generated for Y depends on the dialect: an
  // explicit 77 moves MySQL's counter but not PostgreSQL's sequence.
  EXPECT_EQ(forwarded(run.out)[0], "\"X\"=77");
  EXPECT_EQ(forwarded(run.out)[2], "\"X\"=77");

  // Upsert never looks up: the existing row is updated and its key returned where the
  // dialect reports one.
  if (db.dialect() != "sqlite") {
    db.exec("CREATE UNIQUE INDEX " + t + "_u ON " + t + " (code)");
    auto up = master_config(db.dialect(), t, "upsert");
    // Z is new and comes first, so a key left over from its insert would show on X as something
    // other than 77.
    auto run2 = pass(db, up, R"([{"code":"Z","name":"new"},{"code":"X","name":"upd"}])");
    ASSERT_TRUE(run2.result.has_value()) << run2.result.error();
    EXPECT_EQ(run2.result->rows_out, 2u);
    EXPECT_EQ(forwarded(run2.out)[1], "\"X\"=77");
    EXPECT_EQ(db.rows("SELECT name FROM " + t + " WHERE code = 'X'"), std::vector<std::string>{"upd"});
  }
}

TEST_P(MasterDetail, RefusedMasterIsRejectedUnderSkipAndEndsUnderStop) {
  KX_DB_OR_SKIP(db, GetParam());
  const std::string t = std::string("kx_md_ref_") + GetParam();
  make_table(db, t);
  db.exec("DROP TABLE IF EXISTS " + t);
  const std::string text = db.dialect() == "mysql" ? "VARCHAR(40)" : "TEXT";
  // NOT NULL on code is what makes the database refuse the second row.
  db.exec(fmt::format("CREATE TABLE {} ({}, code {} NOT NULL, name {})", t, key_column(db.dialect()), text, text));
  auto c = master_config(db.dialect(), t, "insert");
  // Without hash keys there is no identity map, so the second pass below can write code A again
  // instead of reusing the first one.
  c.hashKeyColumns.clear();  // every row written
  c.onConstraintError = "skip";
  const char* rows = R"([{"code":"A","name":"a"},{"code":null,"name":"bad"},{"code":"B","name":"b"}])";
  auto run = pass(db, c, rows);
  ASSERT_TRUE(run.result.has_value()) << run.result.error();
  EXPECT_EQ(run.result->rows_in, 3u);
  EXPECT_EQ(run.result->rows_out, 2u);
  EXPECT_EQ(run.result->rows_rejected, 1u);
  ASSERT_EQ(run.out.size(), 2u);  // the refused master is not forwarded with a Null key
  EXPECT_EQ(value_to_json(*row_get(run.out[1], "code")), Json("B"));
  EXPECT_NE(value_kind(*row_get(run.out[1], "__generated_id")), ValueKind::Null);

  c.onConstraintError = "stop";
  auto stopped = pass(db, c, rows);
  ASSERT_FALSE(stopped.result.has_value());
  EXPECT_TRUE(stopped.result.error().starts_with("SinkDB row error: ")) << stopped.result.error();
  EXPECT_EQ(stopped.out.size(), 1u);  // the row before stays written and forwarded
  // The skip pass wrote A and B and the stop pass wrote A before failing, which makes 3. The B
  // after the bad row was not written the second time.
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM " + t), std::vector<std::string>{"3"});
}

TEST_P(MasterDetail, OutputFieldReplacedAndMissingOutputOrGoneReceiver) {
  KX_DB_OR_SKIP(db, GetParam());
  const std::string t = std::string("kx_md_out_") + GetParam();
  make_table(db, t);
  auto c = master_config(db.dialect(), t, "insert");
  c.outputFieldName = "code_id";
  auto run = pass(db, c, R"([{"code_id":"old","code":"A","name":"a"}])");
  ASSERT_TRUE(run.result.has_value()) << run.result.error();
  ASSERT_EQ(run.out.size(), 1u);
  EXPECT_EQ(run.out[0].schema->columns.front(), "code_id");  // replaced in place
  EXPECT_EQ(value_kind(run.out[0].values.front()), ValueKind::Int);

  // With no output channel the masters are still written and counted.
  auto no_edge = pass(db, c, R"([{"code":"B"},{"code":"C"}])", false);
  ASSERT_TRUE(no_edge.result.has_value()) << no_edge.result.error();
  EXPECT_EQ(no_edge.result->rows_out, 2u);

  // A receiver that has gone ends the loop without error; later rows stay unread.
  auto [in_tx, in_rx] = row_channel();
  for (const char* code : {"D", "E", "F"}) in_tx.send(row_from_json_object(Json{{"code", code}}));
  { auto drop = std::move(in_tx); }
  // The channels are built by hand because pass keeps its receiver open, while this case needs it
  // gone before the first send.
  auto [out_tx, out_rx] = row_channel(10);
  { auto drop = std::move(out_rx); }
  NodeIdentity node{"run", "lane", "master", "Master"};
  auto gone = master_detail_pass_rows(node, db.pool(), c, in_rx, &out_tx, WriteClock::now(), {});
  ASSERT_TRUE(gone.has_value()) << gone.error();
  // D is taken, its forwarding fails and the loop ends, which leaves E and F of the three rows in
  // the queue.
  EXPECT_EQ(gone->rows_in, 1u);
  EXPECT_EQ(in_rx.queued(), 2u);
}

TEST_P(MasterDetail, FirstRowStepRunsOnceAndNeverAfterStop) {
  KX_DB_OR_SKIP(db, GetParam());
  const std::string t = std::string("kx_md_first_") + GetParam();
  make_table(db, t);
  auto c = master_config(db.dialect(), t, "truncate_insert");
  int calls = 0, at_end = 0;
  // Returning an empty expected means success, and the flag adds 1 to at_end only when the step
  // ran because the input ended.
  BeforeFirstRow step = [&](bool input_ended) -> std::expected<void, std::string> {
    ++calls;
    at_end += input_ended;
    return {};
  };
  ASSERT_TRUE(pass(db, c, R"([{"code":"A"},{"code":"B"}])", true, step).result.has_value());
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(pass(db, c, "[]", true, step).result.has_value());
  EXPECT_EQ(calls, 2);  // an empty input: at its end
  // The pass with two rows called the step with false and the empty one with true, so two calls
  // give an at_end of 1.
  EXPECT_EQ(at_end, 1);

  BeforeFirstRow failing = [](bool) { return std::expected<void, std::string>(std::unexpected("TRUNCATE failed: no")); };
  auto failed = pass(db, c, R"([{"code":"Z"}])", true, failing);
  ASSERT_FALSE(failed.result.has_value());
  EXPECT_EQ(failed.result.error(), "TRUNCATE failed: no");
  // The step runs before the first write, so its failure leaves no Z in the table.
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM " + t + " WHERE code = 'Z'"), std::vector<std::string>{"0"});

  auto [in_tx, in_rx] = row_channel();
  std::stop_source stop;
  // Stop is requested before the pass begins. The sender stays open and sends nothing, so the end
  // of the input cannot be what ends this pass.
  stop.request_stop();
  NodeIdentity node{"run", "lane", "master", "Master"};
  auto r = master_detail_pass_rows(node, db.pool(), c, in_rx, nullptr, WriteClock::now(), stop.get_token(), step);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), kWriteStopped);
  EXPECT_EQ(calls, 2);
}

INSTANTIATE_TEST_SUITE_P(Dialects, MasterDetail, ::testing::Values("postgresql", "mysql", "sqlite"));

}  // namespace
}  // namespace kx

namespace kx {
namespace master_detail_test {

// Pairs each row with the object built from it for writing. The object has to be made before the
// row is moved into the entry, since it is read from that row.
std::vector<MasterChunkEntry> chunk_of(const SinkDbConfig& c, const char* rows_json) {
  std::vector<MasterChunkEntry> out;
  for (auto& r : Json::parse(rows_json)) {
    Row row = row_from_json_object(r);
    Json object = sink_db_row_object(c, row);
    out.push_back({std::move(row), std::move(object)});
  }
  return out;
}

TEST(MasterDetailChunk, FailingRowRollsTheChunkBackAndKeysCarryAcrossChunks) {
  KX_DB_OR_SKIP(db, "postgresql");
  const std::string t = "kx_md_chunk";
  db.exec("DROP TABLE IF EXISTS " + t);
  db.exec("CREATE TABLE " + t + " (id SERIAL PRIMARY KEY, code TEXT NOT NULL, name TEXT)");
  auto c = master_config("postgresql", t, "insert");
  NodeIdentity node{"run", "lane", "md-1", "Master"};
  // The chunk function works on a PgConnection, so the test takes the PostgreSQL pool out of the
  // variant; std::get throws if another kind is held.
  auto& pool = std::get<std::shared_ptr<PgPool>>(db.pool().pool);
  auto lease = pool->acquire();
  ASSERT_TRUE(lease.has_value()) << lease.error();
  // This reference points into the lease, which must stay alive until after the COMMIT.
  PgConnection& conn = **lease;
  // The caller owns the transaction. The chunks run inside it under a savepoint, so a failed chunk
  // can be undone while the work of earlier chunks stays.
  ASSERT_TRUE(conn.exec("BEGIN").has_value());
  // One state serves all three chunks and carries the counts and the known masters from one to the
  // next.
  auto state = master_detail_state(c);
  const std::string sp = savepoint_name(node.node_id);

  auto first = master_detail_tx_chunk(state, conn, sp, chunk_of(c, R"([{"code":"A"},{"code":"B"},{"code":"A"}])"), node,
                                      WriteClock::now(), {});
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_EQ(first->size(), 3u);
  EXPECT_EQ(forwarded(*first)[0], forwarded(*first)[2]);
  EXPECT_EQ(state.counts.rows_out, 2u);

  // The third row fails under "stop": the two writes before it are undone with the chunk.
  c.onConstraintError = "stop";
  // C and D are written before the null code fails, and E is not reached. None of them appears in
  // the final list.
  auto failed = master_detail_tx_chunk(
      state, conn, sp, chunk_of(c, R"([{"code":"C"},{"code":"D"},{"code":null},{"code":"E"}])"), node, WriteClock::now(), {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("SinkDB row error: ")) << failed.error();

  // Under "skip" the refused row is left out; a master of an earlier chunk is reused.
  c.onConstraintError = "skip";
  auto skipped = master_detail_tx_chunk(state, conn, sp, chunk_of(c, R"([{"code":"F"},{"code":null},{"code":"A"}])"),
                                        node, WriteClock::now(), {});
  ASSERT_TRUE(skipped.has_value()) << skipped.error();
  ASSERT_EQ(skipped->size(), 2u);
  // A was written by the first chunk, so here it gets the same key without a new insert.
  EXPECT_EQ(forwarded(*skipped)[1], forwarded(*first)[0]);
  // Only the row refused under skip is counted; the one that ended the chunk under stop is not.
  EXPECT_EQ(state.counts.rows_rejected, 1u);
  // PostgreSQL rejects further statements after an error until a rollback, so the chunks and this
  // COMMIT can succeed only because the failed rows were rolled back to a savepoint.
  ASSERT_TRUE(conn.exec("COMMIT").has_value());
  EXPECT_EQ(db.rows("SELECT code FROM " + t + " ORDER BY id"), (std::vector<std::string>{"A", "B", "F"}));
}

}  // namespace
}  // namespace kx

namespace kx {
namespace master_detail_test {

// Keys read the Informix way (DBINFO after the INSERT) against emulated Informix.
TEST(MasterDetailOdbc, EmulatedInformixKeysAndRepeats) {
  KX_ODBC_OR_SKIP(pg_cs, "pg");
  const std::string cs = testing_db::informix_schema(pg_cs, "kx_md_ifx");
  ASSERT_FALSE(cs.empty());
  auto c = testing_db::odbc_open(cs, "informix");
  ASSERT_TRUE(c);
  // Confirms the connection works in the test's own schema before a table is created there.
  ASSERT_EQ(testing_db::odbc_texts(*c, "SELECT current_schema()"), std::vector<std::string>{"kx_md_ifx"});
  testing_db::odbc_exec(*c, "CREATE TABLE kx_md_ifx (id SERIAL PRIMARY KEY, code VARCHAR(20), name VARCHAR(20))");
  // The fixed id 500 marks a key that was looked up, since the generated ones start low.
  testing_db::odbc_exec(*c, "INSERT INTO kx_md_ifx (id, code, name) VALUES (500, 'OLD', 'kept')");
  auto pool = odbc_connect(cs, "informix", 10, 2);
  ASSERT_TRUE(pool.has_value()) << pool.error();
  PoolHandle handle{*pool};

  auto cfg = master_config("informix", "kx_md_ifx", "insert");
  auto [in_tx, in_rx] = row_channel();
  for (const char* code : {"A", "B", "A", "OLD"}) in_tx.send(row_from_json_object(Json{{"code", code}, {"name", "n"}}));
  { auto drop = std::move(in_tx); }
  auto [out_tx, out_rx] = row_channel(10);
  NodeIdentity node{"run", "lane", "master", "Master"};
  auto done = master_detail_pass_rows(node, handle, cfg, in_rx, &out_tx, WriteClock::now(), {});
  ASSERT_TRUE(done.has_value()) << done.error();
  // A and B are inserted, the second A comes from the identity map and OLD is found in the table,
  // so four rows cause two writes.
  EXPECT_EQ(done->rows_out, 2u);
  { auto drop = std::move(out_tx); }
  std::vector<Row> out;
  while (auto r = out_rx.try_recv()) out.push_back(std::move(*r));
  auto ids = testing_db::odbc_texts(*c, "SELECT code, id FROM kx_md_ifx WHERE code <> 'OLD' ORDER BY id");
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(forwarded(out), (std::vector<std::string>{"\"A\"=" + ids[0].substr(2), "\"B\"=" + ids[1].substr(2),
                                                      "\"A\"=" + ids[0].substr(2), "\"OLD\"=500"}));
  // The pool is closed before its schema is dropped, so none of its connections is still working
  // there.
  odbc_pool_close(*pool);
  testing_db::drop_informix_schema(pg_cs, "kx_md_ifx");
}

}  // namespace
}  // namespace kx
