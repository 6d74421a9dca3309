// Connection URLs of PostgreSQL, MySQL and SQLite, and the ODBC connection string of the
// ODBC dialects, from a desktop connection description or from a database node's
// connection fields; the TLS words of both clients. Pure functions; safe from any thread.
//
// TLS words are compared trimmed and ignoring case; an unknown word is refused rather
// than taken as "no TLS".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "connect/sql/db_request.hpp"
#include "connect/odbc/odbc_connection_string.hpp"

namespace kx {

// The connection part that the source and sink settings share; their readers apply the
// host and per-dialect port defaults.
struct DbConnectionFields {
  std::string dialect = "postgresql";
  std::string host = "localhost";
  std::uint16_t port = 5432;
  std::string database, user, password;
  std::string ssl = "false";
  std::uint64_t connectTimeout = 30;
  OdbcConnectionSettings odbcSettings;
  std::optional<std::string> querySchema;  // absent when empty or "public"
};

// 9088 informix, 1521 oracle, 3306 mysql, else 5432.
std::uint16_t default_db_port(std::string_view dialect);

std::expected<std::string, std::string> pg_sslmode(std::string_view ssl);
std::expected<std::string, std::string> mysql_ssl_mode(std::string_view ssl);

// Desktop form: MySQL with charset; "Dialect '{}' not supported." with a full stop.
std::expected<std::string, std::string> db_params_url(const DbConnectionParams& params);
// Source form: SQLite text unchanged.
std::expected<std::string, std::string> source_db_url(const DbConnectionFields& fields);
// Sink form: SQLite path normalised, "?mode=rwc" so the file is created.
std::expected<std::string, std::string> db_connection_url(const DbConnectionFields& fields);
// The params record a sink's write requests carry.
DbConnectionParams db_params_from_node(const DbConnectionFields& fields);

}  // namespace kx
