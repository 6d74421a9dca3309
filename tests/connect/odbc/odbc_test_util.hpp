// Connections of the ODBC tests through the Debian drivers (psqlodbc, MariaDB ODBC,
// sqliteodbc) and small helpers to run SQL and read rows back as text.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "connect/odbc/odbc_statement.hpp"
#include "support/db/db_servers.hpp"
#include "engine/values/value_text.hpp"

namespace kx::testing_db {

inline std::string sqlite_odbc_string() {
  static const std::filesystem::path file = [] {
    auto dir = std::filesystem::temp_directory_path() / fmt::format("kx_odbc_{}", ::getpid());
    std::filesystem::create_directories(dir);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(std::filesystem::temp_directory_path() / fmt::format("kx_odbc_{}", ::getpid()), ec);
    });
    return dir / "odbc.db";
  }();
  return fmt::format("DRIVER={{SQLite3}};Database={};", file.string());
}

// "pg", "mariadb" or "sqlite": the connection string, or empty when the servers are not set.
inline std::string odbc_string(const std::string& which) {
  if (which == "sqlite") return test_server("KX_TEST_PG") ? sqlite_odbc_string() : "";
  auto s = test_server(which == "pg" ? "KX_TEST_PG" : "KX_TEST_MY");
  if (!s) return "";
  return which == "pg" ? pg_odbc_string(*s) : mysql_odbc_string(*s);
}

inline std::unique_ptr<OdbcConnection> odbc_open(const std::string& conn, const std::string& dialect = "odbc") {
  auto c = odbc_open_connection(conn, 10, dialect);
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
  return c ? std::move(*c) : nullptr;
}

inline void odbc_exec(OdbcConnection& c, const std::string& sql) {
  auto done = c.exec_direct(sql);
  ASSERT_TRUE(done.has_value()) << sql << ": " << done.error();
}

// Each row as its cells' texts joined with "|", NULL as "NULL".
inline std::vector<std::string> odbc_texts(OdbcConnection& c, const std::string& sql) {
  std::vector<std::string> out;
  auto read = odbc_stream_rows(c, sql, {}, 0, [&](Row&& row) {
    std::string line;
    for (std::size_t i = 0; i < row.values.size(); ++i)
      line += (i ? "|" : "") + (is_null(row.values[i]) ? std::string("NULL") : value_to_text(row.values[i]));
    out.push_back(line);
    return true;
  });
  EXPECT_TRUE(read.has_value()) << sql << ": " << (read ? std::string() : read.error());
  return out;
}

}  // namespace kx::testing_db

#define KX_ODBC_OR_SKIP(conn_string, which)                                                             \
  const std::string conn_string = ::kx::testing_db::odbc_string(which);                                \
  if (conn_string.empty()) {                                                                            \
    if (::kx::testing_db::in_ci()) FAIL() << "test databases not set: run the tests through scripts/test"; \
    GTEST_SKIP() << "test databases not set: they are started by scripts/test (scripts/services/db)";    \
  }
