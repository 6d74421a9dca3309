// Lane transaction groups on real servers: native members sharing one PostgreSQL
// connection, two-phase groups over two databases (also against a cluster that allows no
// prepared transactions, and a COMMIT PREPARED whose backend was ended), ODBC members on
// psqlodbc, and the joins a group refuses. No test leaves a prepared transaction behind.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "connect/writes/sink_db_request.hpp"
#include "connect/writes/sink_tx_steps.hpp"
#include "connect/writes/tx_odbc_members.hpp"
#include "connect/writes/tx_pg_members.hpp"
#include "support/db/db_servers.hpp"
#include "support/fault_proxy.hpp"
#include "engine/exec/xa_gid.hpp"

namespace kx {
namespace tx_members_test {

using testing_db::TestServer;

// A short name per test case, for its table and the run part of its gids.
std::string test_tag() {
  // There is a current test only while one runs, so this may not be called from a static
  // initialiser. The full name of a parameterised test holds "/" and its index: hashing it gives
  // each parameter its own table and leaves only characters that are valid in an unquoted SQL
  // name, "tx" and eight hex digits.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return fmt::format("tx{:08x}", std::hash<std::string>{}(fmt::format("{}.{}", info->test_suite_name(), info->name())) &
                                     0xffffffffu);
}

// The server is taken by value, so the caller's settings keep their own database.
TestServer on_database(TestServer s, const std::string& database) {
  s.database = database;
  return s;
}

// A failed connection is recorded as a test failure and comes back as null, which the caller has
// to check before use.
std::unique_ptr<PgConnection> connect(const TestServer& s) {
  auto conn = pg_connect(testing_db::pg_url(s), std::chrono::seconds(10));
  if (!conn) ADD_FAILURE() << conn.error();
  return conn ? std::move(*conn) : nullptr;
}

// The first cell of the first row, or the error text.
std::string scalar(PgConnection& conn, const std::string& sql) {
  // Returning the error text in place of a cell makes a failed query show its reason in the
  // comparison that follows. Neither an SQL NULL nor an empty result can be told from an empty
  // text.
  PgResult r(PQexec(conn.raw(), sql.c_str()));
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return pg_error_text(r.get(), conn.raw());
  // The cell belongs to the result, so it is copied into the returned string before the result is
  // cleared.
  return PQntuples(r.get()) ? PQgetvalue(r.get(), 0, 0) : "";
}

// A failing ASSERT in a helper returns from the helper only: the failure is recorded, but the
// calling test goes on.
void must(PgConnection& conn, const std::string& sql) {
  auto done = conn.exec(sql);
  ASSERT_TRUE(done.has_value()) << sql << ": " << done.error();
}

// Databases are created by whichever test process comes first; the others wait for them.
void ensure_database(PgConnection& admin, const std::string& name) {
  // The error of CREATE DATABASE is ignored because another process may have created the database
  // between the check and the statement; the next turn counts again. Fifty turns of 100 ms give up
  // after about five seconds.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (scalar(admin, fmt::format("SELECT count(*) FROM pg_database WHERE datname = '{}'", name)) == "1") return;
    (void)admin.exec(fmt::format("CREATE DATABASE {}", name));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  FAIL() << "database " << name << " could not be created";
}

std::shared_ptr<PgPool> pg_pool(const TestServer& s) {
  FifoPoolSettings settings;
  settings.acquire_timeout = std::chrono::seconds(10);
  auto pool = pg_pool_open(testing_db::pg_url(s), settings);
  if (!pool) ADD_FAILURE() << pool.error();
  return pool ? *pool : nullptr;
}

std::string psqlodbc_string(const TestServer& s) {
  return testing_db::pg_odbc_string(s) + "Protocol=7.4-0;BoolsAsChar=0;TextAsLongVarchar=0;";
}

// What `fn` writes to standard error.
template <class Fn>
std::string stderr_of(Fn&& fn) {
  ::testing::internal::CaptureStderr();
  // GoogleTest allows a single capture of standard error at a time, so `fn` may not start one
  // itself, and neither this function nor finish() may be called between a test's own
  // CaptureStderr and GetCapturedStderr.
  fn();
  return ::testing::internal::GetCapturedStderr();
}

// The log lines of the ending are captured in any case, which keeps them off the console, and
// handed over only to a caller that asks for them.
std::vector<TxOutcome> finish(TxRegistry& registry, std::string* err = nullptr) {
  std::vector<TxOutcome> outcomes;
  std::string written = stderr_of([&] { outcomes = tx_registry_finish(registry, false); });
  if (err) *err = std::move(written);
  return outcomes;
}

// Members of one resource share this connection, so its mutex is held for the statement. The
// result is dropped because some tests send a statement that must fail; what became of it shows in
// the outcomes and the rows.
void exec_on(TxMemberConn& member, const std::string& sql) {
  std::lock_guard lock(member.mutex);
  (void)member.lease->exec(sql);
}

// Two databases "a" and "b" on the first cluster, each with this test's table; the run
// part of the gids is the test's name, so that prepared transactions of this test are
// told from those of tests running at the same time.
class TxMembers : public ::testing::Test {
protected:
  // A missing server fails the run in CI, where a skipped test could pass unnoticed, and skips it
  // elsewhere. After either exit the test body does not run, but TearDown does.
  void SetUp() override {
    auto found = testing_db::test_server("KX_TEST_PG");
    if (!found) {
      if (testing_db::in_ci()) FAIL() << "KX_TEST_PG_* not set: run the tests through scripts/test";
      GTEST_SKIP() << "KX_TEST_PG_* not set: the test database is started by scripts/test (scripts/services/db)";
    }
    server_ = *found;
    table_ = test_tag();
    run_ = "r" + table_;
    a_ = on_database(server_, "kx_tx_a");
    b_ = on_database(server_, "kx_tx_b");
    {
      auto admin = connect(server_);
      ASSERT_TRUE(admin);
      for (const char* db : {"kx_tx_a", "kx_tx_b"}) ensure_database(*admin, db);
    }
    conn_a_ = connect(a_);
    conn_b_ = connect(b_);
    ASSERT_TRUE(conn_a_ && conn_b_);
    for (PgConnection* conn : {conn_a_.get(), conn_b_.get()}) make_table(*conn);
  }

  void make_table(PgConnection& conn) {
    // Dropping the table first removes what an earlier run left, including the triggers that
    // at_prepare_on_b put on it.
    must(conn, fmt::format("DROP TABLE IF EXISTS {0}; CREATE TABLE {0} (id int PRIMARY KEY, who text)", table_));
  }

  // `body` runs at PREPARE (or COMMIT) for every row of b's table whose who is `who`.
  void at_prepare_on_b(const std::string& who, const std::string& body) {
    // The function outlives a dropped table, hence OR REPLACE, while the trigger went with the
    // table and can simply be created. `who` becomes part of a name as well as a literal, so it
    // must be a plain word, and `body` must end with a semicolon because RETURN NULL follows it.
    // Being initially deferred, the trigger waits for the end of the transaction instead of firing
    // at the INSERT.
    must(*conn_b_, fmt::format("CREATE OR REPLACE FUNCTION {0}_{1}() RETURNS trigger LANGUAGE plpgsql AS "
                               "$$ BEGIN {2} RETURN NULL; END $$;"
                               "CREATE CONSTRAINT TRIGGER {0}_{1} AFTER INSERT ON {0} DEFERRABLE INITIALLY DEFERRED "
                               "FOR EACH ROW WHEN (NEW.who = '{1}') EXECUTE FUNCTION {0}_{1}()",
                               table_, who, body));
  }

  void TearDown() override {
    // GoogleTest runs TearDown after a skipped or failed SetUp too, when there may be no
    // connection to ask.
    if (!conn_a_) return;
    expect_no_prepared(*conn_a_);
    if (auto second = testing_db::test_server("KX_TEST_PG2"))
      if (auto conn = connect(*second)) expect_no_prepared(*conn);
  }

  void expect_no_prepared(PgConnection& conn) {
    // pg_prepared_xacts lists the whole cluster, so asking through database a also finds branches
    // of b. The prefix with the run id leaves out those of other tests.
    EXPECT_EQ(scalar(conn, fmt::format("SELECT count(*) FROM pg_prepared_xacts WHERE starts_with(gid, 'kx_{}_')", run_)),
              "0");
  }

  // The ids of the table's committed rows, "1,2".
  std::string rows(PgConnection& conn) {
    // The coalesce turns the NULL of an empty table into an empty text. A query that fails gives
    // its error text instead, so it cannot be mistaken for an empty table.
    return scalar(conn, fmt::format("SELECT coalesce(string_agg(id::text, ',' ORDER BY id), '') FROM {}", table_));
  }
  std::string rows_a() { return rows(*conn_a_); }
  std::string rows_b() { return rows(*conn_b_); }
  // The fixed 'x' never matches the trigger conditions "end" and "slow", so these rows do not set
  // off at_prepare_on_b.
  std::string insert(int id) { return fmt::format("INSERT INTO {} VALUES ({}, 'x')", table_, id); }

  // `members` must equal the number of tx_member_done calls the test makes for the group, counting
  // those for members that were refused.
  std::shared_ptr<TxRegistry> registry(const std::string& mode, std::uint64_t members) {
    return tx_registry_new({TxGroupSeed{"T", mode, "", 30, members}}, run_);
  }

  // Two-phase group "T" with one member on "a" and one on "b", both done after `work`.
  std::shared_ptr<TxRegistry> two_phase_pair(const std::shared_ptr<PgPool>& pool_a,
                                             const std::shared_ptr<PgPool>& pool_b,
                                             const std::function<void(TxMemberConn&, TxMemberConn&)>& work) {
    // The BEGIN lines are captured here so that a later finish() returns only the lines of the
    // ending. A failed join is an EXPECT because ASSERT cannot be used in a function that returns
    // a value. The handles `a` and `b` are gone on return, and the registry goes on holding the
    // two branches.
    auto reg = registry("xa", 2);
    std::expected<std::shared_ptr<TxMemberConn>, std::string> a, b;
    stderr_of([&] {
      a = tx_member_begin(*reg, "T", "a", pool_a);
      b = tx_member_begin(*reg, "T", "b", pool_b);
    });
    EXPECT_TRUE(a && b);
    if (a && b) work(**a, **b);
    tx_member_done(*reg, "T", true);
    tx_member_done(*reg, "T", true);
    return reg;
  }

  // conn_a_ and conn_b_ stay outside all groups, so what they read is what has been committed.
  TestServer server_, a_, b_;
  std::unique_ptr<PgConnection> conn_a_, conn_b_;
  std::string table_, run_;
};

// What the second of two members does before it reports.
enum class Second { ok, reports_failure, failed_statement_reported_ok };

// `end_line` only has to occur in the output, while `errors` and `reason` must match exactly. A
// failure reported by a member fills `reason`; a failure of the COMMIT itself fills `errors` and
// leaves `reason` empty.
struct NativeCase {
  Second second;
  bool committed;
  std::string rows;
  std::string end_line;
  std::vector<std::string> errors;
  std::string reason;
};

class TxMembersNative : public TxMembers, public ::testing::WithParamInterface<NativeCase> {};

TEST_P(TxMembersNative, TwoMembersOnOneConnectionEndTogether) {
  const NativeCase& c = GetParam();
  auto pool = pg_pool(a_);
  ASSERT_TRUE(pool);
  auto reg = registry("native", 2);
  ::testing::internal::CaptureStderr();
  auto first = tx_member_begin(*reg, "T", "a", pool);
  auto second = tx_member_begin(*reg, "T", "a", pool);
  // Two joins, one BEGIN line: the second member finds the transaction open and gets the same
  // connection object, as the pointer comparison below confirms.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[tx] group 'T': BEGIN (native, resource 'a')\n");
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(*first, *second);

  exec_on(**first, insert(1));
  exec_on(**second, insert(2));
  // The duplicate key aborts the whole transaction on the server, yet the member reports success.
  // PostgreSQL then answers COMMIT with ROLLBACK and no error, so the group must look at the
  // answer itself to see that nothing was stored.
  if (c.second == Second::failed_statement_reported_ok) exec_on(**second, insert(1));  // duplicate key
  EXPECT_EQ(rows_a(), "");  // nothing visible before the lane ends
  tx_member_done(*reg, "T", true);
  tx_member_done(*reg, "T", c.second != Second::reports_failure);
  // The test gives up its own handles before the lane ends, as a member that has finished would.
  first->reset();
  second->reset();

  std::string err;
  auto outcomes = finish(*reg, &err);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].committed, c.committed);
  EXPECT_EQ(outcomes[0].errors, c.errors);
  EXPECT_EQ(outcomes[0].reason, c.reason);
  EXPECT_NE(err.find(c.end_line), std::string::npos) << err;
  EXPECT_EQ(rows_a(), c.rows);
  EXPECT_EQ(pool->open_connections(), 1u);  // the member's connection went back to the pool
}

// The first row commits both inserts, the second rolls back because a member says so, the third
// because of the server's answer although both members reported success.
INSTANTIATE_TEST_SUITE_P(
    Ends, TxMembersNative,
    ::testing::Values(
        NativeCase{Second::ok, true, "1,2", "[tx] group 'T': COMMIT (aborted=false, resource 'a')\n", {}, ""},
        NativeCase{Second::reports_failure, false, "", "[tx] group 'T': ROLLBACK (aborted=true, resource 'a')\n", {},
                   "a member failed"},
        NativeCase{Second::failed_statement_reported_ok, false, "",
                   "[tx] group 'T': COMMIT FAILED (a): the server answered ROLLBACK: the transaction had been aborted\n",
                   {"COMMIT failed on 'a': the server answered ROLLBACK: the transaction had been aborted"}, ""}));

TEST_F(TxMembers, NativeGroupRefusesASecondResourceAndAnUndeclaredId) {
  auto pool_a = pg_pool(a_);
  auto pool_b = pg_pool(b_);
  ASSERT_TRUE(pool_a && pool_b);
  auto reg = registry("native", 2);
  ::testing::internal::CaptureStderr();
  auto on_a = tx_member_begin(*reg, "T", "a", pool_a);
  auto on_b = tx_member_begin(*reg, "T", "b", pool_b);
  // The group id carries a trailing blank: ids are compared as they are, not trimmed.
  auto undeclared = tx_member_begin(*reg, "T ", "a", pool_a);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(on_a.has_value()) << on_a.error();
  EXPECT_EQ(on_b.error(),
            "transaction 'T' is native but involves multiple resources: use the same resource for all members, or "
            "switch to XA");
  EXPECT_EQ(undeclared.error(), "transaction 'T ' not declared in the lane");
  EXPECT_EQ(pool_b->open_connections(), 1u);  // only the pool's own first connection

  exec_on(**on_a, insert(1));
  tx_member_done(*reg, "T", true);
  // Both declared members must report, including the one that was refused. Its failure rolls back
  // the row that the accepted member wrote.
  tx_member_done(*reg, "T", false);  // the refused member
  auto outcomes = finish(*reg);
  EXPECT_EQ(outcomes, (std::vector<TxOutcome>{{"T", false, {}, "a member failed"}}));
  EXPECT_EQ(rows_a(), "");
}

// `rows` is compared with b's table. What a should hold follows from `committed`, because two of
// the three members write there: "1,2" or nothing.
struct TwoPhaseCase {
  Second on_b;
  bool committed;
  std::string rows;  // in each database
};

class TxMembersTwoPhase : public TxMembers, public ::testing::WithParamInterface<TwoPhaseCase> {};

TEST_P(TxMembersTwoPhase, OneBranchPerDatabaseAllPreparedBeforeAnyCommit) {
  const TwoPhaseCase& c = GetParam();
  auto pool_a = pg_pool(a_);
  auto pool_b = pg_pool(b_);
  ASSERT_TRUE(pool_a && pool_b);
  auto reg = registry("xa", 3);
  // The gid depends on the registry's attempt as well as on run, group and resource, so it is
  // computed with the same function once the registry exists. That allows whole log lines to be
  // compared.
  const std::string gid_a = xa_gid(run_, "T", "a", reg->attempt()), gid_b = xa_gid(run_, "T", "b", reg->attempt());
  ::testing::internal::CaptureStderr();
  auto a1 = tx_member_begin(*reg, "T", "a", pool_a);
  auto b = tx_member_begin(*reg, "T", "b", pool_b);
  auto a2 = tx_member_begin(*reg, "T", "a", pool_a);
  // Three joins over two resources open two branches: the third member joins the branch already
  // open on a.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            fmt::format("[xa] group 'T' resource 'a': BEGIN — gid='{}'\n"
                        "[xa] group 'T' resource 'b': BEGIN — gid='{}'\n",
                        gid_a, gid_b));
  ASSERT_TRUE(a1 && b && a2);
  EXPECT_EQ(*a1, *a2);
  exec_on(**a1, insert(1));
  exec_on(**a2, insert(2));
  exec_on(**b, insert(1));
  if (c.on_b == Second::failed_statement_reported_ok) exec_on(**b, insert(1));
  tx_member_done(*reg, "T", true);
  tx_member_done(*reg, "T", true);
  tx_member_done(*reg, "T", c.on_b != Second::reports_failure);
  a1->reset(), a2->reset(), b->reset();

  std::string err;
  auto outcomes = finish(*reg, &err);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].committed, c.committed);
  std::string expected_err;
  // The complete output is compared below, so the order of the lines is checked too: both PREPARE
  // lines must come before the first COMMIT PREPARED. Once a branch has been committed the other
  // could no longer be refused without splitting the group.
  switch (c.on_b) {
    case Second::ok:
      expected_err = fmt::format(
          "[xa] group 'T': PREPARE TRANSACTION '{0}' (resource 'a')\n"
          "[xa] group 'T': PREPARE TRANSACTION '{1}' (resource 'b')\n"
          "[xa] group 'T': COMMIT PREPARED '{0}' (resource 'a')\n"
          "[xa] group 'T': COMMIT PREPARED '{1}' (resource 'b')\n",
          gid_a, gid_b);
      break;
    case Second::reports_failure:
      // A reported failure is known before the ending begins, so no branch is prepared and both
      // get a plain ROLLBACK.
      expected_err =
          "[tx] group 'T': rollback — a member failed (3/3 members finished)\n"
          "[xa] group 'T' resource 'a': ROLLBACK\n[xa] group 'T' resource 'b': ROLLBACK\n";
      break;
    case Second::failed_statement_reported_ok:
      // PREPARE TRANSACTION in an aborted transaction is answered with ROLLBACK. By then a is
      // prepared and no longer tied to its session, so it needs ROLLBACK PREPARED with its gid,
      // while b has nothing prepared to undo.
      EXPECT_EQ(outcomes[0].errors,
                std::vector<std::string>{
                    "PREPARE failed on 'b': the server answered ROLLBACK: the transaction had been aborted"});
      expected_err = fmt::format(
          "[xa] group 'T': PREPARE TRANSACTION '{0}' (resource 'a')\n"
          "[xa] group 'T': PREPARE TRANSACTION '{1}' (resource 'b')\n"
          "[xa] group 'T': PREPARE FAILED (resource 'b'): the server answered ROLLBACK: the transaction had been "
          "aborted\n"
          "[xa] group 'T': ROLLBACK PREPARED '{0}' (resource 'a')\n"
          "[xa] group 'T' resource 'b': ROLLBACK (not prepared)\n",
          gid_a, gid_b);
      break;
  }
  EXPECT_EQ(err, expected_err);
  EXPECT_EQ(rows_a(), c.committed ? "1,2" : "");
  EXPECT_EQ(rows_b(), c.rows);
}

INSTANTIATE_TEST_SUITE_P(Ends, TxMembersTwoPhase,
                         ::testing::Values(TwoPhaseCase{Second::ok, true, "1"},
                                           TwoPhaseCase{Second::reports_failure, false, ""},
                                           TwoPhaseCase{Second::failed_statement_reported_ok, false, ""}));

TEST_F(TxMembers, PrepareOnAClusterWithoutPreparedTransactionsCarriesTheHint) {
  auto second = testing_db::test_server("KX_TEST_PG2");
  if (!second) {
    if (testing_db::in_ci()) FAIL() << "KX_TEST_PG2_* not set: run the tests through scripts/test";
    GTEST_SKIP() << "KX_TEST_PG2_* not set: started by scripts/services/db";
  }
  auto conn_second = connect(*second);
  ASSERT_TRUE(conn_second);
  // SetUp made the table in the databases a and b only; the second cluster takes the part of b
  // here and needs one of its own.
  make_table(*conn_second);
  auto pool_a = pg_pool(a_);
  auto pool_b = pg_pool(*second);
  ASSERT_TRUE(pool_a && pool_b);
  auto reg = two_phase_pair(pool_a, pool_b, [&](TxMemberConn& a, TxMemberConn& b) {
    exec_on(a, insert(1));
    exec_on(b, insert(1));
  });

  std::string err;
  auto outcomes = finish(*reg, &err);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_FALSE(outcomes[0].committed);
  ASSERT_EQ(outcomes[0].errors.size(), 1u);
  const std::string& error = outcomes[0].errors[0];
  EXPECT_TRUE(error.starts_with("PREPARE failed on 'b': ")) << error;
  EXPECT_NE(error.find("max_prepared_transactions"), std::string::npos) << error;
  EXPECT_TRUE(error.ends_with(
      " — XA requires 'max_prepared_transactions > 0' in postgresql.conf (then restart the server)"))
      << error;
  // The branch on a had been prepared before b refused, so it must be undone by gid; left alone,
  // it would keep its locks and fail the check in TearDown.
  EXPECT_NE(err.find(fmt::format("[xa] group 'T': ROLLBACK PREPARED '{}' (resource 'a')\n",
                                 xa_gid(run_, "T", "a", reg->attempt()))),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[xa] group 'T' resource 'b': ROLLBACK (not prepared)\n"), std::string::npos) << err;
  EXPECT_EQ(rows_a(), "");
  EXPECT_EQ(rows(*conn_second), "");
}

TEST_F(TxMembers, CommitPreparedOnAnEndedBackendLeavesTheBranchInDoubt) {
  // At PREPARE on b a deferred trigger ends a's backend, after a was prepared.
  at_prepare_on_b("end", "PERFORM pg_terminate_backend(NEW.id, 5000);");
  auto pool_a = pg_pool(a_);
  auto pool_b = pg_pool(b_);
  ASSERT_TRUE(pool_a && pool_b);
  int a_pid = 0;
  auto reg = two_phase_pair(pool_a, pool_b, [&](TxMemberConn& a, TxMemberConn& b) {
    exec_on(a, insert(1));
    // The process id of a's backend is written as the id of b's row, which is how the trigger on b
    // learns through NEW.id which backend to end. The 5000 given to pg_terminate_backend is the
    // time in milliseconds it waits for that process to be gone, so a's connection is dead before
    // b's PREPARE returns.
    a_pid = PQbackendPID(a.lease->raw());
    exec_on(b, fmt::format("INSERT INTO {} VALUES ({}, 'end')", table_, a_pid));
  });

  std::string err;
  auto outcomes = finish(*reg, &err);
  const std::string gid_a = xa_gid(run_, "T", "a", reg->attempt());
  ASSERT_EQ(outcomes.size(), 1u);
  // The group does not count as committed although b's branch was, because a's is still undecided.
  EXPECT_FALSE(outcomes[0].committed);
  ASSERT_EQ(outcomes[0].errors.size(), 1u) << err;
  const std::string& error = outcomes[0].errors[0];
  EXPECT_TRUE(error.starts_with(fmt::format("COMMIT PREPARED '{}' failed on 'a': ", gid_a))) << error;
  EXPECT_TRUE(error.ends_with(" — transaction in doubt, resolve it by hand")) << error;
  EXPECT_NE(err.find(" — transaction IN DOUBT on 'a', resolve it by hand\n"), std::string::npos) << err;
  // b is committed all the same; a's branch waits in pg_prepared_xacts, resolved here by hand.
  EXPECT_EQ(rows_b(), std::to_string(a_pid));
  EXPECT_EQ(scalar(*conn_a_, fmt::format("SELECT count(*) FROM pg_prepared_xacts WHERE gid = '{}'", gid_a)), "1");
  // A prepared transaction has to be ended from the database it was prepared in, hence conn_a_.
  // Without this the branch would survive the test and its locks would block the next DROP TABLE.
  must(*conn_a_, fmt::format("ROLLBACK PREPARED '{}'", gid_a));
  EXPECT_EQ(rows_a(), "");
}

// The answer to b's PREPARE is lost with its connection: the branch may be prepared. It
// is looked up over a new connection and rolled back there, a rolled back first.
TEST_F(TxMembers, PrepareWhoseAnswerWasLostIsRolledBackWhereItWasPrepared) {
  testing_util::FaultProxy proxy(b_.host, b_.port);
  TestServer b_proxied = b_;
  // Only the pool goes through the proxy; conn_b_ keeps its direct connection and can look at the
  // server after the fault.
  b_proxied.port = proxy.port();
  auto pool_a = pg_pool(a_);
  auto pool_b = pg_pool(b_proxied);
  ASSERT_TRUE(pool_a && pool_b);
  auto reg = two_phase_pair(pool_a, pool_b, [&](TxMemberConn& a, TxMemberConn& b) {
    exec_on(a, insert(1));
    exec_on(b, insert(1));
  });
  const std::string gid_a = xa_gid(run_, "T", "a", reg->attempt()), gid_b = xa_gid(run_, "T", "b", reg->attempt());
  // Armed only after the members' work, and only for the PREPARE text, so that BEGIN and the
  // inserts have passed undisturbed.
  proxy.arm("PREPARE TRANSACTION", testing_util::FaultProxy::Fault::drop_answer);

  std::string err;
  auto outcomes = finish(*reg, &err);
  ASSERT_EQ(outcomes.size(), 1u);
  // A wait of zero only asks whether the fault has happened: finish() has returned, so it must
  // have.
  EXPECT_TRUE(proxy.wait_triggered(std::chrono::milliseconds(0)));
  EXPECT_FALSE(outcomes[0].committed);
  ASSERT_EQ(outcomes[0].errors.size(), 1u) << err;
  EXPECT_TRUE(outcomes[0].errors[0].starts_with("PREPARE failed on 'b': ")) << outcomes[0].errors[0];
  EXPECT_NE(err.find(fmt::format("[xa] group 'T': ROLLBACK PREPARED '{}' (resource 'a')\n", gid_a)), std::string::npos)
      << err;
  EXPECT_NE(err.find(fmt::format("[xa] group 'T': ROLLBACK PREPARED '{}' (resource 'b', on a new connection: the "
                                 "answer to PREPARE was lost)\n",
                                 gid_b)),
            std::string::npos)
      << err;
  // Without an answer the branch may not be taken for unprepared, since a plain ROLLBACK on the
  // dead connection would leave it on the server.
  EXPECT_EQ(err.find("resource 'b': ROLLBACK (not prepared)"), std::string::npos) << err;
  EXPECT_EQ(scalar(*conn_b_, fmt::format("SELECT count(*) FROM pg_prepared_xacts WHERE gid = '{}'", gid_b)), "0");
  EXPECT_EQ(rows_a(), "");
  // Normally there is nothing left to roll back and the statement fails, which is why its result
  // is ignored.
  EXPECT_EQ(rows_b(), "");
  (void)conn_b_->exec(fmt::format("ROLLBACK PREPARED '{}'", gid_b));  // left by a failed check above
}

// Two runs with the same run id, and run ids that the gid's character rule makes equal,
// are both prepared at once: each has its own gids and both commit.
TEST_F(TxMembers, RunsSharingARunIdAtOnceHaveTheirOwnGids) {
  // b's PREPARE of the first run waits three seconds in a deferred trigger, a already prepared.
  at_prepare_on_b("slow", "PERFORM pg_sleep(3);");
  auto pool_a = pg_pool(a_);
  auto pool_b = pg_pool(b_);
  ASSERT_TRUE(pool_a && pool_b);
  std::vector<std::shared_ptr<TxRegistry>> runs;
  // "-" and "." both become "_" in a gid, so the gids of both runs start with "kx_", the run id
  // and "_load_".
  for (const std::string& run : {run_ + "-load", run_ + ".load"}) {
    auto reg = tx_registry_new({TxGroupSeed{"T", "xa", "", 30, 2}}, run);
    // The first run writes id 1, the second id 2. With equal ids the second insert would wait on
    // the primary key for the first run's open transaction.
    const int id = static_cast<int>(runs.size()) + 1;
    stderr_of([&] {
      auto a = tx_member_begin(*reg, "T", "a", pool_a);
      auto b = tx_member_begin(*reg, "T", "b", pool_b);
      ASSERT_TRUE(a && b);
      exec_on(**a, insert(id));
      // Only the first run's row on b is marked 'slow', so the second run's PREPARE does not wait.
      exec_on(**b, fmt::format("INSERT INTO {} VALUES ({}, '{}')", table_, id, id == 1 ? "slow" : "x"));
    });
    tx_member_done(*reg, "T", true);
    tx_member_done(*reg, "T", true);
    runs.push_back(std::move(reg));
  }
  std::vector<TxOutcome> first;
  std::thread slow([&] { first = tx_registry_finish(*runs[0], false); });
  // Waits until a branch of the first run is prepared, at most 100 turns of 50 ms, about five
  // seconds, before the second run ends while the first still sleeps. PostgreSQL refuses a gid
  // already in use, so equal gids would make the second run's PREPARE fail.
  for (int i = 0; i < 100 && scalar(*conn_a_, fmt::format("SELECT count(*) FROM pg_prepared_xacts WHERE "
                                                          "starts_with(gid, 'kx_{}_load_')",
                                                          run_)) == "0";
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::vector<TxOutcome> second = tx_registry_finish(*runs[1], false);
  // `first` is written by the thread and may be read only after this join.
  slow.join();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(first[0].committed) << testing::PrintToString(first[0].errors);
  EXPECT_TRUE(second[0].committed) << testing::PrintToString(second[0].errors);
  EXPECT_EQ(rows_a(), "1,2");
  EXPECT_EQ(rows_b(), "1,2");
}

// "id" is a NOT NULL primary key in a table created from this mapping, which is what makes a
// repeated id fail; "who" is nullable text.
SinkDbConfig sink_config(const std::string& table) {
  SinkDbConfig c;
  c.table = table;
  c.mappedColumns = {MappedColumn{"id", "int", "", false, true}, MappedColumn{"who", "text", "", true, false}};
  return c;
}

DbWriteRequest chunk(const SinkDbConfig& c, std::vector<int> ids) {
  std::vector<Json> rows;
  for (int id : ids) rows.push_back(Json{{"id", id}, {"who", "row"}});
  return sink_db_write_config(c, rows);
}

class TxOdbcMembers : public TxMembers, public ::testing::WithParamInterface<bool> {};

TEST_P(TxOdbcMembers, TwoMembersShareOneConnectionAndEndTogether) {
  const bool ok = GetParam();
  // The numbers are the seconds to wait for a connection and the most connections the pool may
  // open. Three are allowed here, so the single open one counted at the end comes from sharing and
  // not from the limit.
  auto pool = odbc_connect(psqlodbc_string(a_), "odbc", 10, 3);
  ASSERT_TRUE(pool.has_value()) << pool.error();
  auto reg = registry("native", 2);
  ::testing::internal::CaptureStderr();
  auto first = odbc_tx_member_join(*reg, "T", "o", *pool);
  auto second = odbc_tx_member_join(*reg, "T", "o", *pool);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[tx] group 'T': BEGIN (native ODBC, resource 'o')\n");
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(*first, *second);

  // The second empties the table, the first's Pre-SQL is one text cut into statements.
  must(*conn_a_, insert(7));
  SinkDbConfig emptying = sink_config(table_);
  emptying.mode = "truncate_insert";
  SinkDbConfig filling = sink_config(table_);
  filling.preSql = fmt::format("{}; {};", insert(1), insert(2));
  // The order matters: emptying after the Pre-SQL would delete rows 1 and 2 as well. Row 7,
  // committed beforehand, shows whether the emptying took effect or was undone.
  auto emptied = odbc_tx_prepare(**second, emptying);
  EXPECT_TRUE(emptied.has_value()) << emptied.error();
  auto pre = odbc_tx_prepare(**first, filling);
  EXPECT_TRUE(pre.has_value()) << pre.error();
  // A blank text is accepted and does nothing.
  EXPECT_TRUE(odbc_tx_exec(**second, "  ", "Post-SQL").has_value());
  if (!ok) {
    // The insert of row 3 succeeds before the query on a missing table fails with 42P01, the
    // SQLSTATE for an undefined table. Row 3 must vanish with the rollback.
    auto post = odbc_tx_exec(**second, fmt::format("{}; SELECT * FROM {}_missing", insert(3), table_), "Post-SQL");
    ASSERT_FALSE(post.has_value());
    EXPECT_TRUE(post.error().starts_with("Post-SQL failed: SQLExecDirectW: [42P01]")) << post.error();
  }
  // Seen from outside, only the committed row 7 exists. This read also has to get through while
  // the transaction is open: a TRUNCATE would shut out readers until the end.
  EXPECT_EQ(rows_a(), "7");
  tx_member_done(*reg, "T", true);
  tx_member_done(*reg, "T", ok);
  first->reset();
  second->reset();

  std::string err;
  auto outcomes = finish(*reg, &err);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].committed, ok);
  // A rollback asked for by a member is no error of the ending, so the list stays empty in both
  // cases.
  EXPECT_TRUE(outcomes[0].errors.empty());
  EXPECT_NE(err.find(ok ? "[tx] group 'T': COMMIT (aborted=false, ODBC resource 'o')\n"
                        : "[tx] group 'T': ROLLBACK (aborted=true, ODBC resource 'o')\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(rows_a(), ok ? "1,2" : "7");
  // Back in the pool with automatic commit on: the next borrower's insert is visible at once.
  EXPECT_EQ((*pool)->open_connections(), 1u);
  auto again = odbc_with_connection(*pool);
  ASSERT_TRUE(again.has_value()) << again.error();
  // Were automatic commit still off, this row would stay inside an open transaction and the next
  // check would not see it.
  ASSERT_TRUE((*again)->exec_direct(insert(9)).has_value());
  EXPECT_EQ(rows_a(), ok ? "1,2,9" : "7,9");
}

INSTANTIATE_TEST_SUITE_P(Ends, TxOdbcMembers, ::testing::Bool());

// With rollback per transaction, a failing statement aborts the transaction on the
// server; the member passed over it (as a "skip" sink would), and the server answers
// its COMMIT with a rollback, which the driver reports as a success.
TEST_F(TxMembers, OdbcCommitAnsweredWithARollbackFails) {
  auto pool = odbc_connect(psqlodbc_string(a_), "odbc", 10, 3);
  ASSERT_TRUE(pool.has_value()) << pool.error();
  auto reg = registry("native", 1);
  ::testing::internal::CaptureStderr();
  auto member = odbc_tx_member_join(*reg, "T", "o", *pool);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(member.has_value()) << member.error();
  EXPECT_TRUE(odbc_tx_exec(**member, insert(1), "Pre-SQL").has_value());
  EXPECT_FALSE(odbc_tx_exec(**member, insert(1), "Pre-SQL").has_value());  // the key is taken
  // The member reports success in spite of the failed insert, so only the check of the COMMIT's
  // effect can reveal the loss.
  tx_member_done(*reg, "T", true);
  member->reset();
  auto outcomes = finish(*reg);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_FALSE(outcomes[0].committed);
  EXPECT_EQ(outcomes[0].errors,
            std::vector<std::string>{
                "COMMIT failed on 'o': COMMIT was answered with a rollback: an earlier statement aborted the transaction"});
  EXPECT_EQ(rows_a(), "");
}

class TxSinkSteps : public TxMembers, public ::testing::WithParamInterface<bool> {};

// Two sinks of one group on one connection: the table is created, Pre-SQL and Post-SQL run
// inside the transaction, and a failing chunk is undone to its own savepoint only.
TEST_P(TxSinkSteps, FailedChunkIsUndoneAndTheGroupDecides) {
  const bool second_fails = GetParam();
  // A table apart from the one SetUp makes, so that creating it is really tested. A committed run
  // leaves it behind, hence the DROP.
  const std::string table = table_ + "_s";
  must(*conn_a_, fmt::format("DROP TABLE IF EXISTS {}", table));
  auto pool = pg_pool(a_);
  ASSERT_TRUE(pool);
  auto reg = registry("native", 2);
  std::expected<std::shared_ptr<TxMemberConn>, std::string> first, second;
  stderr_of([&] {
    first = tx_member_begin(*reg, "T", "a", pool);
    second = tx_member_begin(*reg, "T", "a", pool);
  });
  ASSERT_TRUE(first && second);

  SinkDbConfig orders = sink_config(table);
  orders.createIfNotExists = true;
  // The doubled semicolon leaves an empty statement between the two inserts, which must be passed
  // over and not sent as an error.
  orders.preSql = fmt::format("INSERT INTO {0} VALUES (100, 'pre');; INSERT INTO {0} VALUES (101, 'pre')", table);
  SinkDbConfig lines = sink_config(table);
  lines.onConstraintError = "stop";
  std::expected<void, std::string> prepared;
  EXPECT_EQ(stderr_of([&] { prepared = pg_tx_prepare_table(**first, orders); }),
            fmt::format("[tx][ddl] CREATE TABLE {}\n", table));
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  // The second sink does not create the table. It can use it before any commit because both
  // members work on the connection whose transaction created it.
  ASSERT_TRUE(pg_tx_prepare_table(**second, lines).has_value());

  const auto start = WriteClock::now();
  auto one = pg_tx_write_chunk(start, **first, "load-orders 2", chunk(orders, {1, 2}));
  ASSERT_TRUE(one.has_value()) << one.error();
  EXPECT_EQ(one->rows_written, 2u);
  if (second_fails) {
    // Id 3 is new, id 1 was written by the first chunk. The failure must undo id 3 as well, and
    // the list of rows read below has no "3row".
    auto refused = pg_tx_write_chunk(start, **second, "lines", chunk(lines, {3, 1}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("SinkDB row error: ")) << refused.error();
  }
  // This write shows that the transaction is still usable: without a return to the savepoint,
  // PostgreSQL would refuse every statement after the failed one.
  auto two = pg_tx_write_chunk(start, **first, "load-orders 2", chunk(orders, {4}));
  ASSERT_TRUE(two.has_value()) << two.error();
  ASSERT_TRUE(tx_post_sql(**first, fmt::format("UPDATE {} SET who = 'post' WHERE id = 100", table)).has_value());
  {
    // The new table is not visible to other connections yet, so it is read through the member's
    // own, under its mutex.
    std::lock_guard lock((*first)->mutex);
    EXPECT_EQ(scalar(*(*first)->lease, fmt::format("SELECT string_agg(id || who, ',' ORDER BY id) FROM {}", table)),
              "1row,2row,4row,100post,101pre");
  }
  tx_member_done(*reg, "T", true);
  // Undoing the chunk kept the transaction alive, but the reported failure still rolls back the
  // whole group, the first sink's rows included.
  tx_member_done(*reg, "T", !second_fails);
  first->reset(), second->reset();

  auto outcomes = finish(*reg);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].committed, !second_fails);
  // to_regclass gives NULL for a table that does not exist. PostgreSQL creates tables inside the
  // transaction, so the rollback removes the table itself and not just its rows.
  EXPECT_EQ(scalar(*conn_a_, fmt::format("SELECT to_regclass('{}') IS NULL", table)), second_fails ? "t" : "f");
}

INSTANTIATE_TEST_SUITE_P(Ends, TxSinkSteps, ::testing::Bool());

TEST_F(TxMembers, XaAndMixedGroupsAreRefused) {
  auto pg = pg_pool(a_);
  auto odbc = odbc_connect(psqlodbc_string(a_), "odbc", 10, 3);
  ASSERT_TRUE(pg);
  ASSERT_TRUE(odbc.has_value()) << odbc.error();
  auto reg = tx_registry_new({TxGroupSeed{"X", "xa", "", 30, 1}, TxGroupSeed{"P", "native", "", 30, 2},
                              TxGroupSeed{"O", "native", "", 30, 3}},
                             run_);
  ::testing::internal::CaptureStderr();
  auto xa = odbc_tx_member_join(*reg, "X", "o", *odbc);
  auto pg_first = tx_member_begin(*reg, "P", "a", pg);
  // The resource name is the same as for the PostgreSQL member before it, yet the join is refused:
  // an ODBC member cannot share a native PostgreSQL connection.
  auto odbc_after_pg = odbc_tx_member_join(*reg, "P", "a", *odbc);
  auto odbc_first = odbc_tx_member_join(*reg, "O", "o", *odbc);
  auto pg_after_odbc = tx_member_begin(*reg, "O", "o", pg);
  auto other_odbc = odbc_tx_member_join(*reg, "O", "o2", *odbc);
  auto undeclared = odbc_tx_member_join(*reg, "Z", "o", *odbc);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(xa.error(),
            "transaction 'X': XA (two-phase commit) is not available on ODBC databases (Oracle, Informix, generic "
            "ODBC): use a native transaction with a single resource");
  ASSERT_TRUE(pg_first.has_value()) << pg_first.error();
  ASSERT_TRUE(odbc_first.has_value()) << odbc_first.error();
  // Both kinds of join refuse with this text; the PostgreSQL one adds the advice to switch to XA,
  // which ODBC members cannot follow.
  const std::string odbc_refusal =
      "is native but involves multiple resources: use the same resource for all members";
  EXPECT_EQ(odbc_after_pg.error(), "transaction 'P' " + odbc_refusal);
  EXPECT_EQ(other_odbc.error(), "transaction 'O' " + odbc_refusal);
  EXPECT_EQ(pg_after_odbc.error(), "transaction 'O' " + odbc_refusal + ", or switch to XA");
  EXPECT_EQ(undeclared.error(), "transaction 'Z' not declared in the lane");
  EXPECT_EQ((*odbc)->open_connections(), 1u);  // only the first ODBC member holds one

  pg_first->reset();
  odbc_first->reset();
  // One report for each attempted join of a declared group, matching the declared counts 1, 2 and
  // 3. The handles were released just before.
  for (const char* id : {"X", "P", "P", "O", "O", "O"}) tx_member_done(*reg, id, false);
  auto outcomes = finish(*reg);
  ASSERT_EQ(outcomes.size(), 3u);
  for (const TxOutcome& o : outcomes) EXPECT_FALSE(o.committed) << o.group_id;
}

TEST_F(TxMembers, FirstOdbcMemberWaitsNoLongerThanTheAcquireTimeOut) {
  // Three seconds of waiting and a single connection, so one borrower is enough to exhaust the
  // pool.
  auto pool = odbc_connect(psqlodbc_string(a_), "odbc", 3, 1);
  ASSERT_TRUE(pool.has_value()) << pool.error();
  auto reg = registry("native", 1);
  {
    // The connection is lent until the end of this block, so the join inside must time out and the
    // one after it can succeed.
    auto busy = odbc_with_connection(*pool);  // the pool's only connection, lent elsewhere
    ASSERT_TRUE(busy.has_value()) << busy.error();
    auto refused = odbc_tx_member_join(*reg, "T", "o", *pool);
    EXPECT_EQ(refused.error(), "tx 'T': timed out after 3 s waiting for a connection (o)");
  }
  // The registry was not left locked: the next join gets the returned connection.
  ::testing::internal::CaptureStderr();
  auto joined = odbc_tx_member_join(*reg, "T", "o", *pool);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(joined.has_value()) << joined.error();
  joined->reset();
  // The refused join is not reported: the group counts one member, the one that joined in the end,
  // and commits as if the time-out had not happened.
  tx_member_done(*reg, "T", true);
  auto outcomes = finish(*reg);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0].committed);
}

}  // namespace
}  // namespace kx
