// A database node whose resource password names a secret that neither the environment
// nor the keyring holds fails before it connects. The test role's password is the
// reference text itself, so a node that sent the text as written would log in and
// leave its marks in the database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "engine/exec/resource_pools.hpp"
#include "nodes/db/sink_db.hpp"
#include "nodes/db/source_db.hpp"
#include "nodes/row_node_harness.hpp"
#include "support/db/db_servers.hpp"

namespace kx {
namespace db_node_secrets_test {

// The test clears this variable itself, so a value inherited from the shell cannot resolve the
// reference. The keyring must not hold the name either, or the password would resolve and the
// expected error would not come.
constexpr const char* kSecret = "KX_DB_NODE_TEST_UNSET_SECRET";
constexpr const char* kRole = "kx_secret_ref_login";

// The node's own result next to what the event bus saw, so that a node that connects first and
// fails afterwards can be told from one that fails before connecting.
struct Outcome {
  NodeOutcome result;
  bool connected = false;
};

Outcome run(const std::string& type, Json props, Json resource) {
  NodeContext ctx = test::spec_node_context(
      "db1", Json{{"props", std::move(props)}, {"resource", std::move(resource)}, {"resourceId", "res-secret"},
                  {"config", Json::object()}});
  ctx.pools = std::make_shared<ResourcePoolRegistry>(ConnectionTable{});
  // Taken before the node runs, so the scan below covers the events of this run and not those of
  // the case before it, which uses the same node id.
  const std::uint64_t cursor = test::bus_cursor();
  Outcome out;
  if (type == "source_db") {
    auto [tx, rx] = row_channel();
    // Reads the source's output on a second thread, because run_source_db holds this one until the
    // source ends. The join has to come after that call.
    std::thread drainer([r = std::move(rx)]() mutable { test::drain(r); });
    out.result = run_source_db(ctx, std::nullopt, std::move(tx));
    drainer.join();
  } else {
    Row row = row_new();
    row_set(row, "id", Value(std::int64_t{7}));
    out.result = run_sink_db(ctx, test::input_of({std::move(row)}), std::nullopt);
  }
  for (const BusRecord& rec : event_bus_read(cursor).events)
    if (const auto* e = std::get_if<ConnectionOpened>(&rec.event); e && e->node_id == "db1") out.connected = true;
  return out;
}

TEST(DbNodeSecrets, UnsetPasswordSecretFailsBeforeConnecting) {
  KX_DB_OR_SKIP(db, "postgresql");
  ::unsetenv(kSecret);
  // Doubled braces are literal braces in fmt and the middle pair is the placeholder, which gives
  // ${KX_DB_NODE_TEST_UNSET_SECRET}.
  const std::string reference = fmt::format("${{{}}}", kSecret);
  // Clears what an aborted run left. The tables go before the role, since PostgreSQL refuses to
  // drop a role that still holds grants.
  db.exec(fmt::format("DROP TABLE IF EXISTS kx_secret_marks, kx_secret_rows"));
  db.exec(fmt::format("DROP ROLE IF EXISTS {}", kRole));
  db.exec(fmt::format("CREATE ROLE {} LOGIN PASSWORD '{}'", kRole, reference));
  db.exec("CREATE TABLE kx_secret_marks (n INT)");
  db.exec("CREATE TABLE kx_secret_rows (id INT)");
  // The function runs with its caller's rights. Without this grant a node that did log in would
  // fail on permissions, and the zero counts at the end would prove nothing.
  db.exec(fmt::format("GRANT ALL ON kx_secret_marks, kx_secret_rows TO {}", kRole));
  // The source's query leaves a mark when it runs.
  db.exec("CREATE OR REPLACE FUNCTION kx_secret_mark() RETURNS SETOF INT LANGUAGE sql AS "
          "$$ INSERT INTO kx_secret_marks VALUES (1) RETURNING n $$");
  Json resource = db.resource();
  resource["user"] = kRole;
  resource["password"] = reference;

  struct Case {
    const char* type;
    Json props;
  };
  const Case cases[] = {
      {"source_db", Json{{"query", "SELECT * FROM kx_secret_mark()"}}},
      {"sink_db", Json{{"table", "kx_secret_rows"}, {"preSql", "INSERT INTO kx_secret_marks VALUES (2)"}}},
  };
  // A failing ASSERT leaves the test before its cleanup; the IF EXISTS drops and CREATE OR REPLACE
  // above let the next run start all the same.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Outcome out = run(c.type, c.props, resource);
    ASSERT_FALSE(out.result.has_value());
    EXPECT_EQ(out.result.error(),
              fmt::format("{} db1: secret {} is not set: store it in the keyring or set the environment variable {}",
                          c.type, kSecret, kSecret));
    EXPECT_FALSE(out.connected);
  }
  EXPECT_EQ(db.rows("SELECT count(*) FROM kx_secret_marks"), std::vector<std::string>{"0"});
  EXPECT_EQ(db.rows("SELECT count(*) FROM kx_secret_rows"), std::vector<std::string>{"0"});
  db.exec("DROP TABLE kx_secret_marks, kx_secret_rows");
  db.exec("DROP FUNCTION kx_secret_mark()");
  db.exec(fmt::format("DROP ROLE {}", kRole));
}

}  // namespace db_node_secrets_test
}  // namespace kx
