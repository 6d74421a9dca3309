// A transaction on a borrowed ODBC connection: automatic commit switched off at the
// begin, COMMIT or ROLLBACK at the end and automatic commit switched back on. A
// connection whose automatic commit could not be switched back on is given up at its
// release; the pool never lends a connection with automatic commit off. Blocking.
#pragma once

#include <expected>
#include <string>

#include "connect/odbc/odbc_pool.hpp"

namespace kx {

// "BEGIN (autocommit off) failed: {}".
std::expected<void, std::string> odbc_job_begin(PooledOdbcConnection& conn);
// "COMMIT failed: {}" / "ROLLBACK failed: {}"; automatic commit is then left as it was.
std::expected<void, std::string> odbc_job_end_tx(PooledOdbcConnection& conn, bool commit);

}  // namespace kx
