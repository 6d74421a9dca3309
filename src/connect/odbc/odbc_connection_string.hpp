// ODBC connection strings built from a resource's settings, and the texts of ODBC errors
// with their hints. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

// Empty texts mean "not given".
struct OdbcConnectionSettings {
  std::string dialect, host, database, user, password, serviceName, dbServerName, odbcDriver, dsn,
      connectionString, odbcParams;
  std::optional<std::uint16_t> port;
};

std::expected<std::string, std::string> odbc_connection_string(const OdbcConnectionSettings& s);
// Braced ("{...}" with "}" doubled) when the value holds ; = { } or edge white space.
std::string odbc_quote_attr_value(std::string_view value);
// True when an attribute of `conn` has the three-letter key `key` (ASCII case ignored).
bool odbc_conn_string_has_key(std::string_view conn, std::string_view key);
// " — ..." for a driver that cannot load or a driver/DSN that is unknown; else empty.
std::string odbc_error_hint(std::string_view error_text);
// "{context}: {error}{hint}"
std::string odbc_error_message(std::string_view context, std::string_view error_text);
// "ODBC fetch: {error}{hint}"
std::string odbc_fetch_message(std::string_view error_text);

}  // namespace kx
