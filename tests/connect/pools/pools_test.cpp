// The resource pools against the test databases: reuse by resource id, the cap of five
// connections with first-come waiting and for callers that would not wait, connection retries against a stopped server, and
// the ODBC pool with the Debian drivers.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "connect/pools/db_pools.hpp"
#include "connect/sqlite/sqlite_client.hpp"
#include "connect/odbc/odbc_connection.hpp"
#include "support/db/db_servers.hpp"
#include "engine/exec/event_bus.hpp"
#include "support/free_port.hpp"

namespace kx {
namespace pools_test {

using testing_db::TestServer;

// Describes a pool of at most five connections on the given server. The tests below count on the
// 5: they hold that many leases to fill the pool and expect the timeout text to say 5 s.
PoolRequest pg_request(const TestServer& s) {
  PoolRequest r;
  r.dialect = "postgresql";
  r.url = testing_db::pg_url(s);
  r.acquire_timeout = 5;  // a loaded machine needs seconds for a password login
  r.max_connections = 5;
  return r;
}

// Each PostgreSQL connection has its own server process, so equal process ids mean that the same
// connection was handed out again.
std::string backend_pid(PgConnection& c) { return std::to_string(PQbackendPID(c.raw())); }

TEST(ResourcePools, SameResourceSharesOnePool) {
  KX_SERVER_OR_SKIP(pg, "KX_TEST_PG");
  ResourcePoolRegistry registry({});
  ::testing::internal::CaptureStderr();
  auto first = resource_pool_get(registry, "A", pg_request(pg));
  auto second = resource_pool_get(registry, "A", pg_request(pg));
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value());
  // Comparing the base pointers shows that both calls gave the very same pool, not two pools for
  // one server.
  EXPECT_EQ(first->base(), second->base());
  EXPECT_NE(err.find("[pool] OPENING new connection for resource 'A'\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[pool] REUSING existing connection for resource 'A'\n"), std::string::npos) << err;
  ::testing::internal::CaptureStderr();
  resource_pools_close_all(registry);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[pool] lane: resource 'A' closed\n");
  // The caller's shared_ptr keeps the pool object alive after the registry has closed it, so a
  // holder sees a closed pool rather than a dangling one.
  EXPECT_TRUE(std::get<std::shared_ptr<PgPool>>(first->pool)->closed());
}

TEST(ResourcePools, FiveConnectionsAtMostAndWaitersServedInTurn) {
  KX_SERVER_OR_SKIP(pg, "KX_TEST_PG");
  auto opened = open_resource_pool(pg_request(pg));
  ASSERT_TRUE(opened.has_value()) << opened.error();
  auto pool = std::get<std::shared_ptr<PgPool>>(opened->pool);
  std::vector<PgPool::Lease> held;
  for (int i = 0; i < 5; ++i) {
    auto l = pool->acquire();
    ASSERT_TRUE(l.has_value()) << l.error();
    held.push_back(std::move(*l));
  }
  EXPECT_EQ(pool->open_connections(), 5u);
  // All five leases are held by this thread and none can come back, so this call waits the full
  // five seconds before it fails.
  auto sixth = pool->acquire();
  ASSERT_FALSE(sixth.has_value());
  EXPECT_EQ(sixth.error(), "timed out after 5 s waiting for a connection");

  // A waiter gets the connection given back, not a new one.
  std::string returned = backend_pid(*held.back());
  std::string got;
  std::thread waiter([&] {
    auto l = pool->acquire();
    if (l) got = backend_pid(**l);
  });
  // Gives the waiter time to be waiting already when the lease is returned. Were it to start
  // later, it would simply find an idle connection and the hand-over would not be tested. The
  // waiter's result is read only after the join, so it needs no lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  held.pop_back();
  waiter.join();
  EXPECT_EQ(got, returned);
  EXPECT_EQ(pool->open_connections(), 5u);
  held.clear();
  pool->close();
  EXPECT_EQ(pool->open_connections(), 0u);
  EXPECT_EQ(pool->acquire().error(), "connection pool closed");
}

// A caller that would not wait gets a connection only while one is idle or may be opened.
TEST(ResourcePools, TryAcquireTakesOnlyAFreeConnection) {
  KX_SERVER_OR_SKIP(pg, "KX_TEST_PG");
  auto opened = open_resource_pool(pg_request(pg));
  ASSERT_TRUE(opened.has_value()) << opened.error();
  auto pool = std::get<std::shared_ptr<PgPool>>(opened->pool);
  std::vector<PgPool::Lease> held;
  // Four leases leave room for exactly one more, so the first try_acquire has to open a connection
  // and the second finds neither an idle one nor room.
  for (int i = 0; i < 4; ++i) {
    auto l = pool->acquire();
    ASSERT_TRUE(l.has_value()) << l.error();
    held.push_back(std::move(*l));
  }
  auto fifth = pool->try_acquire();  // opened
  ASSERT_TRUE(fifth.has_value());
  held.push_back(std::move(*fifth));
  EXPECT_EQ(pool->open_connections(), 5u);
  EXPECT_FALSE(pool->try_acquire().has_value());
  EXPECT_EQ(pool->open_connections(), 5u);
  const std::string returned = backend_pid(*held.back());
  held.pop_back();
  // Giving back one lease makes a connection idle, and that one is handed out again, as its
  // process id shows.
  auto again = pool->try_acquire();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(backend_pid(**again), returned);
  again.reset();
  held.clear();
  pool->close();
  EXPECT_FALSE(pool->try_acquire().has_value());
}

TEST(ResourcePools, RetriesAgainstAStoppedServer) {
  // A port where nothing listens stands for a stopped server.
  TestServer stopped{"127.0.0.1", "kx", "kx", "kx", test::unused_loopback_port()};
  ResourcePoolRegistry registry({});
  NodeIdentity node{"run-r", "lane-r", "sink-r", "Sink R"};
  // Remembers the position in the event bus, so that the later read leaves out what was published
  // before this point.
  auto cursor = event_bus_read(0).cursor;
  ::testing::internal::CaptureStderr();
  // The policy allows 2 retries, 1 second apart, after the first attempt: three attempts in all,
  // and about two seconds of waiting.
  auto got = resource_pool_get_with_retry(registry, "A", pg_request(stopped), RetryPolicy{2, 1}, node);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with("PostgreSQL connection failed: ")) << got.error();
  EXPECT_NE(err.find("[pool] resource 'A': Resource unavailable (PostgreSQL connection failed: "), std::string::npos);
  EXPECT_NE(err.find("). Retrying 1/2 in 1s\n"), std::string::npos) << err;
  EXPECT_NE(err.find("). Retrying 2/2 in 1s\n"), std::string::npos) << err;
  std::vector<std::string> logs;
  for (const auto& rec : event_bus_read(cursor).events)
    if (const auto* log = std::get_if<NodeLog>(&rec.event); log && log->node_id == "sink-r") logs.push_back(log->message);
  // Two messages announce the retries and the third reports the final failure. The last attempt is
  // not followed by another "Retrying" message.
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_TRUE(logs[0].ends_with("Retrying 1/2 in 1s"));
  EXPECT_TRUE(logs[2].starts_with("Connection failed after 3 attempts: PostgreSQL connection failed: "));
  // A failed open leaves no entry behind, so a later call for the same resource starts afresh.
  EXPECT_EQ(registry.find("A"), nullptr);

  // No policy: one attempt, nothing logged.
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(resource_pool_get_with_retry(registry, "A", pg_request(stopped), std::nullopt, node).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(ResourcePools, DialectsAndSqliteUrls) {
  PoolRequest bad;
  bad.dialect = "Oracle";
  EXPECT_EQ(open_resource_pool(bad).error(), "Dialect 'Oracle' not supported");
  // The process id in the name keeps test processes that run at the same time out of each other's
  // directory.
  auto dir = std::filesystem::temp_directory_path() / fmt::format("kx_pools_{}", ::getpid());
  std::filesystem::create_directories(dir);
  PoolRequest lite;
  lite.dialect = "sqlite";
  lite.url = "sqlite:" + (dir / "missing.db").string();
  EXPECT_TRUE(open_resource_pool(lite).error().starts_with("SQLite connection failed: ")) << "no file without mode=rwc";
  // With mode=rwc SQLite creates the missing file, so the same path that was refused above now
  // opens.
  lite.url += "?mode=rwc";
  EXPECT_TRUE(open_resource_pool(lite).has_value());
  lite.url = "sqlite::memory:";
  auto mem = open_resource_pool(lite);
  ASSERT_TRUE(mem.has_value());
  // Each plain :memory: connection has a database of its own, so a second connection would not see
  // the tables of the first. The pool is therefore held to one connection.
  EXPECT_EQ(std::get<std::shared_ptr<SqlitePool>>(mem->pool)->settings().max_connections, 1u);
  std::filesystem::remove_all(dir);
}

// Nodes of one lane writing to one new SQLite file open their connections at the same moment:
// each of them opens, none fails on the switch to WAL the others are making.
TEST(ResourcePools, SqliteConnectionsOpeningTogetherOnANewFileAllOpen) {
  auto dir = std::filesystem::temp_directory_path() / fmt::format("kx_pools_wal_{}", ::getpid());
  std::filesystem::create_directories(dir);
  auto url = parse_sqlite_url("sqlite:" + (dir / "new.db").string() + "?mode=rwc");
  ASSERT_TRUE(url.has_value()) << url.error();
  // Whether the openings collide depends on timing, so one round proves little. Removing the file
  // each time makes every round start from a new database.
  for (int round = 0; round < 20; ++round) {
    std::filesystem::remove(dir / "new.db");
    // Each thread writes only its own element, so no lock is needed, and an empty string means
    // that the thread succeeded.
    std::vector<std::string> failures(4);
    {
      // The threads are joined when this vector is destroyed at the end of the block, before the
      // failures are read.
      std::vector<std::jthread> opening;
      for (std::size_t i = 0; i < failures.size(); ++i) {
        opening.emplace_back([&, i] {
          auto conn = sqlite_connect(*url, std::chrono::seconds(5));
          if (!conn) failures[i] = conn.error();
          else if (auto w = (*conn)->exec(fmt::format("CREATE TABLE IF NOT EXISTS t{0} (a); INSERT INTO t{0} VALUES (1)", i)); !w)
            failures[i] = w.error();
        });
      }
    }
    for (const std::string& f : failures) EXPECT_EQ(f, "") << "round " << round;
  }
  std::filesystem::remove_all(dir);
}

TEST(OdbcPool, DeadConnectionIsSwappedAtTheNextBorrow) {
  KX_SERVER_OR_SKIP(pg, "KX_TEST_PG");
  auto pool = odbc_connect(testing_db::pg_odbc_string(pg), "odbc", 10, 5);
  ASSERT_TRUE(pool.has_value()) << pool.error();
  std::string first_pid;
  {
    auto conn = odbc_with_connection(*pool);
    ASSERT_TRUE(conn.has_value()) << conn.error();
    first_pid = (*conn)->query_text("SELECT pg_backend_pid()").value();
    // A second, separate connection ends the server process of the borrowed one, which breaks it
    // without the pool taking part.
    auto killer = pg_connect(testing_db::pg_url(pg), std::chrono::seconds(5));
    ASSERT_TRUE(killer.has_value());
    ASSERT_TRUE((*killer)->exec("SELECT pg_terminate_backend(" + first_pid + ")").has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE((*conn)->exec_direct("SELECT 1").has_value());  // the driver learns the connection is gone
  }
  // The broken connection went back to the pool when the block above ended. This borrow must not
  // hand it out again, so the process id has to differ.
  auto next = odbc_with_connection(*pool);
  ASSERT_TRUE(next.has_value()) << next.error();
  auto pid = (*next)->query_text("SELECT pg_backend_pid()");
  ASSERT_TRUE(pid.has_value()) << pid.error();
  EXPECT_NE(*pid, first_pid);
  // Overwriting the result destroys the lease in it, which returns the connection before the pool
  // is closed.
  next = std::unexpected("released");
  odbc_pool_close(*pool);
  EXPECT_EQ(odbc_with_connection(*pool).error(), "ODBC pool closed");
}

TEST(OdbcPool, BogusDriversGetTheirHints) {
  KX_SERVER_OR_SKIP(pg, "KX_TEST_PG");  // the private driver list comes with the test databases
  (void)pg;
  auto by_name = odbc_connect("DRIVER={No Such Driver};Server=127.0.0.1;", "odbc", 1, 1);
  ASSERT_FALSE(by_name.has_value());
  EXPECT_TRUE(by_name.error().starts_with("ODBC connection failed: SQLDriverConnectW: [")) << by_name.error();
  // The dash separates the driver manager's message from the hint added after it, so finding it
  // shows that a hint is there.
  EXPECT_NE(by_name.error().find(" \u2014 "), std::string::npos) << by_name.error();
  // Here the driver is given as a library path instead of a name. Going through open_resource_pool
  // also puts the dialect in front of the message.
  auto by_path = open_resource_pool(PoolRequest{"informix", "DRIVER=/nonexistent/libnothing.so;", 1, 1});
  ASSERT_FALSE(by_path.has_value());
  EXPECT_TRUE(by_path.error().starts_with("informix: ODBC connection failed: ")) << by_path.error();
  EXPECT_NE(by_path.error().find("the ODBC driver library cannot be loaded"), std::string::npos) << by_path.error();
}

TEST(OdbcPool, OracleSessionSetupOnPsqlodbcLogsThreeLines) {
  KX_SERVER_OR_SKIP(pg, "KX_TEST_PG");
  ::testing::internal::CaptureStderr();
  auto conn = odbc_open_connection(testing_db::pg_odbc_string(pg), 10, "oracle");
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(conn.has_value()) << conn.error();
  // The failed session statements must not cost the connection: it is still returned and answers
  // queries.
  EXPECT_EQ((*conn)->query_text("SELECT 'kept'").value(), "kept");
  std::vector<std::string> lines;
  // Each match is cut out up to its line end. The ++pos steps past the start of the match just
  // found, without which the search would find the same one forever.
  for (std::size_t pos = 0; (pos = err.find("[odbc] session setup ignored (", pos)) != std::string::npos; ++pos)
    lines.push_back(err.substr(pos, err.find('\n', pos) - pos));
  ASSERT_EQ(lines.size(), 3u) << err;
  EXPECT_TRUE(lines[0].starts_with("[odbc] session setup ignored (ALTER SESSION SET NLS_NUMERIC_CHARACTERS = '.,'): "));
  EXPECT_TRUE(lines[2].starts_with("[odbc] session setup ignored (ALTER SESSION SET NLS_TIMESTAMP_FORMAT"));
}

}  // namespace
}  // namespace kx
