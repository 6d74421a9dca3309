/*
 * Switches autocommit off on a borrowed connection and, once COMMIT or ROLLBACK has gone through,
 * on again, with a flag on the connection mirroring the driver's state between the two calls.
 */
#include "connect/odbc/odbc_transaction.hpp"

#include <fmt/format.h>

#include "connect/odbc/odbc_environment.hpp"

namespace kx {
namespace {

SQLRETURN set_autocommit(OdbcConnection& c, bool on) {
  return SQLSetConnectAttrW(c.raw(), SQL_ATTR_AUTOCOMMIT,
                            reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                            0);
}

}  // namespace

std::expected<void, std::string> odbc_job_begin(PooledOdbcConnection& conn) {
  if (!SQL_SUCCEEDED(set_autocommit(*conn, false)))
    return std::unexpected(fmt::format("BEGIN (autocommit off) failed: {}",
                                       odbc_diag_text("SQLSetConnectAttrW", SQL_HANDLE_DBC, conn->raw())));
  // Recorded once the driver has agreed, so a failed switch leaves the flag untouched.
  conn->set_autocommit_off(true);
  return {};
}

std::expected<void, std::string> odbc_job_end_tx(PooledOdbcConnection& conn, bool commit) {
  if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, conn->raw(), commit ? SQL_COMMIT : SQL_ROLLBACK)))
    return std::unexpected(fmt::format("{} failed: {}", commit ? "COMMIT" : "ROLLBACK",
                                       odbc_diag_text("SQLEndTran", SQL_HANDLE_DBC, conn->raw())));
  // The transaction has already ended here, so a failed switch is not reported as an error; the
  // flag stays set and the connection is discarded.
  if (SQL_SUCCEEDED(set_autocommit(*conn, true)))
    conn->set_autocommit_off(false);
  else
    conn.discard();
  return {};
}

}  // namespace kx
