/*
 * Opens an ODBC connection and runs simple statements on it. odbc_open_connection takes the shared
 * environment, allocates a connection handle, connects and hands the handle to an OdbcConnection,
 * which disconnects and frees it at the end. exec_direct and query_text allocate a statement for
 * each call and convert the SQL to UTF-16. Failures come back as text read from the handle's
 * diagnostics.
 */
#include "connect/odbc/odbc_connection.hpp"

#include <fmt/format.h>

#include <mutex>

#include "connect/odbc/odbc_connection_string.hpp"
#include "connect/odbc/odbc_environment.hpp"
#include "engine/exec/diagnostics.hpp"

namespace kx {
namespace {

// Frees the statement handle on each way out of a function. An error text in a return expression
// is built before this destructor runs, so the diagnostics can still be read.
struct Stmt {
  SQLHSTMT h = SQL_NULL_HSTMT;
  ~Stmt() {
    if (h) SQLFreeHandle(SQL_HANDLE_STMT, h);
  }
};

// Fixes how the session writes numbers, dates and timestamps as text, which would otherwise follow
// the NLS settings in force: one and a half is "1.5", not "1,5".
constexpr const char* kOracleSession[] = {
    "ALTER SESSION SET NLS_NUMERIC_CHARACTERS = '.,'",
    "ALTER SESSION SET NLS_DATE_FORMAT = 'YYYY-MM-DD HH24:MI:SS'",
    "ALTER SESSION SET NLS_TIMESTAMP_FORMAT = 'YYYY-MM-DD HH24:MI:SS.FF'",
};

}  // namespace

OdbcConnection::~OdbcConnection() {
  if (!dbc_) return;
  // A driver refuses to disconnect while a transaction is open, so a refusal is followed by a
  // rollback and a second attempt. The handle is freed last because it must be disconnected before
  // that.
  if (!SQL_SUCCEEDED(SQLDisconnect(dbc_))) {
    SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
    SQLDisconnect(dbc_);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
}

bool OdbcConnection::dead() const {
  SQLUINTEGER state = SQL_CD_FALSE;
  SQLRETURN rc = SQLGetConnectAttrW(dbc_, SQL_ATTR_CONNECTION_DEAD, &state, 0, nullptr);
  return !SQL_SUCCEEDED(rc) || state == SQL_CD_TRUE;
}

std::expected<void, std::string> OdbcConnection::exec_direct(std::string_view sql) {
  Stmt s;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s.h)))
    return std::unexpected(odbc_diag_text("SQLAllocHandle", SQL_HANDLE_DBC, dbc_));
  std::u16string text = utf8_to_utf16(sql);
  SQLRETURN rc = SQLExecDirectW(s.h, sqlw(text), static_cast<SQLINTEGER>(text.size()));
  // SQL_NO_DATA is what an UPDATE or DELETE that touches no row answers, so it counts as success.
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) return std::unexpected(odbc_diag_text("SQLExecDirectW", SQL_HANDLE_STMT, s.h));
  // After a statement without a result set there is no cursor and this call reports an error,
  // which is ignored.
  SQLCloseCursor(s.h);
  return {};
}

std::expected<std::string, std::string> OdbcConnection::query_text(std::string_view sql) {
  Stmt s;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s.h)))
    return std::unexpected(odbc_diag_text("SQLAllocHandle", SQL_HANDLE_DBC, dbc_));
  std::u16string text = utf8_to_utf16(sql);
  if (!SQL_SUCCEEDED(SQLExecDirectW(s.h, sqlw(text), static_cast<SQLINTEGER>(text.size()))))
    return std::unexpected(odbc_diag_text("SQLExecDirectW", SQL_HANDLE_STMT, s.h));
  SQLRETURN rc = SQLFetch(s.h);
  // No row and a NULL in the first row both give an empty text; a caller cannot tell them from a
  // stored empty text.
  if (rc == SQL_NO_DATA) return std::string();
  if (!SQL_SUCCEEDED(rc)) return std::unexpected(odbc_diag_text("SQLFetch", SQL_HANDLE_STMT, s.h));
  std::u16string buf(512, u'\0');
  SQLLEN ind = 0;
  // The buffer length is given in bytes, 1024 for 512 units. A longer value is cut and answered
  // with SQL_SUCCESS_WITH_INFO, which SQL_SUCCEEDED accepts.
  rc = SQLGetData(s.h, 1, SQL_C_WCHAR, sqlw(buf), static_cast<SQLLEN>(buf.size() * 2), &ind);
  if (!SQL_SUCCEEDED(rc)) return std::unexpected(odbc_diag_text("SQLGetData", SQL_HANDLE_STMT, s.h));
  if (ind == SQL_NULL_DATA) return std::string();
  // The indicator holds the full length in bytes, even for a cut value, and one unit of the buffer
  // is the terminator. 10 bytes give 5 units; 4000 bytes give the smaller of 2000 and 511.
  // SQL_NO_TOTAL, a length the driver does not know, is taken as a full buffer.
  std::size_t units = ind == SQL_NO_TOTAL ? buf.size() - 1 : std::min<std::size_t>(ind / 2, buf.size() - 1);
  buf.resize(units);
  return utf16_to_utf8(buf);
}

std::expected<std::unique_ptr<OdbcConnection>, std::string> odbc_open_connection(std::string_view conn_string,
                                                                                 std::uint32_t login_timeout,
                                                                                 std::string_view dialect) {
  auto env = odbc_environment();
  if (!env) return std::unexpected(env.error());
  OdbcUtf8Scope utf8;
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, *env, &dbc)))
    return std::unexpected(odbc_error_message("ODBC connection failed",
                                              odbc_diag_text("SQLAllocHandle", SQL_HANDLE_ENV, *env)));
  // ODBC takes a login time-out of 0 as no limit, so 0 becomes one second. It has to be set before
  // connecting, and a driver that refuses it does not stop the connection.
  SQLULEN timeout = login_timeout == 0 ? 1 : login_timeout;
  SQLSetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), 0);
  std::u16string cs = utf8_to_utf16(conn_string);
  SQLSMALLINT out_len = 0;
  SQLRETURN rc = SQL_ERROR;
  {
    // Drivers such as psqlodbc switch the process's locale while they connect,
    // which is not safe from two threads at once.
    static std::mutex connecting;
    std::lock_guard lock(connecting);
    rc = SQLDriverConnectW(dbc, nullptr, sqlw(cs), static_cast<SQLSMALLINT>(cs.size()), nullptr, 0, &out_len,
                           SQL_DRIVER_NOPROMPT);
  }
  if (!SQL_SUCCEEDED(rc)) {
    // The diagnostics belong to the handle, so they are read before it is freed.
    std::string err = odbc_diag_text("SQLDriverConnectW", SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return std::unexpected(odbc_error_message("ODBC connection failed", err));
  }
  auto conn = std::make_unique<OdbcConnection>(dbc);
  if (dialect == "oracle") {
    // A statement that fails here is only logged, and the connection is still returned.
    for (const char* sql : kOracleSession)
      if (auto r = conn->exec_direct(sql); !r) diag_line(fmt::format("[odbc] session setup ignored ({}): {}\n", sql, r.error()));
  }
  return conn;
}

}  // namespace kx
