#include "commands/db_command_connection.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "connect/pools/connection_urls.hpp"
#include "engine/secrets/secret_store.hpp"
#include "engine/text/ascii_text.hpp"

namespace kx {
namespace {

void expand(std::optional<std::string>& text) {
  if (text) text = expand_secret_refs(*text);
}

}  // namespace

bool is_odbc_dialect(std::string_view d) { return d == "oracle" || d == "informix" || d == "odbc"; }

std::string_view dialect_label(std::string_view d) {
  if (d == "postgresql") return "PostgreSQL";
  if (d == "mysql") return "MySQL";
  if (d == "sqlite") return "SQLite";
  return d;
}

std::expected<DbCommandAddress, std::string> db_command_address(const DbConnectionParams& given) {
  DbCommandAddress out{given, {}};
  DbConnectionParams& p = out.params;
  for (auto* text : {&p.host, &p.database, &p.user, &p.password, &p.schema, &p.service_name, &p.db_server_name,
                     &p.charset, &p.ssl, &p.odbc_driver, &p.dsn, &p.connection_string, &p.odbc_params})
    expand(*text);
  if (p.dialect == "sqlite" && trim(p.database.value_or("")).empty())
    return std::unexpected("SQLite connection failed: no database file given");
  auto address = db_params_url(p);
  if (!address) return std::unexpected(address.error());
  out.address = std::move(*address);
  return out;
}

std::expected<PoolHandle, std::string> open_command_pool(const std::string& dialect, const std::string& url,
                                                         std::uint64_t acquire_seconds) {
  // A wait beyond a day is taken as a day: the deadline must stay on the clock.
  constexpr std::uint64_t kLongestWait = 24 * 3600;
  return open_resource_pool(PoolRequest{dialect, url, std::min(acquire_seconds, kLongestWait), 1});
}

void close_command_pool(const PoolHandle& pool) { pool.base()->close(); }

}  // namespace kx
