/*
 * Builds a pool around a connection opened up front, so that a bad connection string or an
 * unreachable server fails here and not at the first borrow. The pool's factory hands out that
 * connection once and opens new ones afterwards.
 */
#include "connect/odbc/odbc_pool.hpp"

#include <algorithm>
#include <limits>

namespace kx {

std::expected<std::shared_ptr<OdbcPool>, std::string> odbc_connect(const std::string& conn_string,
                                                                   const std::string& dialect,
                                                                   std::uint64_t login_timeout,
                                                                   std::uint32_t max_connections) {
  auto timeout = static_cast<std::uint32_t>(std::min<std::uint64_t>(login_timeout, UINT32_MAX));
  auto first = odbc_open_connection(conn_string, timeout, dialect);
  if (!first) return std::unexpected(first.error());
  FifoPoolSettings settings;
  // At least one connection and one second of waiting, or borrowers could not be served; the login
  // itself may still get 0.
  settings.max_connections = std::max<std::uint32_t>(max_connections, 1);
  settings.acquire_timeout = std::chrono::seconds(std::max<std::uint32_t>(timeout, 1));
  // About 68 years, so in practice neither idleness nor age retires a connection.
  settings.idle_timeout = settings.max_lifetime = std::chrono::seconds(std::numeric_limits<std::int32_t>::max());
  settings.closed_message = "ODBC pool closed";
  // Shared so that the lambda can be copied although it holds a move-only pointer. Moving it out
  // leaves null, so later calls open anew. The acquire below takes it before other threads can see
  // the pool, so it needs no lock.
  auto opened = std::make_shared<std::unique_ptr<OdbcConnection>>(std::move(*first));
  auto pool = std::make_shared<OdbcPool>(
      settings,
      [conn_string, dialect, timeout, opened]() -> std::expected<std::unique_ptr<OdbcConnection>, std::string> {
        if (*opened) return std::move(*opened);  // the connection opened with the pool
        return odbc_open_connection(conn_string, timeout, dialect);
      },
      // Never lent with automatic commit off: such a connection is disconnected, rolled back.
      [](OdbcConnection& c) { return !c.autocommit_off() && !c.dead(); });
  // Places the first connection on the idle stack.
  if (auto lease = pool->acquire(); !lease) return std::unexpected(lease.error());
  return pool;
}

std::expected<PooledOdbcConnection, std::string> odbc_with_connection(const std::shared_ptr<OdbcPool>& pool,
                                                                      std::stop_token stop) {
  return pool->acquire(std::move(stop));
}

void odbc_pool_close(const std::shared_ptr<OdbcPool>& pool) { pool->close(); }

}  // namespace kx
