// A runner's two-phase group over two PostgreSQL databases, ended in its commit phase:
// the runner killed (SIGKILL) after both PREPAREs while the second COMMIT PREPARED is
// held back, or interrupted twice while it is; the next run finishes the group before
// its own work. Afterwards nothing of these runs is left in pg_prepared_xacts and both
// databases hold the same rows. Database b is reached through a proxy that holds
// the chunk carrying "COMMIT PREPARED".
#include <signal.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "runtime_test_util.hpp"
#include "support/db/db_servers.hpp"
#include "support/fault_proxy.hpp"

namespace kx {
namespace runner_xa_test {

using runtime_test::Child;
using runtime_test::TempFolder;
using runtime_test::TestKey;
using testing_util::FaultProxy;

// A source of three rows: the Repeat body copies its counter into field n and emits, which the
// tests read back as "1,2,3". The id doubles as the label.
Json generator(const std::string& id) {
  Json node = Json::parse(R"({"node_type":"script","config":{},"spec":{"props":{"sourceMode":"genera"},
      "config":{"body":[{"kind":"Repeat","count":{"kind":"Literal","value":3},"varName":"i","body":[
        {"kind":"Assign","field":"n","expr":{"kind":"FieldRef","input":"__local","field":"i"}},{"kind":"Emit"}]}]}}})");
  node["node_id"] = id;
  node["label"] = id;
  return node;
}

// Sets up one table in each of two databases and a sealed plan that loads both in one xa
// transaction. The runner reaches a directly and b through the proxy, while the test's own
// connections bypass the proxy, so an armed fault touches only the runner's traffic to b.
class RunnerXa : public ::testing::Test {
protected:
  void SetUp() override {
    KX_SERVER_OR_SKIP(found, "KX_TEST_PG");
    server_ = found;
    // Short: the run id is the gid's first part, and a gid must not need shortening here.
    table_ = fmt::format(
        "kx_xa{:08x}",
        std::hash<std::string>{}(::testing::UnitTest::GetInstance()->current_test_info()->name()) & 0xffffffffu);
    auto admin = connect(server_);
    ASSERT_TRUE(admin);
    for (const char* db : {"kx_xa_run_a", "kx_xa_run_b"}) {
      // Up to 50 tries, 100 ms apart. The result of CREATE DATABASE is ignored because the count
      // query decides: the loop ends once the database exists, whoever created it.
      for (int i = 0; i < 50 && scalar(*admin, fmt::format("SELECT count(*) FROM pg_database WHERE datname = '{}'",
                                                            db)) != "1";
           ++i) {
        (void)admin->exec(fmt::format("CREATE DATABASE {}", db));  // another test process may do it first
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    // Both are the same server and differ only in the database name, which is enough to need two
    // separate prepared transactions.
    a_ = server_, b_ = server_;
    a_.database = "kx_xa_run_a";
    b_.database = "kx_xa_run_b";
    conn_a_ = connect(a_);
    conn_b_ = connect(b_);
    ASSERT_TRUE(conn_a_ && conn_b_);
    // A prepared branch keeps its table locked: a read of it fails instead of waiting.
    for (PgConnection* conn : {conn_a_.get(), conn_b_.get()}) ASSERT_TRUE(conn->exec("SET lock_timeout = '5s'"));
    // The row 100 is a marker. The sinks use truncate_insert, so it stays visible until a load
    // commits, and its absence at the end shows that the old contents were replaced.
    for (PgConnection* conn : {conn_a_.get(), conn_b_.get()})
      ASSERT_TRUE(conn->exec(fmt::format("DROP TABLE IF EXISTS {0}; CREATE TABLE {0} (n INT PRIMARY KEY);"
                                         "INSERT INTO {0} VALUES (100)",
                                         table_))
                      .has_value());
    // Must exist before plan() is called below, which writes the proxy's port into sink b.
    proxy_ = std::make_unique<FaultProxy>(b_.host, b_.port);

    // KESTREL_RUN_ID puts the table name into the gids, by which the tests find their own prepared
    // transactions; KESTREL_RUNS_DIR is the folder that journals() searches. HOME leads to the
    // trust store written next.
    env_ = {{"HOME", home_.path.string()},         {"USERPROFILE", std::nullopt},
            {"KESTREL_RUNTIME_PROFILE", std::nullopt}, {"KESTREL_CONFIG", std::nullopt},
            {"KESTREL_SIGNATURE_MODE", std::nullopt},  {"KESTREL_RUN_ID", table_},
            {"MONITOR_URL", std::nullopt},         {"MONITOR_TOKEN", std::nullopt},
            {"KESTREL_RUNS_DIR", (home_.path / "runs").string()}};
    // The trust store lists the same key that seals the artifact on the next line; the two must
    // stay in step.
    runtime_test::write_file(home_.path / ".kestrel" / "trust-store.json",
                             json_dump(runtime_test::trust_store_json({key_.trust_entry("Ann")})));
    runtime_test::write_file(home_.path / "a.kvart", json_dump(runtime_test::seal_with(key_, plan())));
  }

  void TearDown() override {
    if (!conn_a_) return;
    // Nothing of this test may stay prepared, whatever failed above.
    for (PgConnection* conn : {conn_a_.get(), conn_b_.get()}) {
      // pg_prepared_xacts lists the whole server, but ROLLBACK PREPARED works only in the database
      // where the transaction was prepared, hence the filter on current_database(). The gid prefix
      // leaves the transactions of other tests alone.
      PgResult left(PQexec(conn->raw(), fmt::format("SELECT gid FROM pg_prepared_xacts WHERE starts_with(gid, 'kx_{}_') "
                                                     "AND database = current_database()",
                                                     table_)
                                            .c_str()));
      for (int i = 0; i < PQntuples(left.get()); ++i)
        (void)conn->exec(fmt::format("ROLLBACK PREPARED '{}'", PQgetvalue(left.get(), i, 0)));
    }
  }

  // A failed connection is recorded as a test failure and gives null, so callers have to check the
  // pointer before using it.
  static std::unique_ptr<PgConnection> connect(const testing_db::TestServer& s) {
    auto conn = pg_connect(testing_db::pg_url(s), std::chrono::seconds(10));
    if (!conn) ADD_FAILURE() << conn.error();
    return conn ? std::move(*conn) : nullptr;
  }
  // The first column of the first row as text. A failed query gives its error text, which then
  // appears in the failing comparison; no row, or a NULL, gives an empty string.
  static std::string scalar(PgConnection& conn, const std::string& sql) {
    PgResult r(PQexec(conn.raw(), sql.c_str()));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return pg_error_text(r.get(), conn.raw());
    return PQntuples(r.get()) ? PQgetvalue(r.get(), 0, 0) : "";
  }

  // The port is a parameter of its own so that sink b can be given the proxy's. The transactionId
  // "T" ties the sink to the transaction in plan(), and "res_" + id is the part of the gid by
  // which the tests tell a from b.
  Json sink(const std::string& id, const testing_db::TestServer& s, std::uint16_t port) const {
    return Json{{"node_id", id},
                {"node_type", "sink_db"},
                {"label", id},
                {"config", Json::object()},
                {"spec", {{"props", {{"table", table_}, {"mode", "truncate_insert"}, {"transactionId", "T"}}},
                          {"resource", {{"dialect", "postgresql"}, {"host", s.host}, {"port", port},
                                        {"database", s.database}, {"user", s.user}, {"password", s.password},
                                        {"connectTimeout", 10}}},
                          {"resourceId", "res_" + id}}}};
  }

  // Two separate branches, gen_a to a and gen_b to b, joined only by the xa transaction T that
  // both sinks name.
  Json plan() const {
    Json lane{{"lane_id", "main"},
              {"label", "Main"},
              {"variables", Json::object()},
              {"transactions", Json::array({Json{{"id", "T"}, {"name", "Load"}, {"mode", "xa"}, {"timeout", 30}}})},
              {"nodes", Json::array({generator("gen_a"), generator("gen_b"), sink("a", a_, a_.port),
                                     sink("b", b_, proxy_->port())})},
              {"edges", Json::array({Json{{"edge_id", "e1"}, {"source_node", "gen_a"}, {"source_handle", "output"},
                                          {"target_node", "a"}, {"target_handle", "input"}},
                                     Json{{"edge_id", "e2"}, {"source_node", "gen_b"}, {"source_handle", "output"},
                                          {"target_node", "b"}, {"target_handle", "input"}}})}};
    // The gids that the tests expect begin with the KESTREL_RUN_ID value, not with this run_id.
    return Json{{"run_id", "xa"}, {"lanes", Json::array({lane})}, {"bridges", Json::array()}};
  }

  // A run killed (SIGKILL) once the armed fault has met its chunk; false, with the run's
  // standard error reported, when it never does.
  bool run_killed_at_fault() {
    Child child({"a.kvart"}, env_, home_.path);
    const bool met = proxy_->wait_triggered(std::chrono::seconds(60));
    // Sent even when the fault was not met, so that wait() returns and the run's error output can
    // be reported.
    child.signal(SIGKILL);
    auto result = child.wait();
    if (!met) ADD_FAILURE() << "the fault never met its chunk: " << result.err;
    return met;
  }

  // A run that must end by itself: killed after a minute (it waits on a lock then).
  runtime_test::ChildResult run_to_end() {
    Child child({"a.kvart"}, env_, home_.path);
    std::atomic<bool> ended{false};
    // Looks at `ended` every 100 ms, 600 times, so it gives the run about a minute and notices a
    // normal end within 100 ms.
    std::thread guard([&] {
      for (int i = 0; i < 600 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!ended) child.signal(SIGKILL);
    });
    auto result = child.wait();
    // Set before the join; otherwise the guard would sit out its whole minute and then signal a
    // run that has already ended.
    ended = true;
    guard.join();
    return result;
  }

  // All values of n in order as one string, such as "1,2,3". If a prepared branch still locks the
  // table, the lock timeout turns the result into an error text, and the comparison fails instead
  // of hanging.
  std::string rows(PgConnection& conn) {
    return scalar(conn, fmt::format("SELECT string_agg(n::text, ',' ORDER BY n) FROM {}", table_));
  }
  // One count for each database, a first: "10" means that only a has a prepared branch, "01" only
  // b, "00" neither.
  std::string prepared_here() {
    std::string count;
    for (PgConnection* conn : {conn_a_.get(), conn_b_.get()})
      count += scalar(*conn, fmt::format("SELECT count(*) FROM pg_prepared_xacts WHERE starts_with(gid, 'kx_{}_') "
                                         "AND database = current_database()",
                                         table_));
    return count;
  }
  std::vector<std::filesystem::path> journals() {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    // The error_code overloads do not throw, so a runs folder that does not exist gives an empty
    // list.
    for (std::filesystem::directory_iterator it(home_.path / "runs", ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".xa-journal") found.push_back(it->path());
    return found;
  }

  // What every test checks last: the next run finds nothing to do and writes both.
  void expect_finished_and_clean() {
    // The state is checked before the extra run, because that run could itself clear up leftovers
    // and hide them.
    EXPECT_EQ(prepared_here(), "00");
    EXPECT_TRUE(journals().empty());
    EXPECT_EQ(rows(*conn_a_), rows(*conn_b_));
    auto again = run_to_end();
    EXPECT_EQ(again.exit_code, 0) << again.err;
    // A recovery message here would mean that the run before left its group unfinished.
    EXPECT_EQ(again.err.find("[xa] recovery"), std::string::npos) << again.err;
    EXPECT_EQ(prepared_here(), "00");
    EXPECT_EQ(rows(*conn_a_), rows(*conn_b_));
    // Equal contents alone would also hold if neither database had been loaded; the marker row
    // must be gone as well.
    EXPECT_EQ(rows(*conn_a_).find("100"), std::string::npos);
  }

  testing_db::TestServer server_, a_, b_;
  // One name in three roles: the table in both databases, the run id, and so the start of each
  // gid, "kx_" + table_ + "_". It comes from a hash of the test's name, so each test looks only
  // for its own transactions.
  std::string table_;
  // Direct connections, used for setup, checks and cleanup.
  std::unique_ptr<PgConnection> conn_a_, conn_b_;
  std::unique_ptr<FaultProxy> proxy_;
  TempFolder home_;
  TestKey key_;
  std::map<std::string, std::optional<std::string>> env_;
};

// The transaction lines of the run's standard output: (member, level, message), in order.
std::vector<std::array<std::string, 3>> transaction_logs(const std::string& out) {
  std::vector<std::array<std::string, 3>> found;
  for (const Json& line : runtime_test::json_lines(out)) {
    // The output carries other events as well; only NodeLog events have the payload fields read
    // below.
    if (!line.contains("event") || line["event"]["type"] != "NodeLog") continue;
    const Json& p = line["event"]["payload"];
    const std::string message = p["message"].get<std::string>();
    if (message.starts_with("Transaction ")) found.push_back({p["node_id"], p["level"], message});
  }
  return found;
}

TEST_F(RunnerXa, EveryMemberIsToldTheGroupsOutcome) {
  // No fault is armed yet, so this run shows the normal outcome, which every member logs at level
  // info.
  auto good = run_to_end();
  ASSERT_EQ(good.exit_code, 0) << good.err;
  using Log = std::array<std::string, 3>;
  EXPECT_EQ(transaction_logs(good.out), (std::vector<Log>{{"a", "info", "Transaction 'Load': committed"},
                                                          {"b", "info", "Transaction 'Load': committed"}}));

  // b's PREPARE never answers: the group is not committed, and both members hear so.
  proxy_->arm("PREPARE TRANSACTION", FaultProxy::Fault::drop_answer);
  auto failed = run_to_end();
  EXPECT_EQ(failed.exit_code, 1) << failed.err;
  auto logs = transaction_logs(failed.out);
  ASSERT_EQ(logs.size(), 2u) << failed.out;
  EXPECT_EQ((std::array{logs[0][0], logs[1][0]}), (std::array<std::string, 2>{"a", "b"}));
  // Both members must get the very same text, reason included, although only b's connection
  // failed.
  for (const Log& log : logs) {
    EXPECT_EQ(log[1], "error");
    EXPECT_TRUE(log[2].starts_with("Transaction 'Load': NOT committed — ")) << log[2];
    EXPECT_EQ(log[2], logs[0][2]);
  }
}

TEST_F(RunnerXa, KilledBetweenTheCommitsTheNextRunCommitsTheRest) {
  // Only b's traffic passes the proxy, so a's COMMIT PREPARED goes through and b's is the one
  // held. No duration is given: the run is killed while it waits.
  proxy_->arm("COMMIT PREPARED", FaultProxy::Fault::hold);
  ASSERT_TRUE(run_killed_at_fault());
  // a is committed, b prepared, and the decision is in the journal.
  EXPECT_EQ(rows(*conn_a_), "1,2,3");
  EXPECT_EQ(prepared_here(), "01");
  ASSERT_EQ(journals().size(), 1u);

  auto next = run_to_end();
  ASSERT_EQ(next.exit_code, 0) << next.err;
  // Recovery has to commit, not roll back: a is already committed, and rolling b back would leave
  // the two databases different.
  EXPECT_NE(next.err.find(fmt::format("[xa] recovery: COMMIT PREPARED 'kx_{}_main_T_res_b_", table_)), std::string::npos)
      << next.err;
  EXPECT_EQ(rows(*conn_b_), "1,2,3");
  expect_finished_and_clean();
}

TEST_F(RunnerXa, KilledBeforeTheDecisionTheNextRunRollsBack) {
  // Holds b's PREPARE, so a is prepared while the group has no decision to commit.
  proxy_->arm("PREPARE TRANSACTION", FaultProxy::Fault::hold);
  ASSERT_TRUE(run_killed_at_fault());
  EXPECT_EQ(prepared_here(), "10");  // a prepared, b never
  // The journal exists even before a decision; it is what is left for the next run to find.
  ASSERT_EQ(journals().size(), 1u);

  auto next = run_to_end();
  ASSERT_EQ(next.exit_code, 0) << next.err;
  // With b never prepared the group cannot be committed, so the branch on a, named by res_a, is
  // rolled back.
  EXPECT_NE(next.err.find(fmt::format("[xa] recovery: ROLLBACK PREPARED 'kx_{}_main_T_res_a_", table_)),
            std::string::npos)
      << next.err;
  // These rows come from the next run's own load, as the killed run's branch was rolled back.
  EXPECT_EQ(rows(*conn_a_), "1,2,3");
  expect_finished_and_clean();
}

TEST_F(RunnerXa, SecondInterruptDuringTheCommitsWaitsForThem) {
  // Here the hold is given 3000 ms, so the commit can still finish; both interrupts have to arrive
  // within that time.
  proxy_->arm("COMMIT PREPARED", FaultProxy::Fault::hold, std::chrono::milliseconds(3000));
  Child child({"a.kvart"}, env_, home_.path);
  ASSERT_TRUE(proxy_->wait_triggered(std::chrono::seconds(60))) << "no COMMIT PREPARED reached b";
  child.signal(SIGINT);
  // The second SIGINT waits until the first is reported. Two sent back to back could merge into
  // one, as a signal that is already pending is not queued again.
  ASSERT_TRUE(child.read_err_until("termination requested"));
  child.signal(SIGINT);
  auto result = child.wait();
  // 130 is 128 + 2, the usual exit code for an end by SIGINT, although the commits did complete.
  EXPECT_EQ(result.exit_code, 130) << result.err;
  EXPECT_NE(result.err.find("second termination request: a two-phase commit is finishing, exiting when it ends (at "
                            "most "),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("two-phase commit ended: exiting now\n"), std::string::npos) << result.err;
  // Both databases must hold the new rows: the second interrupt may hasten the exit, but must not
  // split the group.
  EXPECT_EQ(rows(*conn_a_), "1,2,3");
  EXPECT_EQ(rows(*conn_b_), "1,2,3");
  expect_finished_and_clean();
}

}  // namespace
}  // namespace kx
