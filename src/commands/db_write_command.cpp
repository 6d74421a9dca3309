/*
 * Writes one batch of rows on a connection that lives only for the call. ODBC dialects connect
 * through `odbc_connect`; the others go through `open_command_pool`, and the pool's type then
 * selects the row writer. Both routes hold the writer's answer until the pool is closed, so a
 * failed write closes it as well.
 */
#include "commands/db_write_command.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "commands/db_command_connection.hpp"
#include "connect/writes/row_writers.hpp"

namespace kx {
namespace {

constexpr std::uint64_t kWriteAcquire = 30;
constexpr std::uint64_t kWriteOdbcLogin = 30;

}  // namespace

std::expected<DbWriteResult, std::string> db_write_dispatch(DbWriteRequest request) {
  auto address = db_command_address(request.connection);
  if (!address) return std::unexpected(address.error());
  // From here on the dialect, the timeout and the writers all read the parameters that came back
  // with the address, not the ones the caller sent.
  request.connection = address->params;
  const auto start = WriteClock::now();
  const std::string& dialect = request.connection.dialect;
  if (is_odbc_dialect(dialect)) {
    // Capped to fit 32 bits: 5000000000 becomes 4294967295, and a missing timeout becomes 30.
    const std::uint64_t login = std::min<std::uint64_t>(request.connection.connect_timeout.value_or(kWriteOdbcLogin), UINT32_MAX);
    auto pool = odbc_connect(address->address, dialect, login, 1);
    if (!pool) return std::unexpected(pool.error());
    auto written = odbc_write_rows(start, *pool, request);
    odbc_pool_close(*pool);
    return written;
  }
  auto pool = open_command_pool(dialect, address->address, kWriteAcquire);
  if (!pool) return std::unexpected(pool.error());
  auto written = std::visit(
      [&](const auto& p) -> std::expected<DbWriteResult, std::string> {
        using Pool = std::decay_t<decltype(*p)>;
        if constexpr (std::is_same_v<Pool, PgPool>) return pg_write_rows(start, p, request);
        else if constexpr (std::is_same_v<Pool, MysqlPool>) return mysql_write_rows(start, p, request);
        else if constexpr (std::is_same_v<Pool, SqlitePool>) return sqlite_write_rows(start, p, request);
        else return odbc_write_rows(start, p, request);
      },
      pool->pool);
  close_command_pool(*pool);
  return written;
}

namespace cmd {

CommandReply db_write(DbWriteRequest request) {
  auto written = db_write_dispatch(std::move(request));
  if (!written) return command_error(written.error());
  return db_write_result_json(*written);
}

}  // namespace cmd
}  // namespace kx
