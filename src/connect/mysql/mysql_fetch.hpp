// Fetching the rows of an executed MySQL prepared statement: one buffer per result
// column bound by the column's kind (integers, floats, times, else bytes that grow when
// a cell does not fit), and each fetched cell decoded by the column's type name
// (mysql_column_value). The columns and their binds belong to one statement and one
// thread.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <mysql.h>

#include "connect/mysql/mysql_column_value.hpp"
#include "engine/values/value.hpp"

namespace kx {

// One result column: its description and the buffers its cell is fetched into.
struct MysqlFetchColumn {
  std::string name;
  MysqlColumnInfo info;
  std::string type;  // mysql_type_name of `info`
  MysqlCell::Kind kind = MysqlCell::Kind::bytes;
  std::int64_t integer = 0;
  float real32 = 0;
  double real64 = 0;
  MYSQL_TIME time{};
  std::string bytes;
  unsigned long length = 0;
  my_bool null = 0;
  my_bool truncated = 0;
};

struct MysqlFetch {
  std::vector<MysqlFetchColumn> columns;
  std::vector<MYSQL_BIND> binds;
};

// The statement's result columns bound for fetching; call after mysql_stmt_execute.
// The returned record must stay in place while rows are fetched (binds point into it).
std::expected<void, std::string> mysql_fetch_bind(MYSQL_STMT* stmt, MysqlFetch& fetch);
// The next row into the buffers: true for a row, false at the end, or the client's error.
std::expected<bool, std::string> mysql_fetch_next(MYSQL_STMT* stmt, MysqlFetch& fetch);
// The engine value of the column's current cell.
Value mysql_fetched_value(const MysqlFetchColumn& column);

}  // namespace kx
