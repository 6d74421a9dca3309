/*
 * Turns the type code, size and digits a driver reports into an OdbcDataType, which the other
 * functions read to name the type and to size the fetch buffers. Whether a length is present
 * carries through: a size of 0 becomes an empty length, the type name then has no brackets, and
 * the buffer plan falls back to a fixed size marked undeclared. One such column lowers the number
 * of rows per fetch for the whole result.
 */
#include "connect/odbc/odbc_types.hpp"

#include <fmt/format.h>
#include <sql.h>
#include <sqlext.h>

namespace kx {
namespace {

std::string with_length(const char* name, const OdbcDataType& t) {
  if (!t.length) return name;
  return fmt::format("{}({})", name, *t.length);
}

}  // namespace

// Fields that mean nothing for a kind keep their defaults. For example, SQL_DECIMAL with size 10
// and 2 digits gives precision 10, scale 2 and no length, while SQL_VARCHAR with size 50 gives
// length 50 only.
OdbcDataType odbc_data_type(std::int16_t sql_type, std::uint64_t column_size, std::int16_t decimal_digits) {
  OdbcDataType t;
  std::optional<std::uint64_t> length;
  if (column_size > 0) length = column_size;
  switch (sql_type) {
    case SQL_UNKNOWN_TYPE: t.kind = OdbcKind::unknown; break;
    case SQL_CHAR: t.kind = OdbcKind::char_; t.length = length; break;
    case SQL_WCHAR: t.kind = OdbcKind::wchar; t.length = length; break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      t.kind = sql_type == SQL_NUMERIC ? OdbcKind::numeric : OdbcKind::decimal;
      t.precision = static_cast<std::uint32_t>(column_size);
      t.scale = decimal_digits;
      break;
    case SQL_INTEGER: t.kind = OdbcKind::integer; break;
    case SQL_SMALLINT: t.kind = OdbcKind::smallint; break;
    case SQL_FLOAT: t.kind = OdbcKind::float_; t.precision = static_cast<std::uint32_t>(column_size); break;
    case SQL_REAL: t.kind = OdbcKind::real; break;
    case SQL_DOUBLE: t.kind = OdbcKind::double_; break;
    case SQL_VARCHAR: t.kind = OdbcKind::varchar; t.length = length; break;
    case SQL_WVARCHAR: t.kind = OdbcKind::wvarchar; t.length = length; break;
    case SQL_LONGVARCHAR: t.kind = OdbcKind::longvarchar; t.length = length; break;
    case SQL_WLONGVARCHAR: t.kind = OdbcKind::wlongvarchar; t.length = length; break;
    case SQL_LONGVARBINARY: t.kind = OdbcKind::longvarbinary; t.length = length; break;
    // The date, time and timestamp cases accept the ODBC 3 code and the older ODBC 2 code alike,
    // since drivers may report either.
    case SQL_TYPE_DATE:
    case SQL_DATE: t.kind = OdbcKind::date; break;
    case SQL_TYPE_TIME:
    case SQL_TIME: t.kind = OdbcKind::time; t.scale = decimal_digits; break;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP: t.kind = OdbcKind::timestamp; t.scale = decimal_digits; break;
    case SQL_BIGINT: t.kind = OdbcKind::bigint; break;
    case SQL_TINYINT: t.kind = OdbcKind::tinyint; break;
    case SQL_BIT: t.kind = OdbcKind::bit; break;
    case SQL_VARBINARY: t.kind = OdbcKind::varbinary; t.length = length; break;
    case SQL_BINARY: t.kind = OdbcKind::binary; t.length = length; break;
    default:
      // The code is kept so that the type can still be named: SQL_GUID (-11) lands here and is
      // shown as OTHER(-11).
      t.kind = OdbcKind::other;
      t.code = sql_type;
      t.length = length;
      t.scale = decimal_digits;
      break;
  }
  return t;
}

std::string odbc_sql_type_name(const OdbcDataType& t) {
  switch (t.kind) {
    case OdbcKind::unknown: return "UNKNOWN";
    case OdbcKind::char_: return with_length("CHAR", t);
    case OdbcKind::wchar: return with_length("NCHAR", t);
    case OdbcKind::numeric: return fmt::format("NUMERIC({},{})", t.precision, t.scale);
    case OdbcKind::decimal: return fmt::format("DECIMAL({},{})", t.precision, t.scale);
    case OdbcKind::integer: return "INTEGER";
    case OdbcKind::smallint: return "SMALLINT";
    // Precision 0 means the driver gave no size, so the brackets are left out.
    case OdbcKind::float_: return t.precision == 0 ? "FLOAT" : fmt::format("FLOAT({})", t.precision);
    case OdbcKind::real: return "REAL";
    case OdbcKind::double_: return "DOUBLE";
    case OdbcKind::varchar: return with_length("VARCHAR", t);
    case OdbcKind::wvarchar: return with_length("NVARCHAR", t);
    case OdbcKind::longvarchar: return "LONGVARCHAR";
    case OdbcKind::wlongvarchar: return "NLONGVARCHAR";
    case OdbcKind::longvarbinary: return "LONGVARBINARY";
    case OdbcKind::date: return "DATE";
    case OdbcKind::time: return "TIME";
    case OdbcKind::timestamp: return "TIMESTAMP";
    case OdbcKind::bigint: return "BIGINT";
    case OdbcKind::tinyint: return "TINYINT";
    case OdbcKind::bit: return "BIT";
    case OdbcKind::varbinary: return with_length("VARBINARY", t);
    case OdbcKind::binary: return with_length("BINARY", t);
    case OdbcKind::other: return fmt::format("OTHER({})", t.code);
  }
  // Reached only by a value outside the enumeration; the switch has no default, which lets a
  // compiler warn when a new kind is not handled.
  return "UNKNOWN";
}

OdbcBufferPlan odbc_buffer_plan(const OdbcDataType& t) {
  constexpr std::size_t kText = 65536, kBinary = 131072;
  // A length above 65536 counts as undeclared too, which caps the buffer: VARCHAR(50) plans 50
  // characters, VARCHAR(70000) plans 65536 and is marked undeclared.
  const bool declared = t.length && *t.length >= 1 && *t.length <= kText;
  switch (t.kind) {
    case OdbcKind::char_:
    case OdbcKind::wchar:
    case OdbcKind::varchar:
    case OdbcKind::wvarchar:
      if (declared) return {static_cast<std::size_t>(*t.length), false};
      return {kText, true};
    case OdbcKind::binary:
    case OdbcKind::varbinary:
      // Binary data is held as text with two hexadecimal digits per byte, so VARBINARY(16) needs
      // 32 characters.
      if (declared) return {static_cast<std::size_t>(*t.length) * 2, false};
      return {kBinary, true};
    case OdbcKind::longvarchar:
    case OdbcKind::wlongvarchar: return {kText, true};
    case OdbcKind::longvarbinary: return {kBinary, true};
    case OdbcKind::numeric:
    // The 3 extra characters hold a sign, a decimal point and a leading zero: -0.99 in
    // NUMERIC(2,2) takes 5.
    case OdbcKind::decimal: return {static_cast<std::size_t>(t.precision) + 3, false};
    case OdbcKind::integer:
    case OdbcKind::smallint:
    case OdbcKind::bigint:
    case OdbcKind::tinyint: return {24, false};
    case OdbcKind::float_:
    case OdbcKind::real:
    case OdbcKind::double_:
    case OdbcKind::timestamp: return {40, false};
    case OdbcKind::date: return {16, false};
    case OdbcKind::time: return {32, false};
    case OdbcKind::bit: return {8, false};
    case OdbcKind::unknown:
    case OdbcKind::other: return {kText, true};
  }
  return {kText, true};
}

// A text cell of undeclared size takes 65536 * 2 + 1 UTF-16 units, about 262 KB, so 1000 rows
// would need some 262 MB for that column against about 17 MB for 64 rows. An empty column list
// gives the full batch.
std::size_t odbc_batch_size(const std::vector<OdbcColumn>& columns) {
  for (const auto& c : columns)
    if (odbc_buffer_plan(c.data_type).undeclared) return kOdbcUndeclaredBatchRows;
  return kOdbcBatchRows;
}

bool odbc_is_binary(OdbcKind k) {
  return k == OdbcKind::binary || k == OdbcKind::varbinary || k == OdbcKind::longvarbinary;
}

}  // namespace kx
