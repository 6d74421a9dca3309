// The request records of the database commands as the dispatcher reads them: the first
// failure names the argument and the problem; nothing reaches a database.
#include <gtest/gtest.h>

#include "commands/commands_test_util.hpp"

namespace kx {
namespace db_requests_test {

// The baseline request is complete for the `db_write` cases, so each case can spoil one part of it
// and the reported error has a single cause. The path "/nowhere.db" is never opened, because these
// requests fail while they are being read.
Json write_keys() {
  return Json::parse(R"({"connection": {"dialect": "sqlite", "database": "/nowhere.db"}, "table": "t",
                         "mode": "insert", "rows": [], "batchSize": 1, "onConstraintError": "stop"})");
}

// Works on its own copy, so the object passed in keeps its keys. Erasing a key that is absent
// changes nothing.
Json without(Json object, std::initializer_list<const char*> keys) {
  for (const char* k : keys) object.erase(k);
  return object;
}

// Adds the key or replaces its value: the cases use it both for the new "txId" and for the
// existing "batchSize".
Json with(Json object, const char* key, Json value) {
  object[key] = std::move(value);
  return object;
}

TEST(DbRequests, FirstProblemOfEachRequestIsNamed) {
  // One element more than the 16 a connection takes as an array. The commands word the same excess
  // differently, so the array goes through both `db_write` and `db_tx_xa_prepare`.
  const Json seventeen = Json::parse(R"(["sqlite", null, null, null, null, null, null, null, null, null, null, null,
                                          null, null, null, null, null])");
  Json tx_write = with(write_keys(), "txId", "t1");
  // `error` is only the tail of the message. Where two fields are absent, the first one read is
  // named: without "rows" the baseline reports `txId`, and once "txId" is added it reports `rows`.
  struct Case {
    const char* command;
    Json request;
    std::string error;
  } cases[] = {
      {"db_write", without(write_keys(), {"batchSize", "onConstraintError"}), "missing field `batchSize`"},
      {"db_write", with(write_keys(), "batchSize", "500"), "invalid type: string \"500\", expected usize"},
      {"db_write", with(write_keys(), "batchSize", 500.0), "invalid type: floating point `500.0`, expected usize"},
      {"db_write", with(write_keys(), "connection", seventeen), "invalid length 17, expected fewer elements in array"},
      {"db_write", with(write_keys(), "keyConditions", Json::parse("[[]]")),
       "invalid length 0, expected struct DbKeyCondition with 3 elements"},
      {"db_write", with(write_keys(), "keyFields", Json::parse(R"(["a", 1])")),
       "invalid type: integer `1`, expected a string"},
      {"db_tx_write", without(write_keys(), {"rows"}), "missing field `txId`"},
      {"db_tx_write", without(tx_write, {"rows"}), "missing field `rows`"},
      {"db_tx_xa_prepare", with(tx_write, "connection", seventeen),
       "invalid length 17, expected 16 elements in sequence"},
      {"db_tx_xa_prepare", Json::array({"t1"}), "invalid type: sequence, expected struct DbTxXaPrepareRequest"},
      {"db_tx_commit", Json::array(), "invalid length 0, expected struct DbTxFinishRequest with 1 element"},
      {"db_tx_rollback", Json{{"txId", 7}}, "invalid type: integer `7`, expected a string"},
      {"db_query", Json{{"connection", {{"dialect", "postgresql"}, {"port", 65536}}}, {"query", "q"}},
       "invalid value: integer `65536`, expected u16"},
      {"db_query", Json{{"connection", {{"dialect", "postgresql"}, {"ssl", true}}}, {"query", "q"}},
       "invalid type: boolean `true`, expected a string"},
      {"db_query", Json::object(), "missing field `connection`"},
      {"db_list_constraints", Json{{"connection", {{"dialect", "sqlite"}}}, {"table", nullptr}},
       "invalid type: null, expected a string"},
      {"db_query_stream", Json{{"connection", {{"dialect", "sqlite"}}}, {"query", "q"}, {"streamId", "s"}},
       "missing field `stream_id`"},
      {"db_query_stream", Json{{"connection", {{"dialect", "sqlite"}}}, {"query", "q"}, {"stream_id", "s"}, {"timeout", 2.5}},
       "invalid type: floating point `2.5`, expected u64"},
      {"db_tx_xa_finish", Json{{"txId", "t"}, {"connection", {{"dialect", "mysql"}}}}, "missing field `action`"},
  };
  for (const Case& c : cases) {
    // Every command here takes its one argument under the key "request", which is also the key the
    // error text quotes.
    const CommandReply reply = invoke_command(c.command, Json{{"request", c.request}});
    // A reply that holds a value has no error to read, so the test has to stop here.
    ASSERT_FALSE(reply.has_value()) << c.command << " " << c.request.dump();
    EXPECT_EQ(reply.error(), "invalid args `request` for command `" + std::string(c.command) + "`: " + c.error)
        << c.request.dump();
  }
}

}  // namespace db_requests_test
}  // namespace kx
