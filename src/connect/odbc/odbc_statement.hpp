// Statements on an open ODBC connection: executing a query with parameters, describing
// its result, fetching it in batches into column-wise UTF-16 buffers (1000 rows a
// fetch, 64 when a column's size is undeclared) and turning each cell into a Value;
// rows as JSON objects (the desktop's query), rows handed one by one to a sink (the
// database source), the columns of a query, the rows of a primary-key catalogue result
// and scripts of statements. Every call blocks; the connection is used by nothing else
// meanwhile. On an error the statement is freed and the connection stays usable.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <sql.h>
#include <sqlext.h>

#include "connect/odbc/odbc_connection.hpp"
#include "connect/odbc/odbc_params.hpp"
#include "connect/odbc/odbc_types.hpp"
#include "engine/json/json.hpp"
#include "engine/rows/row.hpp"
#include "engine/values/value_json.hpp"

namespace kx {

class OdbcStatement {
public:
  OdbcStatement() = default;
  explicit OdbcStatement(SQLHSTMT h) : h_(h) {}
  OdbcStatement(OdbcStatement&& o) noexcept : h_(o.h_) { o.h_ = SQL_NULL_HSTMT; }
  OdbcStatement& operator=(OdbcStatement&& o) noexcept;
  OdbcStatement(const OdbcStatement&) = delete;
  OdbcStatement& operator=(const OdbcStatement&) = delete;
  ~OdbcStatement();
  SQLHSTMT raw() const { return h_; }

private:
  SQLHSTMT h_ = SQL_NULL_HSTMT;
};

// A new statement; failure: "ODBC statement: ...".
std::expected<OdbcStatement, std::string> odbc_alloc_statement(OdbcConnection& conn);

// The buffers the driver reads bound parameters from; must outlive the execution, as
// must the parameters themselves.
struct OdbcParamSlot {
  SQLLEN indicator = 0;
  unsigned char bit = 0;
  SQL_TIMESTAMP_STRUCT timestamp{};
  SQL_DATE_STRUCT date{};
  char null_text[1] = {0};
  SQLCHAR* out = nullptr;  // output parameter buffer (not owned)
};
std::expected<void, std::string> odbc_bind_params(SQLHSTMT stmt, std::vector<OdbcParam>& params,
                                                  std::vector<OdbcParamSlot>& slots);

std::expected<std::vector<OdbcColumn>, std::string> odbc_describe_result(SQLHSTMT stmt);

// Receives each row; false stops the reading (no error).
using OdbcRowSink = std::function<bool(Row&&)>;

// `timeout` 0: none. A stop cancels the running statement.
std::expected<std::vector<OdbcColumn>, std::string> odbc_stream_rows(OdbcConnection& conn, std::string_view sql,
                                                                     const std::vector<Value>& params,
                                                                     std::uint64_t timeout, const OdbcRowSink& sink,
                                                                     std::stop_token stop = {});
std::expected<std::vector<OdbcColumn>, std::string> odbc_query_rows(OdbcConnection& conn, std::string_view sql,
                                                                    const std::vector<Value>& params,
                                                                    std::optional<std::uint64_t> timeout,
                                                                    std::optional<std::size_t> limit,
                                                                    std::vector<Json>& out,
                                                                    ValueToJson to_json = value_to_json);
// The result columns of `sql`, prepared and described; a driver that describes nothing
// before running gets "SELECT * FROM ({sql}) kx_probe WHERE 1 = 0" run instead, so the
// statement itself is never executed.
std::expected<std::vector<OdbcColumn>, std::string> odbc_describe_query(OdbcConnection& conn, std::string_view sql);

struct OdbcKeyEntry {
  std::string column;
  std::int64_t sequence = 0;
  std::string key_name;
};
// After SQLPrimaryKeysW ran on `stmt`.
std::expected<void, std::string> odbc_read_primary_keys(SQLHSTMT stmt, std::vector<OdbcKeyEntry>& out);

// Statements cut at ";" (outside quotes and comments), each run directly; the first
// failure stops: "{label} failed: {error}", or the error alone without a label.
std::expected<void, std::string> odbc_exec_script(OdbcConnection& conn, std::string_view script,
                                                  std::string_view label);

}  // namespace kx
