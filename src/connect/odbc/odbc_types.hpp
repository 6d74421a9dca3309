// The data type of an ODBC result column as the driver describes it, the result column
// record, the SQL type name shown for a type, and the fetch buffer plan: how many
// characters each column's buffer holds per row and how many rows one fetch takes
// (1000, or 64 when a column's size is undeclared). Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx {

enum class OdbcKind : std::uint8_t {
  unknown,
  char_,
  wchar,
  numeric,
  decimal,
  integer,
  smallint,
  float_,
  real,
  double_,
  varchar,
  wvarchar,
  longvarchar,
  wlongvarchar,
  longvarbinary,
  date,
  time,
  timestamp,
  bigint,
  tinyint,
  bit,
  varbinary,
  binary,
  other,
};

struct OdbcDataType {
  OdbcKind kind = OdbcKind::unknown;
  // Declared length of the character and binary kinds; the column size of "other".
  std::optional<std::uint64_t> length;
  // NUMERIC/DECIMAL: precision and scale; FLOAT: precision; TIME/TIMESTAMP: fractional
  // digits (kept as scale); "other": decimal digits (kept as scale).
  std::uint32_t precision = 0;
  std::int16_t scale = 0;
  std::int16_t code = 0;  // "other": the driver's SQL type code
};

struct OdbcColumn {
  std::string name;
  OdbcDataType data_type;
  bool nullable = true;
};

// The kind of a driver's SQL type code with the column size and decimal digits it gave
// (0 column size: no declared length).
OdbcDataType odbc_data_type(std::int16_t sql_type, std::uint64_t column_size, std::int16_t decimal_digits);

std::string odbc_sql_type_name(const OdbcDataType& type);

struct OdbcBufferPlan {
  std::size_t base_chars = 0;
  bool undeclared = false;
};

OdbcBufferPlan odbc_buffer_plan(const OdbcDataType& type);
// UTF-16 code units one row's cell of the column holds, the terminating zero included.
inline std::size_t odbc_cell_units(const OdbcBufferPlan& plan) { return plan.base_chars * 2 + 1; }
inline constexpr std::size_t kOdbcBatchRows = 1000;
inline constexpr std::size_t kOdbcUndeclaredBatchRows = 64;
std::size_t odbc_batch_size(const std::vector<OdbcColumn>& columns);

bool odbc_is_binary(OdbcKind kind);

}  // namespace kx
