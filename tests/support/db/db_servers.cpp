/*
 * Gives tests a database of the dialect they name: PostgreSQL and MySQL servers come from
 * environment variables, SQLite from a file in a temporary folder. Opening builds a connection URL
 * and a pool from it; statements, reads and writes then go through that pool, choosing the driver
 * by the pool type it holds. The URL, ODBC and JSON forms describe the same server, so code under
 * test can reach the same data by another route.
 */
#include "support/db/db_servers.hpp"
#include "support/test_services.hpp"

#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

namespace kx::testing_db {
namespace {

// An unset variable and an empty one look the same to callers.
std::string env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

}  // namespace

bool in_ci() { return test_services::in_ci(); }

// The prefix picks the variables: KX_TEST_PG reads KX_TEST_PG_HOST, KX_TEST_PG_PORT and so on.
// Host and port decide whether a server is configured; user, password and database may be empty. A
// port that is not a number makes std::stoi throw.
std::optional<TestServer> test_server(const char* prefix) {
  std::string p = prefix;
  TestServer s{env(p + "_HOST"), env(p + "_USER"), env(p + "_PASSWORD"), env(p + "_DATABASE"), 0};
  std::string port = env(p + "_PORT");
  if (s.host.empty() || port.empty()) return std::nullopt;
  s.port = static_cast<std::uint16_t>(std::stoi(port));
  return s;
}

std::string pg_url(const TestServer& s) {
  return fmt::format("postgresql://{}:{}@{}:{}/{}?sslmode=disable", s.user, s.password, s.host, s.port, s.database);
}

std::string mysql_url(const TestServer& s) {
  return fmt::format("mysql://{}:{}@{}:{}/{}?ssl-mode=PREFERRED", s.user, s.password, s.host, s.port, s.database);
}

std::string pg_odbc_string(const TestServer& s) {
  // Protocol 7.4 without statement-level rollback lets statement errors through; booleans
  // as BIT and text as VARCHAR.
  return fmt::format(
      "DRIVER={{PG}};Server={};Port={};Database={};Uid={};Pwd={};Protocol=7.4-0;BoolsAsChar=0;TextAsLongVarchar=0;",
      s.host, s.port, s.database, s.user, s.password);
}

// Doubled braces are fmt's escape for literal ones, so the string begins with DRIVER={MariaDB}.
std::string mysql_odbc_string(const TestServer& s) {
  return fmt::format("DRIVER={{MariaDB}};Server={};Port={};Database={};Uid={};Pwd={};", s.host, s.port, s.database,
                     s.user, s.password);
}

// An empty result has two causes: no server is configured, which leaves *why untouched, or the
// pool could not be opened, which puts the error there. A caller can tell a skip from a failure by
// clearing *why first. Any dialect other than postgresql and mysql takes the SQLite branch.
std::optional<TestDb> TestDb::open(const std::string& dialect, std::string* why) {
  PoolRequest req;
  req.dialect = dialect;
  TestServer server;
  std::string sqlite_path;
  req.acquire_timeout = 10;
  if (dialect == "postgresql") {
    auto s = test_server("KX_TEST_PG");
    if (!s) return std::nullopt;
    req.url = pg_url(*s);
    server = *s;
  } else if (dialect == "mysql") {
    auto s = test_server("KX_TEST_MY");
    if (!s) return std::nullopt;
    req.url = mysql_url(*s);
    server = *s;
  } else {
    // Made once per process and named by its id, so parallel test processes do not share a file.
    // Within one process each SQLite TestDb opens the same test.db, so tables left by one are seen
    // by the next.
    static const std::filesystem::path dir = [] {
      auto d = std::filesystem::temp_directory_path() / fmt::format("kx_connect_{}", ::getpid());
      std::filesystem::create_directories(d);
      // The handler builds the path again because it is registered before dir is fully
      // constructed, so dir is already destroyed when it runs.
      std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::temp_directory_path() / fmt::format("kx_connect_{}", ::getpid()), ec);
      });
      return d;
    }();
    sqlite_path = (dir / "test.db").string();
    // Mode rwc creates the database file when it is absent.
    req.url = "sqlite:" + sqlite_path + "?mode=rwc";
  }
  auto pool = open_resource_pool(req);
  if (!pool) {
    *why = pool.error();
    return std::nullopt;
  }
  TestDb db;
  db.dialect_ = dialect;
  db.pool_ = std::move(*pool);
  db.server_ = std::move(server);
  db.sqlite_path_ = std::move(sqlite_path);
  return db;
}

Json TestDb::resource() const {
  if (dialect_ == "sqlite") return Json{{"dialect", "sqlite"}, {"database", sqlite_path_}};
  return Json{{"dialect", dialect_}, {"host", server_.host},         {"port", server_.port},
              {"database", server_.database}, {"user", server_.user}, {"password", server_.password},
              {"connectTimeout", 10}};
}

// ASSERT returns only from the lambda, so after a failure the calling test goes on unless it
// checks for a fatal failure itself.
void TestDb::exec(const std::string& sql) {
  with_sql_pool(pool_, [&](auto& p) {
    auto lease = p->acquire();
    ASSERT_TRUE(lease.has_value()) << lease.error();
    auto done = (*lease)->exec(sql);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error();
  });
}

// Each row becomes one string with its cells joined by "|" and SQL NULL written as NULL: the cells
// 1, null and a give "1|NULL|a". A text cell holding NULL looks the same. Order is whatever the
// query returns, so add ORDER BY when comparing several rows. Failures are reported with EXPECT,
// as ASSERT cannot be used in a function that returns a value.
std::vector<std::string> TestDb::rows(const std::string& sql) {
  std::vector<std::string> out;
  auto add = [&](std::vector<std::string> cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) line += (i ? "|" : "") + cells[i];
    out.push_back(line);
  };
  if (auto* pg = std::get_if<std::shared_ptr<PgPool>>(&pool_.pool)) {
    auto lease = (*pg)->acquire();
    PgResult r(PQexec((*lease)->raw(), sql.c_str()));
    EXPECT_EQ(PQresultStatus(r.get()), PGRES_TUPLES_OK) << PQresultErrorMessage(r.get());
    for (int i = 0; i < PQntuples(r.get()); ++i) {
      std::vector<std::string> cells;
      for (int c = 0; c < PQnfields(r.get()); ++c)
        cells.push_back(PQgetisnull(r.get(), i, c) ? "NULL" : PQgetvalue(r.get(), i, c));
      add(cells);
    }
  } else if (auto* my = std::get_if<std::shared_ptr<MysqlPool>>(&pool_.pool)) {
    auto lease = (*my)->acquire();
    MYSQL* m = (*lease)->raw();
    EXPECT_EQ(mysql_query(m, sql.c_str()), 0) << mysql_error(m);
    MYSQL_RES* res = mysql_store_result(m);
    // There is no result set after a failed query or a statement that returns no rows of its own,
    // such as an INSERT.
    if (!res) return out;
    unsigned n = mysql_num_fields(res);
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      std::vector<std::string> cells;
      for (unsigned c = 0; c < n; ++c) cells.push_back(row[c] ? row[c] : "NULL");
      add(cells);
    }
    mysql_free_result(res);
  } else if (auto* lite = std::get_if<std::shared_ptr<SqlitePool>>(&pool_.pool)) {
    auto lease = (*lite)->acquire();
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2((*lease)->raw(), sql.c_str(), -1, &st, nullptr), SQLITE_OK);
    // A failed prepare leaves st null, which skips the loop; finalizing null does nothing.
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> cells;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        auto t = sqlite3_column_text(st, c);
        cells.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
      }
      add(cells);
    }
    sqlite3_finalize(st);
  }
  return out;
}

std::expected<DbWriteResult, std::string> TestDb::write(const DbWriteRequest& request, std::stop_token stop) {
  // Taken before the writer is chosen and called, so the clock also covers any time the writer
  // spends getting a connection.
  auto start = WriteClock::now();
  if (auto* pg = std::get_if<std::shared_ptr<PgPool>>(&pool_.pool)) return pg_write_rows(start, *pg, request, stop);
  if (auto* my = std::get_if<std::shared_ptr<MysqlPool>>(&pool_.pool))
    return mysql_write_rows(start, *my, request, stop);
  if (auto* lite = std::get_if<std::shared_ptr<SqlitePool>>(&pool_.pool))
    return sqlite_write_rows(start, *lite, request, stop);
  return std::unexpected("no writer for this pool");
}

// Same dispatch as write, but it hands the writer the statements in after and takes no stop token,
// so a caller cannot cancel it.
std::expected<DbWriteResult, std::string> TestDb::write_committed(const DbWriteRequest& request,
                                                                  const std::vector<ChunkStatement>& after) {
  auto start = WriteClock::now();
  if (auto* pg = std::get_if<std::shared_ptr<PgPool>>(&pool_.pool))
    return pg_write_rows_committed(start, *pg, request, after);
  if (auto* my = std::get_if<std::shared_ptr<MysqlPool>>(&pool_.pool))
    return mysql_write_rows_committed(start, *my, request, after);
  if (auto* lite = std::get_if<std::shared_ptr<SqlitePool>>(&pool_.pool))
    return sqlite_write_rows_committed(start, *lite, request, after);
  return std::unexpected("no writer for this pool");
}

}  // namespace kx::testing_db
