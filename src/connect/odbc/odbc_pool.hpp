// The ODBC connection pool of one resource: its first connection opened at once, more on
// demand up to the maximum, borrowers served in request order and waiting at most the
// login time-out, an idle connection that the driver reports dead replaced at the next
// borrow. A borrowed connection (`PooledOdbcConnection`) goes back when dropped, or is
// disconnected when marked with `discard()` (a failed read, automatic commit left off)
// or when the pool was closed meanwhile. Thread safety as `FifoPool`.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>

#include "connect/pools/fifo_pool.hpp"
#include "connect/odbc/odbc_connection.hpp"

namespace kx {

using OdbcPool = FifoPool<OdbcConnection>;
using PooledOdbcConnection = OdbcPool::Lease;

std::expected<std::shared_ptr<OdbcPool>, std::string> odbc_connect(const std::string& conn_string,
                                                                   const std::string& dialect,
                                                                   std::uint64_t login_timeout,
                                                                   std::uint32_t max_connections);
std::expected<PooledOdbcConnection, std::string> odbc_with_connection(const std::shared_ptr<OdbcPool>& pool,
                                                                      std::stop_token stop = {});
void odbc_pool_close(const std::shared_ptr<OdbcPool>& pool);

}  // namespace kx
