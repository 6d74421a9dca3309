// MySQL result columns: the type name built from the column's type code, UNSIGNED flag,
// character set (63 is binary) and length ("BIGINT UNSIGNED", "VARCHAR", "VARBINARY",
// "LONGTEXT"; TINYINT(1) stays "TINYINT"; a MariaDB column whose extended metadata says
// json is "JSON"), and the engine value of one fetched cell chosen by that name:
// integers (unsigned above the signed range as exact Decimal), floats (FLOAT widened
// through its shortest text), DECIMAL exact or the String of its text, dates and
// times as text, JSON documents only for JSON columns, binary columns through
// bytes_to_text_value, other text as String.
// Pure functions; callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <mysql.h>

#include "engine/values/value.hpp"

namespace kx {

struct MysqlColumnInfo {
  enum_field_types type = MYSQL_TYPE_NULL;
  unsigned flags = 0;  // UNSIGNED_FLAG, ENUM_FLAG, SET_FLAG
  unsigned charset = 0;
  unsigned long length = 0;  // bytes
  bool json_format = false;  // MariaDB extended metadata "json"
};

MysqlColumnInfo mysql_column_info(const MYSQL_FIELD& field);
std::string mysql_type_name(const MysqlColumnInfo& column);

// One fetched cell as the reader bound it.
struct MysqlCell {
  enum class Kind : std::uint8_t { null, integer, real32, real64, time, bytes } kind = Kind::null;
  std::int64_t integer = 0;  // holds the unsigned bits when the column is unsigned
  float real32 = 0;
  double real64 = 0;
  MYSQL_TIME time{};
  std::string_view bytes;
};

// `name` is mysql_type_name of `column`.
Value mysql_column_value(std::string_view name, const MysqlColumnInfo& column, const MysqlCell& cell);

}  // namespace kx
