// One open ODBC connection (a connection handle after SQLDriverConnectW), opened with a
// login time-out and, for the dialect "oracle", its three session statements. Every call
// blocks the calling thread. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <sql.h>
#include <sqlext.h>

namespace kx {

class OdbcConnection {
public:
  explicit OdbcConnection(SQLHDBC dbc) : dbc_(dbc) {}
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;
  // Disconnects; when a transaction is still open it is rolled back first.
  ~OdbcConnection();

  SQLHDBC raw() const { return dbc_; }
  // True when the driver reports the connection dead, or cannot answer.
  bool dead() const;
  // Runs one statement without parameters; a result set is closed at once.
  std::expected<void, std::string> exec_direct(std::string_view sql);
  // Runs a query and returns the first column of the first row as text (empty when none).
  std::expected<std::string, std::string> query_text(std::string_view sql);
  // Set while a transaction switched automatic commit off.
  bool autocommit_off() const { return autocommit_off_; }
  void set_autocommit_off(bool off) { autocommit_off_ = off; }

private:
  SQLHDBC dbc_;
  bool autocommit_off_ = false;
};

std::expected<std::unique_ptr<OdbcConnection>, std::string> odbc_open_connection(std::string_view conn_string,
                                                                                 std::uint32_t login_timeout,
                                                                                 std::string_view dialect);

}  // namespace kx
