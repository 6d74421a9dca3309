// One MySQL (MariaDB Connector/C) connection with a cache of prepared statements. A
// connection is used by one thread at a time; `kill_query` may be called from another.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <mysql.h>

#include "connect/sql/bind_value.hpp"
#include "engine/json/json.hpp"

namespace kx {

struct MysqlUrl {
  std::string user, password, host, database, charset = "utf8mb4", ssl_mode = "PREFERRED";
  unsigned port = 3306;
};

// Reads "mysql://user:password@host:port/database?charset=..&ssl-mode=..".
std::expected<MysqlUrl, std::string> parse_mysql_url(std::string_view url);

struct MysqlExecResult {
  std::uint64_t affected = 0;
  std::uint64_t insert_id = 0;
};

class MysqlConnection {
public:
  MysqlConnection(MYSQL* conn, MysqlUrl url) : conn_(conn), url_(std::move(url)) {}
  MysqlConnection(const MysqlConnection&) = delete;
  MysqlConnection& operator=(const MysqlConnection&) = delete;
  ~MysqlConnection();

  MYSQL* raw() const { return conn_; }
  bool ping();
  std::expected<void, std::string> exec(std::string_view sql);
  std::expected<MysqlExecResult, std::string> exec_params(const std::string& sql, const std::vector<BindValue>& values);
  // The first cell of the first row of a query with bound values, as `mysql_key_cell`
  // reads it; none for no row or a NULL cell.
  std::expected<std::optional<Json>, std::string> query_key(const std::string& sql,
                                                            const std::vector<BindValue>& values);
  // The first column of the first row of `sql` as an unsigned number, 0 when none.
  std::expected<std::uint64_t, std::string> query_u64(std::string_view sql);
  // KILL QUERY of this connection's thread, sent over a connection of its own.
  void kill_query();

private:
  // The cached statement of `sql`, executed with `values`.
  std::expected<MYSQL_STMT*, std::string> execute(const std::string& sql, const std::vector<BindValue>& values);

  MYSQL* conn_;
  MysqlUrl url_;
  std::unordered_map<std::string, MYSQL_STMT*> statements_;
};

// A key cell read as text: an integer column as a number (an unsigned one in its signed
// 64-bit form), a text or decimal column as text, any other column as none.
std::optional<Json> mysql_key_cell(int type, bool is_unsigned, const std::string& text);

// Parameter binds pointing into `values`; `tiny` (one entry per value) holds the flags.
std::vector<MYSQL_BIND> mysql_param_binds(const std::vector<BindValue>& values, std::vector<signed char>& tiny);

std::expected<std::unique_ptr<MysqlConnection>, std::string> mysql_connect(const std::string& url,
                                                                           std::chrono::seconds timeout);

}  // namespace kx
