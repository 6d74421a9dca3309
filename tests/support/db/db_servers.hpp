// The test databases that scripts/services/db starts, found through its environment
// variables, and small helpers to prepare tables and read them back. Without the
// variables (ctest run by hand) a server test is skipped with a message; under CI it fails.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <variant>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connect/pools/db_pools.hpp"
#include "connect/sql/db_request.hpp"
#include "connect/writes/row_writers.hpp"

namespace kx::testing_db {

struct TestServer {
  std::string host, user, password, database;
  std::uint16_t port = 0;
};

// prefix "KX_TEST_PG" or "KX_TEST_MY".
std::optional<TestServer> test_server(const char* prefix);
bool in_ci();
std::string pg_url(const TestServer& s);
std::string mysql_url(const TestServer& s);
// psqlodbc connection string to the PostgreSQL test server.
std::string pg_odbc_string(const TestServer& s);
// MariaDB ODBC connection string to the MySQL test server.
std::string mysql_odbc_string(const TestServer& s);

// One dialect of the writer tests: its pool and a way to run SQL and read rows back.
// Calls `fn` with the pool of a PostgreSQL, MySQL or SQLite handle; an ODBC pool is passed over.
template <class Fn>
void with_sql_pool(PoolHandle& handle, Fn&& fn) {
  std::visit(
      [&](auto& p) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(*p)>, OdbcPool>) fn(p);
      },
      handle.pool);
}

class TestDb {
public:
  static std::optional<TestDb> open(const std::string& dialect, std::string* why);
  const std::string& dialect() const { return dialect_; }
  // The connection resource of a database node on this database.
  Json resource() const;
  PoolHandle& pool() { return pool_; }
  void exec(const std::string& sql);
  // Each row as its cells joined with "|", NULL as "NULL".
  std::vector<std::string> rows(const std::string& sql);
  std::expected<DbWriteResult, std::string> write(const DbWriteRequest& request, std::stop_token stop = {});
  // The rows and then `after`, committed together or not at all.
  std::expected<DbWriteResult, std::string> write_committed(const DbWriteRequest& request,
                                                            const std::vector<ChunkStatement>& after);

private:
  std::string dialect_;
  PoolHandle pool_;
  TestServer server_;
  std::string sqlite_path_;
};

}  // namespace kx::testing_db

#define KX_SERVER_OR_SKIP(server, prefix)                                                                \
  auto server##_found = ::kx::testing_db::test_server(prefix);                                          \
  if (!server##_found) {                                                                                \
    if (::kx::testing_db::in_ci()) FAIL() << prefix "_* not set: run the tests through scripts/test";   \
    GTEST_SKIP() << prefix "_* not set: the test database is started by scripts/test (scripts/services/db)"; \
  }                                                                                                     \
  const ::kx::testing_db::TestServer& server = *server##_found

#define KX_DB_OR_SKIP(db, dialect)                                                                       \
  std::string db##_why;                                                                                 \
  auto db##_opened = ::kx::testing_db::TestDb::open(dialect, &db##_why);                                \
  if (!db##_opened) {                                                                                   \
    if (::kx::testing_db::in_ci() || !db##_why.empty()) FAIL() << dialect << ": " << db##_why;         \
    GTEST_SKIP() << dialect << ": test database not set: it is started by scripts/test (scripts/services/db)"; \
  }                                                                                                     \
  ::kx::testing_db::TestDb& db = *db##_opened
