// The databases of the database-command tests: the connection description a command
// receives for the PostgreSQL and MySQL test servers (scripts/services/db) or for an
// SQLite file in a temporary folder, and SQL run through `db_query` itself.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <optional>
#include <string>

#include "commands/commands_test_util.hpp"
#include "support/db/db_servers.hpp"

namespace kx::db_cmd_test {

inline const char* const kNativeDialects[] = {"postgresql", "mysql", "sqlite"};

inline Json server_connection(const std::string& dialect, const testing_db::TestServer& s) {
  return Json{{"dialect", dialect}, {"host", s.host},         {"port", s.port},
              {"database", s.database}, {"user", s.user}, {"password", s.password}};
}

// None when the server's environment is not set.
inline std::optional<Json> test_connection(const std::string& dialect, const TempFolder& folder) {
  if (dialect == "sqlite") {
    const std::string path = folder / "commands.db";
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_close(db);
    return Json{{"dialect", "sqlite"}, {"database", path}};
  }
  auto s = testing_db::test_server(dialect == "postgresql" ? "KX_TEST_PG" : "KX_TEST_MY");
  if (!s) return std::nullopt;
  return server_connection(dialect, *s);
}

inline CommandReply query(const Json& connection, const std::string& sql) {
  return invoke_command("db_query", Json{{"request", {{"connection", connection}, {"query", sql}}}});
}

// Rows of a statement that must succeed.
inline Json sql(const Json& connection, const std::string& text) {
  CommandReply reply = query(connection, text);
  EXPECT_TRUE(reply.has_value()) << text << ": " << (reply ? "" : reply.error());
  return reply ? *reply : Json::array();
}

// The table `name` made anew with `columns`.
inline void fresh_table(const Json& connection, const std::string& name, const std::string& columns) {
  sql(connection, "DROP TABLE IF EXISTS " + name);
  sql(connection, "CREATE TABLE " + name + " (" + columns + ")");
}

// `stem` with a suffix of the running test's own: the shards of a test program run at
// once against the same servers, so two tests never share a table.
inline std::string test_table(const std::string& stem) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "";
  return stem + "_" + std::to_string(std::hash<std::string>{}(name) % 1000000);
}

}  // namespace kx::db_cmd_test

// `conn`: the connection of `dialect`; the test skips (fails under CI) without its server.
#define KX_DB_CONNECTION_OR_SKIP(conn, dialect, folder)                                                   \
  auto conn##_found = ::kx::db_cmd_test::test_connection(dialect, folder);                                \
  if (!conn##_found) {                                                                                    \
    if (::kx::testing_db::in_ci()) FAIL() << dialect << ": test database not set";                        \
    GTEST_SKIP() << dialect << ": test database not set: it is started by scripts/services/db";           \
  }                                                                                                       \
  const ::kx::Json& conn = *conn##_found
